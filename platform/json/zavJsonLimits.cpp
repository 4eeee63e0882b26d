// Limits on JSON taken from outside (host script lines, manifests, view properties): nesting is refused past
// a small depth before it is parsed, so that nothing that later walks the value (printing, logging) runs out
// of stack; long values are cut when they are quoted in a message.

#include "platform/json/zavJsonLimits.h"

namespace platform {

int jsonNestingDepth(const std::string& text, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool parseJsonLimited(const std::string& text, Json& out, std::string* reason) {
    if (jsonNestingDepth(text) > kMaxJsonDepth) {
        if (reason) *reason = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }
    out = Json::parse(text, nullptr, false);
    if (out.is_discarded()) {
        if (reason) *reason = "malformed JSON";
        return false;
    }
    return true;
}

std::string cutForMessage(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Back off continuation bytes so that a UTF-8 character is not split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "…";
}

}  // namespace platform
