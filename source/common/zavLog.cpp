// Engine logging: the error frame and plain log lines, written to one sink.

#include "source/common/zavLog.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace ZAV {

namespace {

std::mutex& sinkMutex() {
    // A function-local static is constructed once, on first call, and that construction is
    // thread-safe in C++11.
    static std::mutex m;
    return m;
}

LogSink& sinkSlot() {
    static LogSink sink;
    return sink;
}

}  // namespace

// Returns the previous sink so the caller can restore it. An empty sink sends output to stderr.
LogSink zavSetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink old = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return old;
}

void zavLogWrite(const std::string& text) {
    // Every write is serialised by this mutex, so texts from different threads never interleave.
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sinkSlot()) {
        sinkSlot()(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

std::string zavFormatV(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measures with a copy because a va_list can be read only once. n excludes the terminator,
    // hence the buffer of n + 1; zero or a format error gives an empty string.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string zavEchoText(const char* text, size_t maxBytes) {
    if (!text) return std::string();
    size_t end = 0;  // only the start is looked at, however long the text
    while (end < maxBytes && text[end] != '\0') ++end;
    if (text[end] == '\0') return std::string(text, end);
    // Back off continuation bytes so that a UTF-8 character is not split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text, end) + "…";
}

std::string zavFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = zavFormatV(fmt, args);
    va_end(args);
    return s;
}

void zavLogErrorFrameV(bool tight, const char* file, int line, const char* fmt, va_list args) {
    std::string text = "\n❌❌❌\n";
    text += zavFormatV(fmt, args);
    // A frame that is not tight leaves a blank line before the closing marker; the file and line
    // follow the frame.
    text += tight ? "\n❌❌❌\n" : "\n\n❌❌❌\n";
    text += zavFormat("%s:%d\n", file, line);
    zavLogWrite(text);
}

void zavLogErrorFrame(bool tight, const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    zavLogErrorFrameV(tight, file, line, fmt, args);
    va_end(args);
}

void zavLogLine(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = zavFormatV(fmt, args);
    va_end(args);
    s += "\n";
    zavLogWrite(s);
}

}  // namespace ZAV
