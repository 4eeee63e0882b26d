// A fused look pass: consecutive filters that each read only their own pixel of the source run as one fragment
// shader, each filter's own fragment text a function of it.

#include "source/filters/zavFusedPixelPass.h"

#include <algorithm>
#include <set>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavLog.h"
#include "source/common/zavShaderPrecision.h"
#include "source/common/zavShaderText.h"
#include "source/common/zavTextureDrawer.h"

namespace ZAV {

namespace {

// How a step reads its source, the colour the fused steps pass on (as read from a texture), and what a step
// (or the drawer) writes in place of gl_FragColor.
const char* const kSourceRead = "texture2D(inputImageTexture, textureCoordinate)";
const char* const kPixel = "zavPixel";
const char* const kOutput = "zavFragColor";
const char* const kDrawerPrefix = "zavSrc_";

std::string stepPrefix(size_t index) { return "zavS" + std::to_string(index) + "_"; }

// A text's top-level pieces wrapped so that every name it declares (but its attributes and
// the dropped ones) carries the prefix: "#define NAME PREFIXNAME" before, "#undef" after.
// Its precision statements stay: each step computes at the precision it computes at alone.
// Pieces that declare a dropped name (the standard inputs, declared once by the fused
// shader) are left out. False, with the reason, when the text cannot be folded in.
bool foldText(const std::string& text, const std::string& prefix, const std::set<std::string>& dropped,
              std::string& out, std::string* reason) {
    std::vector<ZAVShaderPiece> pieces;
    if (!zavReadShaderPieces(text, pieces, reason)) return false;
    std::vector<std::string> renamed, macros;
    std::string body;
    for (const ZAVShaderPiece& piece : pieces) {
        const bool drops = std::any_of(piece.names.begin(), piece.names.end(),
                                       [&](const std::string& n) { return dropped.count(n) != 0; });
        if (drops) {
            if (!std::all_of(piece.names.begin(), piece.names.end(),
                             [&](const std::string& n) { return dropped.count(n) != 0; })) {
                if (reason) *reason = "a standard input declared together with other names";
                return false;
            }
            continue;
        }
        if (piece.kind == ZAVShaderPiece::Kind::Directive) {
            macros.insert(macros.end(), piece.names.begin(), piece.names.end());
        } else if (piece.storage != "attribute") {
            for (const std::string& name : piece.names) {
                if (zavLooksLikeSwizzle(name) || name.compare(0, 3, "zav") == 0 || name.compare(0, 3, "gl_") == 0) {
                    if (reason) *reason = "the name " + name + " cannot be renamed";
                    return false;
                }
                if (std::find(renamed.begin(), renamed.end(), name) == renamed.end()) renamed.push_back(name);
            }
        }
        body += piece.text;
        body += "\n";
    }
    for (const std::string& name : renamed) out += "#define " + name + " " + prefix + name + "\n";
    out += body;
    for (const std::string& name : renamed) out += "#undef " + name + "\n";
    for (const std::string& name : macros) out += "#undef " + name + "\n";
    return true;
}

// Where a step reads its place when the pass draws more than one pixel a fragment.
const char* const kPlace = "zavPlace";

// A step's fragment text as the function PREFIXmain, which reads zavPixel and sets zavFragColor; with
// ownPlace, it reads its pixel's place from zavPlace rather than from the fragment's coordinate.
bool foldStep(const std::string& fragment, const std::string& prefix, std::string& out, std::string* reason,
              bool ownPlace = false) {
    std::string text = fragment;
    for (size_t at = text.find(kSourceRead); at != std::string::npos; at = text.find(kSourceRead, at))
        text.replace(at, std::char_traits<char>::length(kSourceRead), kPixel);
    text = zavReplaceIdentifier(text, "gl_FragColor", kOutput);
    if (ownPlace) text = zavReplaceIdentifier(text, "textureCoordinate", kPlace);
    std::string folded;
    if (!foldText(text, prefix, {"textureCoordinate", "inputImageTexture", kPlace}, folded, reason)) return false;
    if (zavHasIdentifier(folded, "inputImageTexture")) {
        if (reason) *reason = "it reads its source other than at its own pixel";
        return false;
    }
    out += folded;
    return true;
}

struct ValueShape {
    int components = 0;  // per element
    bool isInt = false;
    bool isMatrix = false;
    bool isSampler = false;
};

ValueShape shapeOf(GLenum type) {
    switch (type) {
        case GL_FLOAT: return {1, false, false, false};
        case GL_FLOAT_VEC2: return {2, false, false, false};
        case GL_FLOAT_VEC3: return {3, false, false, false};
        case GL_FLOAT_VEC4: return {4, false, false, false};
        case GL_INT:
        case GL_BOOL: return {1, true, false, false};
        case GL_INT_VEC2:
        case GL_BOOL_VEC2: return {2, true, false, false};
        case GL_INT_VEC3:
        case GL_BOOL_VEC3: return {3, true, false, false};
        case GL_INT_VEC4:
        case GL_BOOL_VEC4: return {4, true, false, false};
        case GL_FLOAT_MAT2: return {4, false, true, false};
        case GL_FLOAT_MAT3: return {9, false, true, false};
        case GL_FLOAT_MAT4: return {16, false, true, false};
        case GL_SAMPLER_2D:
        case GL_SAMPLER_CUBE: return {1, true, false, true};
        default: return {};
    }
}

// The active uniforms of a program: (name without "[0]", size, type).
struct ActiveUniform {
    std::string name;
    GLint size = 0;
    GLenum type = 0;
};

std::vector<ActiveUniform> activeUniforms(GLuint program) {
    std::vector<ActiveUniform> list;
    GLint count = 0, longest = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<char> name(static_cast<size_t>(std::max(longest, 1)) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        ActiveUniform u;
        glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &u.size,
                           &u.type, name.data());
        u.name.assign(name.data(), static_cast<size_t>(std::max(length, 0)));
        const size_t bracket = u.name.find('[');
        if (bracket != std::string::npos) u.name.resize(bracket);
        list.push_back(std::move(u));
    }
    return list;
}

// Between two passes drawn one by one the colour is stored in an 8-bit texture: clamped to 0..1 and
// rounded to the nearest of 256 levels; the fused pass stores it the same way between its steps.
const char* const kStore = "vec4 zavStore(vec4 c) { return floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) * (1.0 / 255.0); }\n";

// The fused pass's texts: the steps' (and the drawer's, when given) folded in, and a main that runs them
// in order with the colour stored between them. False, with the reason logged, when a text is refused.
bool composeTexts(const std::vector<ZAVImageFilterInterface*>& steps, TextureDrawer* drawer, std::string& vertex,
                  std::string& fragment) {
    std::string reason;
    fragment = ZAV_SHADER_HIGHP;
    fragment +=
        "varying vec2 textureCoordinate;\n"
        "uniform sampler2D inputImageTexture;\n"
        "uniform float zavLookIntensity;\n"
        "vec4 zavPixel;\n"
        // gl_FragColor is medium precision: what a step writes is rounded to it as in a pass of its own.
        "#ifdef GL_ES\nmediump vec4 zavFragColor;\n#else\nvec4 zavFragColor;\n#endif\n";
    vertex = zavDefaultVertexShader;
    if (drawer) {
        // The drawer's texts with its names prefixed (its attribute keeps its name); its
        // main becomes zavSrc_main, which sets zavFragColor.
        std::string drawerVertex;
        if (!foldText(drawer->vertexShaderText(), kDrawerPrefix, {}, drawerVertex, &reason)) {
            ZAV_LOG_INFO("ZAVFusedPixelPass: the drawer's vertex text is not folded in: %s", reason.c_str());
            return false;
        }
        vertex = "varying vec2 textureCoordinate;\n" + drawerVertex +
                 "void main() {\n"
                 "  zavSrc_main();\n"
                 "  textureCoordinate = (vPosition.xy + 1.0) / 2.0;\n"
                 "}\n";
        const char* drawerFragment = drawer->fragmentShaderText();
        if (!drawerFragment ||
            !foldText(zavReplaceIdentifier(drawerFragment, "gl_FragColor", kOutput), kDrawerPrefix, {}, fragment,
                      &reason)) {
            ZAV_LOG_INFO("ZAVFusedPixelPass: the drawer's fragment text is not folded in: %s", reason.c_str());
            return false;
        }
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!foldStep(steps[i]->pixelFragmentText(), stepPrefix(i), fragment, &reason)) {
            ZAV_LOG_INFO("ZAVFusedPixelPass: step %zu is not fused: %s", i, reason.c_str());
            return false;
        }
    }
    fragment += ZAV_SHADER_HIGHP;
    // The colour is stored after the drawer's source and after every step, so that each step sees what it
    // would see in a pass of its own.
    fragment += kStore;
    fragment += "void main() {\n";
    fragment += drawer ? "  zavSrc_main();\n  vec4 zavSource = zavStore(zavFragColor);\n"
                       : "  vec4 zavSource = texture2D(inputImageTexture, textureCoordinate);\n";
    fragment += "  zavPixel = zavSource;\n";
    for (size_t i = 0; i < steps.size(); ++i)
        fragment += "  " + stepPrefix(i) + "main();\n  zavPixel = zavStore(zavFragColor);\n";
    fragment += "  gl_FragColor = mix(zavSource, zavPixel, zavLookIntensity);\n}\n";
    return true;
}

// The texts of the pass over a video frame's planes, two pixels a fragment, coded (see CodedPairs).
bool composePairTexts(const std::vector<ZAVImageFilterInterface*>& steps, std::string& fragment) {
    std::string reason;
    fragment = ZAV_SHADER_HIGHP;
    fragment +=
        "varying vec2 textureCoordinate;\n"
        "uniform float zavLookIntensity;\n"
        "uniform sampler2D zavLumaPairs;\n"
        "uniform sampler2D zavChroma;\n"
        "uniform mat3 zavToRGB;\n"
        "uniform vec3 zavFromOffset;\n"
        "uniform vec4 zavCodeY;\n"
        "uniform vec4 zavCodeCb;\n"
        "uniform vec4 zavCodeCr;\n"
        "uniform vec2 zavFrameSize;\n"
        "vec4 zavPixel;\n"
        "vec2 zavPlace;\n"
        "#ifdef GL_ES\nmediump vec4 zavFragColor;\n#else\nvec4 zavFragColor;\n#endif\n";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!foldStep(steps[i]->pixelFragmentText(), stepPrefix(i), fragment, &reason, true)) {
            ZAV_LOG_INFO("ZAVFusedPixelPass: step %zu is not drawn in pairs: %s", i, reason.c_str());
            return false;
        }
    }
    fragment += ZAV_SHADER_HIGHP;
    fragment += kStore;
    fragment += "vec4 zavLook(float luma, vec2 chroma, float x) {\n";
    fragment += "  zavPlace = vec2(x / zavFrameSize.x, textureCoordinate.y);\n";
    fragment += "  vec4 zavSource = zavStore(vec4(zavToRGB * (vec3(luma, chroma) - zavFromOffset), 1.0));\n";
    fragment += "  zavPixel = zavSource;\n";
    for (size_t i = 0; i < steps.size(); ++i)
        fragment += "  " + stepPrefix(i) + "main();\n  zavPixel = zavStore(zavFragColor);\n";
    fragment += "  return zavStore(mix(zavSource, zavPixel, zavLookIntensity));\n}\n";
    fragment +=
        "void main() {\n"
        "  float x = floor(textureCoordinate.x * zavFrameSize.x * 0.5) * 2.0;\n"
        "  vec2 luma = texture2D(zavLumaPairs, textureCoordinate).rg;\n"
        "  vec2 chroma = texture2D(zavChroma, textureCoordinate).rg;\n"
        "  vec3 left = zavLook(luma.x, chroma, x + 0.5).rgb;\n"
        "  vec3 right = zavLook(luma.y, chroma, x + 1.5).rgb;\n"
        "  vec3 mean = (left + right) * 0.5;\n"
        "  gl_FragColor = vec4(dot(left, zavCodeY.rgb), dot(right, zavCodeY.rgb), dot(mean, zavCodeCb.rgb),\n"
        "                      dot(mean, zavCodeCr.rgb)) + vec4(zavCodeY.a, zavCodeY.a, zavCodeCb.a, zavCodeCr.a);\n"
        "}\n";
    return true;
}

}  // namespace

struct ZAVFusedPixelPass::Program {
    // A uniform copied from a step's (or the drawer's) program before each draw.
    struct Copy {
        GLuint source = 0;
        std::vector<GLint> sourceLocations;  // one per array element
        GLint location = -1;
        GLenum type = 0;
        ValueShape shape;
        size_t offset = 0;  // into floats or ints
    };
    // A sampler of a step (step set) or of the drawer (drawerUnit set) on its own unit.
    struct Sampler {
        GLint unit = 0;
        ZAVImageFilterInterface* step = nullptr;
        std::string name;
        GLint drawerUnit = -1;
    };

    ProgramObject program;
    std::string fragment;
    std::vector<Copy> copies;
    std::vector<Sampler> samplers;
    std::vector<GLfloat> floats;
    std::vector<GLint> ints;
    GLint intensity = -1;
    GLint nextUnit = 1;  // the source keeps unit 0
    GLint units = 0;

    // Each uniform of a source program (a step's, or the drawer's when step is null),
    // matched with its prefixed name here: values to copy, samplers on units of their own.
    bool collect(GLuint source, const std::string& prefix, ZAVImageFilterInterface* step);
    bool addSamplers(GLuint source, const std::string& prefix, ZAVImageFilterInterface* step,
                     const ActiveUniform& u);
    void addCopy(GLuint source, const std::string& prefix, const ActiveUniform& u, const ValueShape& shape);
};

bool ZAVFusedPixelPass::Program::collect(GLuint source, const std::string& prefix, ZAVImageFilterInterface* step) {
    for (const ActiveUniform& u : activeUniforms(source)) {
        if (step && u.name == "inputImageTexture") continue;
        const ValueShape shape = shapeOf(u.type);
        if (shape.components == 0) {
            ZAV_LOG_INFO("ZAVFusedPixelPass: uniform %s has a type the fused pass does not copy", u.name.c_str());
            return false;
        }
        if (shape.isSampler) {
            if (!addSamplers(source, prefix, step, u)) return false;
        } else {
            addCopy(source, prefix, u, shape);
        }
    }
    return true;
}

bool ZAVFusedPixelPass::Program::addSamplers(GLuint source, const std::string& prefix, ZAVImageFilterInterface* step,
                                             const ActiveUniform& u) {
    const GLuint id = program.programID();
    for (GLint e = 0; e < u.size; ++e) {
        const std::string element = u.size > 1 ? u.name + "[" + std::to_string(e) + "]" : u.name;
        const GLint location = glGetUniformLocation(id, (prefix + element).c_str());
        if (location < 0) continue;
        if (nextUnit >= units) {
            ZAV_LOG_INFO("ZAVFusedPixelPass: more textures than texture units");
            return false;
        }
        Sampler s;
        s.unit = nextUnit++;
        s.step = step;
        s.name = element;
        if (!step) glGetUniformiv(source, glGetUniformLocation(source, element.c_str()), &s.drawerUnit);
        glUseProgram(id);
        glUniform1i(location, s.unit);
        samplers.push_back(std::move(s));
    }
    return true;
}

void ZAVFusedPixelPass::Program::addCopy(GLuint source, const std::string& prefix, const ActiveUniform& u,
                                         const ValueShape& shape) {
    Copy c;
    c.location = glGetUniformLocation(program.programID(), (prefix + u.name).c_str());
    if (c.location < 0) return;  // unused in the fused program
    c.source = source;
    c.type = u.type;
    c.shape = shape;
    for (GLint e = 0; e < u.size; ++e) {
        const std::string element = u.size > 1 ? u.name + "[" + std::to_string(e) + "]" : u.name;
        c.sourceLocations.push_back(glGetUniformLocation(source, element.c_str()));
    }
    const size_t values = c.sourceLocations.size() * size_t(shape.components);
    c.offset = shape.isInt ? ints.size() : floats.size();
    if (shape.isInt)
        ints.resize(ints.size() + values);
    else
        floats.resize(floats.size() + values);
    copies.push_back(std::move(c));
}

ZAVImageFilterInterface* ZAVFusedPixelPass::fusableStep(ZAVImageFilterInterfaceAbstract* filter) {
    auto* f = dynamic_cast<ZAVImageFilterInterface*>(filter);
    return f && f->pixelFragmentText() ? f : nullptr;
}

int ZAVFusedPixelPass::samplerCount(ZAVImageFilterInterface* step) {
    int count = 0;
    for (const ActiveUniform& u : activeUniforms(step->programID()))
        if (shapeOf(u.type).isSampler && u.name != "inputImageTexture") count += u.size;
    return count;
}

int ZAVFusedPixelPass::availableSamplerUnits() {
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    return std::max(units - 1, 0);
}

std::unique_ptr<ZAVFusedPixelPass> ZAVFusedPixelPass::create(const std::vector<ZAVImageFilterInterface*>& steps) {
    if (steps.empty()) return nullptr;
    std::unique_ptr<ZAVFusedPixelPass> pass(new ZAVFusedPixelPass());
    pass->m_steps = steps;
    pass->m_plain = pass->build(nullptr);
    if (!pass->m_plain) return nullptr;
    return pass;
}

ZAVFusedPixelPass::~ZAVFusedPixelPass() = default;

const std::string& ZAVFusedPixelPass::fragmentText() const { return m_plain->fragment; }

std::unique_ptr<ZAVFusedPixelPass::Program> ZAVFusedPixelPass::build(TextureDrawer* drawer) {
    std::string vertex, fragment;
    if (!composeTexts(m_steps, drawer, vertex, fragment)) return nullptr;
    auto p = std::make_unique<Program>();
    p->fragment = fragment;
    const GLuint id = p->program.programID();
    glBindAttribLocation(id, 0, "vPosition");
    if (!p->program.initShaders(vertex.c_str(), fragment.c_str())) {
        ZAV_LOG_INFO("ZAVFusedPixelPass: the fused program does not build");
        return nullptr;
    }
    glUseProgram(id);
    p->intensity = glGetUniformLocation(id, "zavLookIntensity");
    glUniform1i(glGetUniformLocation(id, "inputImageTexture"), 0);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &p->units);
    if (drawer && !p->collect(drawer->programID(), kDrawerPrefix, nullptr)) return nullptr;
    for (size_t i = 0; i < m_steps.size(); ++i)
        if (!p->collect(m_steps[i]->programID(), stepPrefix(i), m_steps[i])) return nullptr;
    ZAV_REPORT_GL_ERRORS("ZAVFusedPixelPass::build");
    return p;
}

void ZAVFusedPixelPass::readValues(Program& p) {
    for (const Program::Copy& c : p.copies) {
        const size_t n = size_t(c.shape.components);
        for (size_t e = 0; e < c.sourceLocations.size(); ++e) {
            if (c.shape.isInt)
                glGetUniformiv(c.source, c.sourceLocations[e], &p.ints[c.offset + e * n]);
            else
                glGetUniformfv(c.source, c.sourceLocations[e], &p.floats[c.offset + e * n]);
        }
    }
}

void ZAVFusedPixelPass::sendValues(Program& p, const std::vector<GLuint>* drawerTextures) {
    for (const Program::Copy& c : p.copies) {
        const GLsizei count = static_cast<GLsizei>(c.sourceLocations.size());
        const GLfloat* f = c.shape.isInt ? nullptr : p.floats.data() + c.offset;
        const GLint* i = c.shape.isInt ? p.ints.data() + c.offset : nullptr;
        switch (c.type) {
            case GL_FLOAT: glUniform1fv(c.location, count, f); break;
            case GL_FLOAT_VEC2: glUniform2fv(c.location, count, f); break;
            case GL_FLOAT_VEC3: glUniform3fv(c.location, count, f); break;
            case GL_FLOAT_VEC4: glUniform4fv(c.location, count, f); break;
            case GL_FLOAT_MAT2: glUniformMatrix2fv(c.location, count, GL_FALSE, f); break;
            case GL_FLOAT_MAT3: glUniformMatrix3fv(c.location, count, GL_FALSE, f); break;
            case GL_FLOAT_MAT4: glUniformMatrix4fv(c.location, count, GL_FALSE, f); break;
            default:
                switch (c.shape.components) {
                    case 1: glUniform1iv(c.location, count, i); break;
                    case 2: glUniform2iv(c.location, count, i); break;
                    case 3: glUniform3iv(c.location, count, i); break;
                    default: glUniform4iv(c.location, count, i); break;
                }
        }
    }
    for (const Program::Sampler& s : p.samplers) {
        GLuint texture = 0;
        if (s.step) {
            texture = s.step->pixelSamplerTexture(s.name.c_str());
        } else if (drawerTextures && s.drawerUnit >= 0 && size_t(s.drawerUnit) < drawerTextures->size()) {
            texture = (*drawerTextures)[size_t(s.drawerUnit)];
        }
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s.unit));
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    glActiveTexture(GL_TEXTURE0);
}

void ZAVFusedPixelPass::draw(Program& p, ZAVImageHandlerInterface* handler, GLuint srcTexture,
                             const std::vector<GLuint>* drawerTextures, float intensity) {
    // The steps' current values: those a uniform list sets at render time first, then
    // every value read back from the steps' own programs.
    for (ZAVImageFilterInterface* step : m_steps) {
        if (!step->uniformParameters()) continue;
        glUseProgram(step->programID());
        step->uniformParameters()->assignUniforms(handler, step->programID());
    }
    readValues(p);
    handler->bindTarget();
    glUseProgram(p.program.programID());
    zavEnableQuadAttribute();
    sendValues(p, drawerTextures);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    glUniform1f(p.intensity, intensity);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void ZAVFusedPixelPass::render(ZAVImageHandlerInterface* handler, GLuint srcTexture, float intensity) {
    draw(*m_plain, handler, srcTexture, nullptr, intensity);
}

bool ZAVFusedPixelPass::renderFromDrawer(ZAVImageHandlerInterface* handler, TextureDrawer* drawer,
                                         const std::vector<GLuint>& textures, float intensity) {
    if (!drawer) return false;
    if (m_drawer != drawer || m_drawerProgram != drawer->programID()) {
        m_drawer = drawer;
        m_drawerProgram = drawer->programID();
        m_fromDrawer = build(drawer);
        m_drawerRefused = !m_fromDrawer;
    }
    if (m_drawerRefused) return false;
    draw(*m_fromDrawer, handler, 0, &textures, intensity);
    return true;
}

bool ZAVFusedPixelPass::renderCodedPairs(ZAVImageHandlerInterface* handler, const CodedPairs& pairs, float intensity) {
    if (m_pairsRefused) return false;
    if (!m_pairs) {
        std::string fragment;
        auto p = std::make_unique<Program>();
        const GLuint id = p->program.programID();
        glBindAttribLocation(id, 0, "vPosition");
        if (!composePairTexts(m_steps, fragment) || !p->program.initShaders(zavDefaultVertexShader, fragment.c_str())) {
            ZAV_LOG_INFO("ZAVFusedPixelPass: the steps are not drawn in pairs");
            m_pairsRefused = true;
            return false;
        }
        p->fragment = fragment;
        glUseProgram(id);
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &p->units);
        for (size_t i = 0; i < m_steps.size(); ++i) {
            if (!p->collect(m_steps[i]->programID(), stepPrefix(i), m_steps[i]) || p->nextUnit >= p->units) {
                m_pairsRefused = true;
                return false;
            }
        }
        // The luma pairs on unit 0 (no source texture here), the chroma on a unit of its own.
        glUseProgram(id);
        glUniform1i(glGetUniformLocation(id, "zavLumaPairs"), 0);
        glUniform1i(glGetUniformLocation(id, "zavChroma"), p->nextUnit);
        const char* names[8] = {"zavLookIntensity", "zavToRGB", "zavFromOffset", "zavCodeY",
                                "zavCodeCb",        "zavCodeCr", "zavFrameSize", nullptr};
        for (int i = 0; names[i]; ++i) m_pairLocations[i] = glGetUniformLocation(id, names[i]);
        m_pairLocations[7] = p->nextUnit;
        m_pairs = std::move(p);
    }
    Program& p = *m_pairs;
    for (ZAVImageFilterInterface* step : m_steps) {
        if (!step->uniformParameters()) continue;
        glUseProgram(step->programID());
        step->uniformParameters()->assignUniforms(handler, step->programID());
    }
    readValues(p);
    glUseProgram(p.program.programID());
    zavEnableQuadAttribute();
    sendValues(p, nullptr);
    glUniform1f(m_pairLocations[0], intensity);
    glUniformMatrix3fv(m_pairLocations[1], 1, GL_FALSE, pairs.toRGB);
    glUniform3fv(m_pairLocations[2], 1, pairs.fromOffset);
    for (int row = 0; row < 3; ++row) glUniform4fv(m_pairLocations[3 + row], 1, pairs.coding[row]);
    glUniform2f(m_pairLocations[6], GLfloat(pairs.width), GLfloat(pairs.height));
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(m_pairLocations[7]));
    glBindTexture(GL_TEXTURE_2D, pairs.chroma);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, pairs.lumaPairs);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    return true;
}

}  // namespace ZAV
