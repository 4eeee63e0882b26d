#pragma once
// Reading GLSL ES texts at file scope: the top-level pieces of a shader (directives,
// declarations, function definitions) with the names each declares. The fused look
// passes use it to turn a filter's own fragment text into a function of a larger
// shader, with every name it declares prefixed.

#include <string>
#include <vector>

namespace ZAV {

struct ZAVShaderPiece {
    enum class Kind { Directive, Precision, Declaration, Function };
    Kind kind = Kind::Declaration;
    std::string text;                // the piece as written (a directive without its newline)
    std::vector<std::string> names;  // what it declares: variables, a function, or a macro
    std::string storage;             // "uniform", "varying", "attribute", "const" or empty
};

// The top-level pieces of the text in order; false (with the reason) for what the reader
// does not take: structs, interface blocks, unbalanced braces or parentheses.
bool zavReadShaderPieces(const std::string& text, std::vector<ZAVShaderPiece>& pieces, std::string* reason = nullptr);

// The identifier tokens of the text replaced: every token equal to from becomes to
// (comments and directives are left as they are).
std::string zavReplaceIdentifier(const std::string& text, const std::string& from, const std::string& to);

// The text with its default precision statements raised to highp. Qualifiers on
// declarations stay: a mediump variable that stands for gl_FragColor keeps rounding
// as gl_FragColor does.
std::string zavShaderTextAtFullPrecision(const std::string& text);

// Whether the text has the identifier as a token outside comments.
bool zavHasIdentifier(const std::string& text, const std::string& name);

// Whether a name could be read as a vector swizzle (x, rgb, stpq...): such a name cannot
// be renamed by a macro without renaming the swizzles too.
bool zavLooksLikeSwizzle(const std::string& name);

}  // namespace ZAV
