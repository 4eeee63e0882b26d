// Tests of the blur, detail and beautify filters against their formulas computed on the CPU.

#include <cmath>
#include <memory>

#include "source/filters/zavBlurFilters.h"
#include "tests/engine/zavFilterTestUtil.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Compares the GPU blur, detail and beautify filters with references computed on the CPU.
// FloatImage turns the byte fixture into floats and copies GL's clamp-to-edge bilinear sampling.
// circleBlur and the lambdas built for each case compute the formulas, and render rounds a
// reference to bytes at each pixel centre so imagesNear can compare it within a tolerance in byte
// levels. A second test checks that the bilateral wrapper equals its inner blur run by hand. A
// third checks how the pyramid blur maps intensity to levels, the sizes of its levels and its
// result for one level.
class BlurFilters : public GLTest {};

// An image of floats with clamp-to-edge bilinear sampling, as GL_LINEAR samples.
struct FloatImage {
    int w, h;
    std::vector<RGBA> px;
    // Each byte is divided by 255, so every channel lies in [0, 1]; p must hold at least width *
    // height * 4 bytes.
    explicit FloatImage(const Pixels& p, int width, int height) : w(width), h(height), px(width * height) {
        for (int i = 0; i < w * h; ++i)
            px[i] = {p[i * 4] / 255.0f, p[i * 4 + 1] / 255.0f, p[i * 4 + 2] / 255.0f, p[i * 4 + 3] / 255.0f};
    }
    // Coordinates outside the image are clamped to the nearest edge pixel, so at(-1, 0) reads
    // pixel (0, 0), as clamp-to-edge does.
    const RGBA& at(int x, int y) const { return px[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; }
    RGBA sample(float u, float v) const {
        // Subtracting half a texel puts texel centres on whole numbers: with w = 24, u = 0.5 gives
        // fx = 11.5, halfway between pixels 11 and 12.
        const float fx = u * w - 0.5f, fy = v * h - 0.5f;
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        // floor keeps the weights ax and ay in [0, 1) even when fx is negative near the left edge,
        // where both taps then clamp to pixel 0.
        const float ax = fx - x0, ay = fy - y0;
        auto lerp = [](const RGBA& a, const RGBA& b, float t) {
            return RGBA{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
        };
        // Interpolates along x on rows y0 and y0 + 1 first, then between the two rows along y.
        return lerp(lerp(at(x0, y0), at(x0 + 1, y0), ax), lerp(at(x0, y0 + 1), at(x0 + 1, y0 + 1), ax), ay);
    }
};

RGBA add(RGBA a, RGBA b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
RGBA scale(RGBA a, float s) { return {a.r * s, a.g * s, a.b * s, a.a * s}; }

// The circular blur of bloom and clarity.
RGBA circleBlur(const FloatImage& img, float u, float v, float q, float n, float size) {
    // size is a radius in pixels, and dividing by the image size turns it into texture
    // coordinates.
    const float tx = size / img.w, ty = size / img.h;
    // The centre sample is counted once and each of the n directions adds q steps, so count ends
    // at 1 + n * q; with q = 0 or n = 0 only the centre is averaged.
    RGBA sum = img.sample(u, v);
    float count = 1;
    for (int i = 0; i < n; ++i) {
        // The directions are spread evenly round the circle: n = 4 gives angles 0, pi/2, pi and
        // 3pi/2.
        const float a = i * 6.283185307f / n;
        for (int j = 1; j <= q; ++j) {
            // Steps move outward at the radius fractions j / q, so with q = 2 the samples sit at
            // half and at full radius.
            const float t = j / q;
            sum = add(sum, img.sample(u + std::cos(a) * tx * t, v + std::sin(a) * ty * t));
            count += 1;
        }
    }
    return scale(sum, 1 / count);
}

// Calls f at each pixel centre with both the normalised (u, v) and the integer (x, y), so a
// reference can either sample or read pixels directly; the output bytes use the layout of img.
Pixels render(const FloatImage& img, const std::function<RGBA(float u, float v, int x, int y)>& f) {
    Pixels out(img.px.size() * 4);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const RGBA o = f((x + 0.5f) / img.w, (y + 0.5f) / img.h, x, y);
            const size_t i = (static_cast<size_t>(y) * img.w + x) * 4;
            out[i] = toByte(o.r), out[i + 1] = toByte(o.g), out[i + 2] = toByte(o.b), out[i + 3] = toByte(o.a);
        }
    return out;
}

TEST_F(BlurFilters, RenderTheirFormulas) {
    const int w = 24, h = 20;
    const Pixels in = fixtureImage(w, h);
    const FloatImage img(in, w, h);
    struct Case {
        const char* name;
        std::function<ZAVImageFilterInterfaceAbstract*()> make;
        std::function<RGBA(float, float, int, int)> reference;
        int tolerance;
    };
    // Bloom reference: the part of the blur above thr is stretched to [0, 1], weighted by inten
    // and screen-blended over the pixel. When thr >= 1 the highlight is 0, so the image is
    // unchanged whatever inten is, which is why the threshold-1 case passes an intensity of 2.
    auto bloom = [&](float q, float n, float size, float thr, float inten) {
        return [=, &img](float u, float v, int x, int y) {
            const RGBA c = img.at(x, y);
            const RGBA b = circleBlur(img, u, v, q, n, size);
            auto ch = [&](float cc, float bb) {
                const float hh = thr >= 1 ? 0 : std::clamp(bb - thr, 0.0f, 1.0f) / (1 - thr);
                // Screen blend: with cc = 0.5, hh = 0.5 and inten = 0.8 the result is 1 - 0.5 *
                // 0.6 = 0.7.
                return 1 - (1 - cc) * (1 - hh * inten);
            };
            return RGBA{ch(c.r, b.r), ch(c.g, b.g), ch(c.b, b.b), ch(c.a, b.a)};
        };
    };
    // Clarity reference with a blur radius of |inten| pixels: a negative value averages the pixel
    // with the blur, a positive value gives the unsharp mask 2 * c1 - c2, and zero keeps the
    // pixel. Alpha is always 1.
    auto clarity = [&](float q, float n, float inten) {
        return [=, &img](float u, float v, int x, int y) {
            const RGBA c1 = img.at(x, y);
            const RGBA c2 = circleBlur(img, u, v, q, n, std::fabs(inten));
            if (inten < 0) return RGBA{(c1.r + c2.r) / 2, (c1.g + c2.g) / 2, (c1.b + c2.b) / 2, 1};
            if (inten > 0) return RGBA{2 * c1.r - c2.r, 2 * c1.g - c2.g, 2 * c1.b - c2.b, 1};
            return RGBA{c1.r, c1.g, c1.b, 1};
        };
    };
    // The condition admits all nine offsets of the 3x3 block, so avg is the plain box mean. The
    // result goes from avg toward c by inten, so 0 is the box blur, 1 leaves the pixel unchanged
    // and 1.6 sharpens.
    auto nineTap = [&](float inten) {
        return [=, &img](float, float, int x, int y) {
            RGBA sum{0, 0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx == 0 || dy == 0 || dx == dy || dx == -dy) sum = add(sum, img.at(x + dx, y + dy));
            const RGBA avg = scale(sum, 1 / 9.0f), c = img.at(x, y);
            return add(avg, scale(add(c, scale(avg, -1)), inten));
        };
    };
    auto beautify = [&](float inten) {
        return [=, &img](float, float, int x, int y) {
            // Twenty fixed offsets, all read from the green channel only: twelve on an outer ring
            // about ten pixels out and eight on an inner ring about six pixels out.
            static const int kRing[20][2] = {{0, -10}, {5, -8},  {8, -5},  {10, 0},  {8, 5},  {5, 8},  {0, 10},
                                             {-5, 8},  {-8, 5},  {-10, 0}, {-8, -5}, {-5, -8}, {0, -6}, {-4, -4},
                                             {-6, 0},  {-4, 4},  {0, 6},   {4, 4},   {6, 0},   {4, -4}};
            const RGBA c = img.at(x, y);
            // A centre weight of 24 plus the 20 ring samples gives the divisor 44, so s is a
            // weighted local mean of green.
            float s = 24 * c.g;
            for (const auto& o : kRing) s += img.at(x + o[0], y + o[1]).g;
            s /= 44;
            // d is the high-pass of green centred on 0.5. Each of the five passes pushes it
            // further toward 0 or 1; for example 0.6 becomes 1 - 2 * 0.4 * 0.4 = 0.68 after one
            // pass.
            float d = c.g - s + 0.5f;
            for (int i = 0; i < 5; ++i) d = d <= 0.5f ? 2 * d * d : 1 - 2 * (1 - d) * (1 - d);
            float r[3] = {c.r * 1.065f - d * 0.065f, c.g * 1.065f - d * 0.065f, c.b * 1.065f - d * 0.065f};
            // hh is the luma of r minus 0.3, clamped and raised to the power 0.3, so pixels whose
            // luma is at most 0.3 take none of r.
            float hh = 0.299f * r[0] + 0.587f * r[1] + 0.114f * r[2] - 0.3f;
            hh = std::pow(std::clamp(hh, 0.0f, 1.0f), 0.3f);
            const float cc[3] = {c.r, c.g, c.b};
            float o[3];
            for (int k = 0; k < 3; ++k) {
                float v = cc[k] * (1 - hh) + r[k] * hh;
                // Raises contrast around 0.8 by 1.06, then a power of 0.75 brightens; inten blends
                // from the original toward this result.
                v = (v - 0.8f) * 1.06f + 0.8f;
                v = std::pow(std::max(v, 0.0f), 0.75f);
                o[k] = cc[k] + (v - cc[k]) * inten;
            }
            return RGBA{o[0], o[1], o[2], 1};
        };
    };
    // The expectations pin the setters' mappings: setSharpen(0.6) matches inten 1.6 and
    // setSharpen(-1) matches 1, while a fresh filter and setBlur(2) both match the box blur. The
    // beautify case at 0.04, with no image step set, must give the input exactly (tolerance 0).
    const Case cases[] = {
        {"bloom q2 n4 size 3, threshold 0.3, intensity 0.8",
         [] { auto* f = new ZAVBloomFilter; f->init(); f->setQuality(2); f->setDirection(4); f->setBlurSize(3);
              f->setThreshold(0.3f); f->setIntensity(0.8f); return f; },
         bloom(2, 4, 3, 0.3f, 0.8f), 2},
        {"bloom threshold 1 leaves the image",
         [] { auto* f = new ZAVBloomFilter; f->init(); f->setQuality(2); f->setDirection(4); f->setBlurSize(3);
              f->setThreshold(1); return f; },
         bloom(2, 4, 3, 1, 2), 1},
        {"bloom quality and direction clamped (-5, 500 -> 0, 64): centre sample only",
         [] { auto* f = new ZAVBloomFilter; f->init(); f->setQuality(-5); f->setDirection(500); f->setBlurSize(3);
              f->setThreshold(0.5f); f->setIntensity(1); return f; },
         bloom(0, 64, 3, 0.5f, 1), 1},
        {"clarity +2", [] { auto* f = new ZAVClarityFilter; f->init(); f->setQuality(2); f->setDirection(4); f->setIntensity(2); return f; },
         clarity(2, 4, 2), 2},
        {"clarity -3", [] { auto* f = new ZAVClarityFilter; f->init(); f->setQuality(3); f->setDirection(6); f->setIntensity(-3); return f; },
         clarity(3, 6, -3), 2},
        {"clarity 0", [] { auto* f = new ZAVClarityFilter; f->init(); return f; }, clarity(4, 12, 0), 1},
        {"sharpen/blur after init: full box blur", [] { return ZAVSharpenBlurSimpleBetterFilter::create(); },
         nineTap(0), 1},
        {"sharpen 0.6", [] { auto* f = ZAVSharpenBlurSimpleBetterFilter::create(); f->setSharpen(0.6f); return f; },
         nineTap(1.6f), 1},
        {"sharpen -1 is unchanged", [] { auto* f = ZAVSharpenBlurSimpleBetterFilter::create(); f->setSharpen(-1); return f; },
         nineTap(1), 1},
        {"blur 2 is the box blur", [] { auto* f = ZAVSharpenBlurSimpleBetterFilter::create(); f->setBlur(2); return f; },
         nineTap(0), 1},
        {"beautify 1 with a one-pixel step",
         [] { auto* f = createBeautifyFilter(); f->setImageStep(24, 20, 1.0f); return f; }, beautify(1), 2},
        {"beautify 0.06", [] { auto* f = createBeautifyFilter(); f->setImageStep(24, 20, 1.0f); f->setIntensity(0.06f); return f; },
         beautify(0.06f), 1},
        {"beautify 0.04 draws nothing", [] { auto* f = createBeautifyFilter(); f->setIntensity(0.04f); return f; },
         [&](float, float, int x, int y) { return img.at(x, y); }, 0},
    };
    // ASSERT_TRUE ends the whole test if any factory returns null; otherwise each filter runs on
    // the byte fixture and is compared with its rendered reference.
    for (const Case& c : cases) {
        std::unique_ptr<ZAVImageFilterInterfaceAbstract> f(c.make());
        ASSERT_TRUE(f) << c.name;
        EXPECT_TRUE(imagesNear(runFilterOn(f.get(), in, w, h), render(img, c.reference), w, h, c.tolerance)) << c.name;
    }
}

// Runs filters on one handler and returns the result.
Pixels runOnHandler(const Pixels& in, int w, int h, const std::vector<ZAVImageFilterInterfaceAbstract*>& filters) {
    // Each call uses a fresh handler, so nothing carries over between runs except state held by
    // the filters themselves.
    ZAVImageHandler handler;
    EXPECT_TRUE(handler.initWithRawBufferData(in.data(), w, h, 3, false));
    // Filters run in vector order, and the same pointer may appear more than once to apply one
    // filter repeatedly.
    for (auto* f : filters) handler.runSingleFilter(f);
    Pixels out(in.size());
    EXPECT_TRUE(handler.readResultPixels(out.data(), 3));
    return out;
}

TEST_F(BlurFilters, BilateralAndItsWrapper) {
    const int w = 64, h = 48;
    const Pixels in = fixtureImage(w, h);
    std::unique_ptr<ZAVBilateralWrapperFilter> wrapper(new ZAVBilateralWrapperFilter);
    ASSERT_TRUE(wrapper->init());
    ASSERT_NE(wrapper->bilateralFilter(), nullptr);
    // With a blur scale of 0 the wrapper must pick its own scale; the comparison below expects 48
    // / 200 for this 64x48 image.
    wrapper->setBlurScale(0);
    wrapper->setRepeatCount(3);

    // The same inner blur, scaled by hand (48 / 200) and run three times.
    std::unique_ptr<ZAVBilateralBlurFilter> inner(new ZAVBilateralBlurFilter);
    ASSERT_TRUE(inner->init());
    inner->setBlurScale(48.0f / 200.0f);
    const Pixels byHand = runOnHandler(in, w, h, {inner.get(), inner.get(), inner.get()});
    // Tolerance 0: the wrapper must match the three passes run by hand byte for byte.
    EXPECT_TRUE(imagesNear(runOnHandler(in, w, h, {wrapper.get()}), byHand, w, h, 0));
    const Pixels once = runOnHandler(in, w, h, {inner.get()});
    EXPECT_FALSE(imagesNear(once, byHand, w, h, 0)) << "repeating must blur further";
    // A tolerance of 2 makes sure that a single pass changes more than rounding would.
    EXPECT_FALSE(imagesNear(once, in, w, h, 2)) << "one pass must blur";

    // A flat image stays flat; a repeat count of 0 passes the image through.
    const Pixels flat = solidImage(w, h, 90, 160, 30, 255);
    EXPECT_TRUE(imagesNear(runOnHandler(flat, w, h, {wrapper.get()}), flat, w, h, 1));
    wrapper->setRepeatCount(0);
    // A repeat count of 0 must return the input unchanged, byte for byte.
    EXPECT_TRUE(imagesNear(runOnHandler(in, w, h, {wrapper.get()}), in, w, h, 0));
    wrapper->setRepeatCount(1000);
    // The setter clamps to kMaxRepeatCount rather than storing 1000.
    EXPECT_EQ(wrapper->repeatCount(), ZAVBilateralWrapperFilter::kMaxRepeatCount);

    // A strong edge survives a high distance factor: no colour crosses black/white.
    const Pixels edge = makeImage(w, h, [&](int x, int) {
        const int v = x < w / 2 ? 0 : 255;
        return std::array<int, 4>{v, v, v, 255};
    });
    inner->setDistanceNormalizationFactor(8.0f);
    inner->setBlurScale(8.0f);
    EXPECT_TRUE(imagesNear(runOnHandler(edge, w, h, {inner.get()}), edge, w, h, 1));
}

TEST_F(BlurFilters, PyramidBlur) {
    std::unique_ptr<ZAVLerpblurFilter> f(createLerpblurFilter());
    ASSERT_TRUE(f);
    struct SetCase {
        float intensity;
        int levels;
        float scaling;
    };
    const SetCase sets[] = {{0.5f, 12, 1.0f}, {0.25f, 6, 1.0f}, {0.02f, 0, 1.0f}, {0.75f, 12, 2.0f},
                            {1.0f, 12, 3.0f}, {-1e30f, -1, 1.0f}};
    // Each intensity sets both the level count and the sample scaling: up to 0.5 the count changes
    // at scaling 1, above 0.5 the count stays at 12 and the scaling rises, and a huge negative
    // value gives -1 levels.
    for (const SetCase& s : sets) {
        f->setIntensity(s.intensity);
        EXPECT_EQ(f->levelCount(), s.levels) << s.intensity;
        EXPECT_FLOAT_EQ(f->sampleScaling(), s.scaling) << s.intensity;
    }
    // 0.3 reads back as 0.6 and 20 levels as 12, so both setters change out-of-range input.
    f->setSampleScaling(0.3f);
    EXPECT_FLOAT_EQ(f->sampleScaling(), 0.6f);
    f->setLevelCount(20);
    EXPECT_EQ(f->levelCount(), 12);

    // Level sizes for 100 x 50.
    const Pixels in = fixtureImage(100, 50);
    f->setSampleScaling(1.0f);
    // Level sizes are only known after a run, so level(i) is read after runOnHandler. At scaling
    // 1, level 0 is half of 100x50 (50x25) and level 11 is 7x3; scaling 3 shrinks level 11 to 2x1.
    runOnHandler(in, 100, 50, {f.get()});
    EXPECT_EQ(f->level(0).width, 50);
    EXPECT_EQ(f->level(0).height, 25);
    EXPECT_EQ(f->level(11).width, 7);
    EXPECT_EQ(f->level(11).height, 3);
    f->setSampleScaling(3.0f);
    runOnHandler(in, 100, 50, {f.get()});
    EXPECT_EQ(f->level(11).width, 2);
    EXPECT_EQ(f->level(11).height, 1);

    // One level: down to half size by 2x2 averages, back up bilinearly.
    const int w = 32, h = 24;
    const Pixels src = fixtureImage(w, h);
    f->setSampleScaling(1.0f);
    f->setLevelCount(1);
    const Pixels out = runOnHandler(src, w, h, {f.get()});
    // Builds the expected half-size level. Sampling the full image at a half-size pixel centre
    // lands exactly between four source pixels, so the result is their 2x2 average: u = 0.5 / 16
    // gives fx = 0.5.
    Pixels half(static_cast<size_t>(w / 2) * (h / 2) * 4);
    const FloatImage full(src, w, h);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const RGBA c = full.sample((x + 0.5f) / (w / 2), (y + 0.5f) / (h / 2));
            const size_t i = (static_cast<size_t>(y) * (w / 2) + x) * 4;
            // Each half-size pixel is rounded to bytes, as the level is stored on the GPU.
            half[i] = toByte(c.r), half[i + 1] = toByte(c.g), half[i + 2] = toByte(c.b), half[i + 3] = toByte(c.a);
        }
    const FloatImage level0(half, w / 2, h / 2);
    // Then expects the level to be sampled back up bilinearly at every full-size pixel centre,
    // within 2 levels.
    EXPECT_TRUE(imagesNear(out, render(full, [&](float u, float v, int, int) { return level0.sample(u, v); }), w, h, 2));

    // Fewer than one level passes the image through.
    f->setLevelCount(-3);
    // A negative level count must pass the image through exactly.
    EXPECT_TRUE(imagesNear(runOnHandler(src, w, h, {f.get()}), src, w, h, 0));
    // A flat image stays flat through all twelve levels.
    f->setIntensity(1.0f);
    const Pixels flat = solidImage(w, h, 20, 200, 120, 255);
    EXPECT_TRUE(imagesNear(runOnHandler(flat, w, h, {f.get()}), flat, w, h, 1));
}

}  // namespace
