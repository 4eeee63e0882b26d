// Tests of media times and ranges, metadata items, the audio session and PCM sample buffers.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAudioSession.h"
#include "platform/media/zavExportSession.h"
#include "platform/files/zavFileOps.h"
#include "platform/media/zavMediaTime.h"
#include "platform/media/zavMetadataItem.h"
#include "platform/media/zavMutableComposition.h"
#include "platform/media/zavSampleBuffer.h"

using namespace platform;

// The sum takes the finer timescale, 44100, where 1/30 s is 1470 units, so the sum is 1471/44100.
TEST(MediaTime, ArithmeticAcrossTimescales) {
    const MediaTime a = MediaTime::make(1, 30);
    const MediaTime b = MediaTime::make(1, 44100);
    const MediaTime sum = a + b;
    EXPECT_EQ(sum.timescale, 44100);
    EXPECT_DOUBLE_EQ(sum.seconds(), 1.0 / 30 + 1.0 / 44100);
    // Equality compares the times, not the value and timescale pairs: 3/2 − 1/2 gives 2/2, which
    // equals 1/1, and 1/2 equals 500/1000.
    EXPECT_EQ(subtract(MediaTime::make(3, 2), MediaTime::make(1, 2)), MediaTime::make(1, 1));
    EXPECT_EQ(MediaTime::make(1, 2), MediaTime::make(500, 1000));
    // 1/3 s is about 0.3333 s, just below 0.334 s, so the comparison works across timescales
    // without rounding them together.
    EXPECT_LT(MediaTime::make(1, 3), MediaTime::make(334, 1000));
    // 1.5 s at timescale 600 is 1.5 × 600 = 900 units.
    EXPECT_EQ(MediaTime::makeWithSeconds(1.5, 600).value, 900);
    // 1001/30000 s is about 0.03337 s, which is 33.37 units at timescale 1000; the whole value
    // kept is 33.
    EXPECT_EQ(MediaTime::make(1001, 30000).convertScale(1000).value, 33);
}

// A zero timescale makes a time invalid, and invalid spreads through addition. +∞ plus −∞ is
// indefinite, and a finite time minus +∞ is −∞. In ordering, invalid sorts below −∞, which sorts
// below every finite time. A NaN second count becomes indefinite rather than invalid.
TEST(MediaTime, SpecialValues) {
    EXPECT_FALSE(MediaTime::invalid().isValid());
    EXPECT_FALSE(MediaTime::make(1, 0).isValid());
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isinf(MediaTime::positiveInfinity().seconds()));
    EXPECT_FALSE((MediaTime::invalid() + MediaTime::zero()).isValid());
    EXPECT_TRUE((MediaTime::positiveInfinity() + MediaTime::negativeInfinity()).isIndefinite());
    EXPECT_TRUE((MediaTime::make(5, 1) - MediaTime::positiveInfinity()).isNegativeInfinity());
    EXPECT_LT(MediaTime::negativeInfinity(), MediaTime::make(-1000000, 1));
    EXPECT_LT(MediaTime::make(1000000, 1), MediaTime::positiveInfinity());
    EXPECT_LT(MediaTime::invalid(), MediaTime::negativeInfinity());
    EXPECT_NE(MediaTime::negativeInfinity(), MediaTime::invalid());
    EXPECT_TRUE(MediaTime::makeWithSeconds(NAN, 600).isIndefinite());
    EXPECT_EQ(MediaTime::invalid().description(), "{INVALID}");
}

// The end is the start plus the duration: 1 s + 2 s = 3 s. A negative duration makes the range
// invalid.
TEST(MediaTimeRange, EndAndValidity) {
    const MediaTimeRange r = MediaTimeRange::make(MediaTime::make(1, 1), MediaTime::make(2, 1));
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.end(), MediaTime::make(3, 1));
    EXPECT_FALSE(MediaTimeRange::make(MediaTime::zero(), MediaTime::make(-1, 1)).isValid());
}

// Keys and container tags map both ways, but not one to one. An unknown key gives an empty tag, an
// upper-case tag is accepted, and the "encoder" tag also reads back as the software key.
TEST(MetadataItem, KeysMapToContainerTags) {
    EXPECT_EQ(containerTagForMetadataKey(kMetadataKeyCreationDate), "creation_time");
    EXPECT_EQ(containerTagForMetadataKey("rating"), "");
    EXPECT_EQ(metadataKeyForContainerTag("TITLE"), "title");
    EXPECT_EQ(containerTagForMetadataKey(kMetadataKeySoftware), "software");
    EXPECT_EQ(metadataKeyForContainerTag("encoder"), "software");
}

// The session is a process-wide instance, so the test puts the earlier rate back at the end.
// Negative and infinite rates are refused.
TEST(AudioSession, SampleRateIsASetting) {
    AudioSession& s = AudioSession::sharedInstance();
    const double before = s.sampleRate();
    EXPECT_FALSE(s.setPreferredSampleRate(-1));
    EXPECT_FALSE(s.setPreferredSampleRate(INFINITY));
    EXPECT_TRUE(s.setPreferredSampleRate(48000));
    EXPECT_EQ(s.sampleRate(), 48000);
    s.setPreferredSampleRate(before);
}

// 441 frames × 2 channels × 2 bytes per S16 sample gives 1764 bytes, and 441 / 44100 = 0.01 s.
TEST(SampleBuffer, PCMTimingAndCopy) {
    std::vector<uint8_t> data(441 * 2 * 2, 0);
    auto s = SampleBuffer::createPCM(AudioSampleFormat::S16, 44100, 2, data, MediaTime::make(1, 10));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->numSamples(), 441);
    EXPECT_DOUBLE_EQ(s->duration().seconds(), 0.01);
    // An invalid duration in the new timing keeps the buffer's own 0.01 s.
    auto c = s->copyWithNewTiming(MediaTime::zero(), MediaTime::invalid(), MediaTime::invalid());
    EXPECT_EQ(c->presentationTimeStamp(), MediaTime::zero());
    EXPECT_DOUBLE_EQ(c->duration().seconds(), 0.01);
    // Three bytes are not a whole number of 4-byte stereo S16 frames, so creation is refused.
    EXPECT_FALSE(SampleBuffer::createPCM(AudioSampleFormat::S16, 44100, 2, std::vector<uint8_t>(3), MediaTime::zero()));
    auto image = SampleBuffer::createImage(PixelBuffer::create(4, 4, kPixelFormat420f), MediaTime::make(2, 30));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->mediaType(), MediaType::Video);
    EXPECT_EQ(image->imageBuffer()->width(), 4);
}
