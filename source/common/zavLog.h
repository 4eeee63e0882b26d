#pragma once
// Engine logging: the error frame and plain log lines, written to one sink.
//
// An error message is written between two banner lines, then a line with the
// source file and line:
//   "\n❌❌❌\n" message "\n" ["\n"] "❌❌❌\n" "file:line\n"
// Most messages leave an empty line before the closing banner; "tight" ones do not.

#include <cstdarg>
#include <functional>
#include <string>

namespace ZAV {

using LogSink = std::function<void(const std::string&)>;

// Replaces the sink; an empty function restores the default (standard error).
// Returns the previous sink so that callers can restore it.
LogSink zavSetLogSink(LogSink sink);

// Writes text to the current sink as it is.
void zavLogWrite(const std::string& text);

// Error frame: tight == true leaves out the empty line before the closing banner.
void zavLogErrorFrame(bool tight, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void zavLogErrorFrameV(bool tight, const char* file, int line, const char* fmt, va_list args);

// A plain log line (a newline is appended).
void zavLogLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string zavFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string zavFormatV(const char* fmt, va_list args);

// Outside text (the rest of a rule, say) as quoted in a message: at most
// maxBytes of it, cut on a character boundary and marked with "…" when cut.
// Null gives "".
std::string zavEchoText(const char* text, size_t maxBytes = 256);

constexpr const char* zavBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

}  // namespace ZAV

#define ZAV_LOG_ERROR(...) ::ZAV::zavLogErrorFrame(false, ::ZAV::zavBaseName(__FILE__), __LINE__, __VA_ARGS__)
#define ZAV_LOG_ERROR_TIGHT(...) ::ZAV::zavLogErrorFrame(true, ::ZAV::zavBaseName(__FILE__), __LINE__, __VA_ARGS__)
// Quotes outside text in a message, cut to a few hundred bytes.
#define ZAV_ECHO(text) ::ZAV::zavEchoText(text).c_str()
#define ZAV_LOG_INFO(...) ::ZAV::zavLogLine(__VA_ARGS__)
