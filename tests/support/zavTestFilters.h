/*
 * Test filters built on the project's filter interface. FormulaFilter compiles a fragment shader
 * that replaces each sample's RGB with a GLSL expression of c.rgb and keeps its alpha.
 * WrapperFilter holds inner filters and deletes them when it is destroyed, unless
 * innerFilters(true) has handed them over first. Both can raise a caller's counter when destroyed,
 * so a test can count how many filters were freed. makeFormula and makeInvert build FormulaFilters
 * through createFilter.
 */
#pragma once
// Small filters for tests: each applies a simple per-pixel formula to RGB.

#include <string>

#include "source/common/zavImageFilter.h"
#include "source/common/zavShaderFunctions.h"

namespace zavtest {

// gl_FragColor = vec4(<expression of c.rgb>, c.a), with c the source sample.
class FormulaFilter : public ZAV::ZAVImageFilterInterface {
public:
    // When `destroyed` is not null it must outlive the filter, because it is incremented once when
    // the filter is destroyed.
    explicit FormulaFilter(std::string rgbExpression, int* destroyed = nullptr)
        : m_expression(std::move(rgbExpression)), m_destroyed(destroyed) {}
    ~FormulaFilter() override {
        if (m_destroyed) ++*m_destroyed;
    }
    bool init() override {
        // The expression is pasted as text into vec4(..., c.a), so it must be a vec3 expression of
        // c; "1.0 - c.rgb" turns (0.2, 0.5, 1.0) into (0.8, 0.5, 0.0).
        const std::string fragment =
            "precision highp float; varying vec2 textureCoordinate; uniform sampler2D inputImageTexture; "
            "void main() { vec4 c = texture2D(inputImageTexture, textureCoordinate); gl_FragColor = vec4(" +
            m_expression + ", c.a); }";
        // Returns false when the shader built from the expression does not compile or link, for
        // instance when the expression is not a valid vec3.
        return initShaders(ZAV::zavDefaultVertexShader, fragment.c_str());
    }

private:
    std::string m_expression;
    int* m_destroyed;
};

inline FormulaFilter* makeFormula(const std::string& expression, int* destroyed = nullptr) {
    return ZAV::ZAVImageFilterInterface::createFilter<FormulaFilter>(expression, destroyed);
}
inline FormulaFilter* makeInvert(int* destroyed = nullptr) { return makeFormula("1.0 - c.rgb", destroyed); }

// A wrapper holding inner filters, as the unpacking effect filter does.
class WrapperFilter : public ZAV::ZAVImageFilterInterfaceAbstract {
public:
    explicit WrapperFilter(std::vector<ZAV::ZAVImageFilterInterfaceAbstract*> inner, int* destroyed = nullptr)
        : m_inner(std::move(inner)), m_destroyed(destroyed) {}
    ~WrapperFilter() override {
        for (auto* f : m_inner) delete f;
        if (m_destroyed) ++*m_destroyed;
    }
    // Draws nothing itself; the work is left to its inner filters.
    void renderToTarget(ZAV::ZAVImageHandlerInterface*, GLuint, GLuint) override {}
    bool isWrapper() override { return true; }
    // With giveUp the wrapper forgets its filters, so the caller owns them and the destructor no
    // longer deletes them; without it both hold the same pointers and the wrapper still deletes
    // them.
    std::vector<ZAV::ZAVImageFilterInterfaceAbstract*> innerFilters(bool giveUp) override {
        auto copy = m_inner;
        if (giveUp) m_inner.clear();
        return copy;
    }

private:
    std::vector<ZAV::ZAVImageFilterInterfaceAbstract*> m_inner;
    int* m_destroyed;
};

}  // namespace zavtest
