#pragma once
// Limits on JSON taken from outside (host script lines, manifests, view
// properties): nesting is refused past a small depth before it is parsed, so
// that nothing that later walks the value (printing, logging) runs out of
// stack; long values are cut when they are quoted in a message.

#include <string>

#include "platform/json/zavJson.h"

namespace platform {

// Deepest nesting of arrays and objects accepted.
constexpr int kMaxJsonDepth = 64;

// The deepest nesting of [ and { in text (outside strings), counting no further
// than limit + 1.
int jsonNestingDepth(const std::string& text, int limit = kMaxJsonDepth);

// Parses text as JSON; false with a reason for malformed text or nesting deeper
// than kMaxJsonDepth.
bool parseJsonLimited(const std::string& text, Json& out, std::string* reason);

// Text cut to at most maxBytes (on a character boundary), with "…" when cut.
std::string cutForMessage(const std::string& text, size_t maxBytes = 300);

}  // namespace platform
