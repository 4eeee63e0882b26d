// Reading GLSL ES texts at file scope: the top-level pieces of a shader with the names each declares.

#include "source/common/zavShaderText.h"

#include <cctype>
#include <cstring>
#include <functional>

namespace ZAV {

namespace {

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A token is an identifier or keyword, a number with its suffix and exponent, or a single
// punctuation character, so "==" comes as two "=" tokens.
struct Token {
    enum class Kind { Ident, Number, Punct } kind;
    std::string text;
};

// Walks a text token by token, passing over white space, comments and directive
// lines (a '#' first on its line, with its continuation lines).
class Scanner {
public:
    // Only a reference to the text is kept, so the text must outlive the scanner.
    explicit Scanner(const std::string& text) : m_text(text) {}

    size_t pos() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_text.size(); }

    // Skips white space and comments; true when a directive starts here.
    bool skipBlank() {
        for (;;) {
            if (atEnd()) return false;
            const char c = m_text[m_pos];
            if (c == '\n') {
                // A newline marks the start of a line, and spaces and comments after it keep the
                // mark, so "  #define" still counts as a directive.
                m_lineStart = true;
                ++m_pos;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '/') {
                while (!atEnd() && m_text[m_pos] != '\n') ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '*') {
                const size_t end = m_text.find("*/", m_pos + 2);
                // An unclosed block comment runs to the end of the text.
                m_pos = end == std::string::npos ? m_text.size() : end + 2;
            } else {
                // Nothing is consumed here. A '#' after other tokens on its line comes back from
                // next as punctuation, and a directive is left for readDirective.
                return c == '#' && m_lineStart;
            }
        }
    }

    // The directive line starting here (without its newline), continuation lines included.
    std::string readDirective() {
        const size_t start = m_pos;
        while (!atEnd() && m_text[m_pos] != '\n') {
            // A backslash right before a newline joins the next line, so a define whose line ends
            // in a backslash takes the following line too. The final newline is left for
            // skipBlank, which then marks the next line start.
            if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\n') ++m_pos;
            ++m_pos;
        }
        return m_text.substr(start, m_pos - start);
    }

    // The next token; call after skipBlank returned false and not at the end.
    Token next() {
        // Any token clears the line-start mark, so a later '#' on the same line is not a
        // directive.
        m_lineStart = false;
        const size_t start = m_pos;
        const char c = m_text[m_pos];
        if (isIdentStart(c)) {
            while (!atEnd() && isIdentChar(m_text[m_pos])) ++m_pos;
            return {Token::Kind::Ident, m_text.substr(start, m_pos - start)};
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && m_pos + 1 < m_text.size() &&
                                                            std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1])))) {
            while (!atEnd()) {
                const char d = m_text[m_pos];
                // A sign is accepted only right after e or E, so "1.5e-3" is one token while
                // "1.5-3" splits at the minus. The previous character is read only for a sign,
                // which cannot be the first character, since that is a digit or a dot.
                const bool exponentSign = (d == '+' || d == '-') && (m_text[m_pos - 1] == 'e' || m_text[m_pos - 1] == 'E');
                if (!isIdentChar(d) && d != '.' && !exponentSign) break;
                ++m_pos;
            }
            return {Token::Kind::Number, m_text.substr(start, m_pos - start)};
        }
        ++m_pos;
        return {Token::Kind::Punct, std::string(1, c)};
    }

private:
    const std::string& m_text;
    size_t m_pos = 0;
    bool m_lineStart = true;
};

// "in" counts as a qualifier, but unlike the first four it is never recorded as storage.
bool isQualifier(const std::string& word) {
    static const char* const kWords[] = {"uniform", "varying", "attribute", "const", "invariant",
                                         "highp",   "mediump", "lowp",      "in"};
    for (const char* w : kWords)
        if (word == w) return true;
    return false;
}

// Stores the reason when one is asked for and returns false, so callers can end with return
// fail(...).
bool fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

// Names and kind of one top-level statement, from its tokens.
bool classify(const std::vector<Token>& tokens, bool endsWithBody, ZAVShaderPiece& piece, std::string* reason) {
    if (tokens.empty()) return fail(reason, "an empty statement");
    // Structs get their own reason here, before the block test would reject them as blocks that
    // are not functions.
    if (tokens[0].kind == Token::Kind::Ident && tokens[0].text == "struct") return fail(reason, "a struct");
    if (tokens[0].kind == Token::Kind::Ident && tokens[0].text == "precision") {
        piece.kind = ZAVShaderPiece::Kind::Precision;
        return true;
    }
    // These hold the first "(" and the first "=", with tokens.size() meaning none was found.
    size_t paren = tokens.size(), equals = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Token::Kind::Punct) continue;
        if (tokens[i].text == "(" && paren == tokens.size()) paren = i;
        if (tokens[i].text == "=" && equals == tokens.size()) equals = i;
    }
    // A parenthesis before any "=" marks a function. "vec4 f(vec2 p);" is a prototype named f,
    // while "float a = f(1.0);" has its "=" first and stays a declaration.
    if (endsWithBody || (paren < tokens.size() && paren < equals)) {
        // A function definition or prototype: the name stands before the parameter list.
        if (paren == 0 || paren == tokens.size() || tokens[paren - 1].kind != Token::Kind::Ident)
            return fail(reason, "a block that is not a function");
        piece.kind = ZAVShaderPiece::Kind::Function;
        piece.names.push_back(tokens[paren - 1].text);
        return true;
    }
    piece.kind = ZAVShaderPiece::Kind::Declaration;
    size_t i = 0;
    // Leading qualifiers are passed over, and the last of uniform, varying, attribute or const
    // becomes the storage.
    for (; i < tokens.size() && tokens[i].kind == Token::Kind::Ident && isQualifier(tokens[i].text); ++i) {
        const std::string& q = tokens[i].text;
        if (q == "uniform" || q == "varying" || q == "attribute" || q == "const") piece.storage = q;
    }
    if (i >= tokens.size()) return fail(reason, "a declaration without a type");
    // Exactly one token is taken as the type, so the next identifier is the first name.
    ++i;  // the type
    int depth = 0;
    bool expectName = true;
    // A name is the first identifier at depth 0 after the type or after a top-level comma. "float
    // x = max(a, b), y;" gives x and y: max, a and b come before the next top-level comma, and the
    // comma inside the call is at depth 1.
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Token::Kind::Punct) {
            if (t.text == "(" || t.text == "[") ++depth;
            if (t.text == ")" || t.text == "]") --depth;
            if (t.text == "," && depth == 0) expectName = true;
            continue;
        }
        if (expectName && depth == 0 && t.kind == Token::Kind::Ident) {
            piece.names.push_back(t.text);
            expectName = false;
        }
    }
    return true;
}

}  // namespace

bool zavReadShaderPieces(const std::string& text, std::vector<ZAVShaderPiece>& pieces, std::string* reason) {
    // The list is cleared first, so on failure it holds the pieces read before the failing one.
    pieces.clear();
    Scanner scanner(text);
    for (;;) {
        if (scanner.skipBlank()) {
            ZAVShaderPiece piece;
            piece.kind = ZAVShaderPiece::Kind::Directive;
            piece.text = scanner.readDirective();
            // "#define NAME..." declares NAME.
            size_t p = 1;
            while (p < piece.text.size() && std::isspace(static_cast<unsigned char>(piece.text[p]))) ++p;
            if (piece.text.compare(p, 6, "define") == 0) {
                p += 6;
                while (p < piece.text.size() && std::isspace(static_cast<unsigned char>(piece.text[p]))) ++p;
                size_t e = p;
                while (e < piece.text.size() && isIdentChar(piece.text[e])) ++e;
                if (e > p) piece.names.push_back(piece.text.substr(p, e - p));
            }
            pieces.push_back(std::move(piece));
            continue;
        }
        if (scanner.atEnd()) return true;
        // A statement's text runs from its first token to its ';' or closing brace, with comments
        // inside included. Comments before it belong to no piece.
        const size_t start = scanner.pos();
        std::vector<Token> tokens;
        int depth = 0;
        bool body = false;
        for (;;) {
            if (scanner.skipBlank()) return fail(reason, "a directive inside a statement");
            if (scanner.atEnd()) return fail(reason, "a statement without its end");
            Token t = scanner.next();
            if (t.kind == Token::Kind::Punct) {
                // Only parentheses and brackets count here: a '{' at depth 0 starts a body, and
                // any '}' before that is out of place.
                if (t.text == "(" || t.text == "[") ++depth;
                if (t.text == ")" || t.text == "]") --depth;
                if (depth < 0) return fail(reason, "unbalanced parentheses");
                // The ';' or '{' that ends the statement is not kept among the tokens.
                if (depth == 0 && t.text == ";") break;
                if (depth == 0 && t.text == "{") {
                    body = true;
                    break;
                }
                if (t.text == "}") return fail(reason, "an unbalanced brace");
            }
            tokens.push_back(std::move(t));
        }
        if (body) {
            // The body up to its matching brace; directives inside it go with it.
            int braces = 1;
            while (braces > 0) {
                if (scanner.skipBlank()) {
                    scanner.readDirective();
                    continue;
                }
                if (scanner.atEnd()) return fail(reason, "a function without its closing brace");
                const Token t = scanner.next();
                if (t.kind == Token::Kind::Punct && t.text == "{") ++braces;
                if (t.kind == Token::Kind::Punct && t.text == "}") --braces;
            }
        }
        ZAVShaderPiece piece;
        piece.text = text.substr(start, scanner.pos() - start);
        if (!classify(tokens, body, piece, reason)) return false;
        pieces.push_back(std::move(piece));
    }
}

namespace {

// The text with the identifier tokens that replacement names (given the token before
// them, outside directives and comments) replaced; it returns null for a token that stays.
std::string replaceIdentifiers(const std::string& text,
                               const std::function<const char*(const Token& before, const Token& token)>& replacement) {
    std::string out;
    out.reserve(text.size());
    Scanner scanner(text);
    size_t copied = 0;
    // The start is an empty punctuation token, so the first identifier has nothing before it to
    // match.
    Token before{Token::Kind::Punct, ""};
    for (;;) {
        if (scanner.skipBlank()) {
            scanner.readDirective();
            continue;
        }
        if (scanner.atEnd()) break;
        const size_t start = scanner.pos();
        Token t = scanner.next();
        // Unreplaced text is copied in spans, so spacing, comments and directives come out as
        // written; copied marks where the last span ended.
        if (t.kind == Token::Kind::Ident)
            if (const char* to = replacement(before, t)) {
                out.append(text, copied, start - copied);
                out += to;
                copied = scanner.pos();
            }
        before = std::move(t);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

std::string zavReplaceIdentifier(const std::string& text, const std::string& from, const std::string& to) {
    // Only whole tokens match: renaming "a" leaves "ab" and comments alone, but a swizzle or field
    // ".a" is an identifier token and is renamed too.
    return replaceIdentifiers(text, [&](const Token&, const Token& t) { return t.text == from ? to.c_str() : nullptr; });
}

std::string zavShaderTextAtFullPrecision(const std::string& text) {
    return replaceIdentifiers(text, [](const Token& before, const Token& t) -> const char* {
        // Only the word right after "precision" changes. "precision mediump float;" becomes
        // "precision highp float;" even between "#ifdef GL_ES" lines, since only the '#' lines are
        // directives, while "mediump vec4 c;" stays.
        const bool statement = before.kind == Token::Kind::Ident && before.text == "precision";
        return statement && (t.text == "mediump" || t.text == "lowp") ? "highp" : nullptr;
    });
}

bool zavHasIdentifier(const std::string& text, const std::string& name) {
    Scanner scanner(text);
    for (;;) {
        // Directive lines are skipped too, so a name used only in a #define is not found.
        if (scanner.skipBlank()) {
            scanner.readDirective();
            continue;
        }
        if (scanner.atEnd()) return false;
        const Token t = scanner.next();
        if (t.kind == Token::Kind::Ident && t.text == name) return true;
    }
}

bool zavLooksLikeSwizzle(const std::string& name) {
    if (name.empty() || name.size() > 4) return false;
    // The name must be one to four letters, all from one set: "rgb" and "xxxx" qualify, but "xg"
    // mixes sets and does not.
    for (const char* set : {"xyzw", "rgba", "stpq"})
        if (name.find_first_not_of(set) == std::string::npos) return true;
    return false;
}

}  // namespace ZAV
