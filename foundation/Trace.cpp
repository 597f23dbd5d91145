/*
 * Formats log messages into a fixed buffer and hands them to the installed trace service. User-log
 * lines also go to the calling thread's innermost live Collector.
 */
#include <cstdarg>
#include <cstdio>

#include "foundation/Platform.h"

namespace {
// The innermost live Collector on this thread; each Collector links to the one it replaced.
thread_local Trace::Collector* collector = nullptr;

void emit(bool user, const char* fmt, va_list args) {
    Trace* trace = Trace::instance_;
    // Without a trace service, only user-log lines with a collector present are formatted at all.
    if (!trace && !(user && collector)) {
        return;
    }
    char buffer[Trace::kBufferSize];
    // Bounded: an over-long message is cut, never overruns the buffer.
    vsnprintf(buffer, sizeof buffer, fmt, args);
    if (user && collector) {
        collector->lines.emplace_back(buffer);
    }
    if (!trace) {
        return;
    }
    if (user) {
        trace->AddUserLogBuffer(buffer);
    } else {
        trace->AddDebugBuffer(buffer);
    }
}
} // namespace

void Trace::UserLog(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emit(true, fmt, args);
    va_end(args);
}

void Trace::Dump(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emit(false, fmt, args);
    va_end(args);
}

Trace::Collector::Collector() : previous_(collector) {
    collector = this;
}

// Restores the outer collector and copies this one's lines into it, so an outer collector sees
// everything logged while nested ones lived.
Trace::Collector::~Collector() {
    collector = previous_;
    if (previous_) {
        previous_->lines.insert(previous_->lines.end(), lines.begin(), lines.end());
    }
}

std::string Trace::Collector::Text() const {
    std::string text;
    for (const std::string& l : lines) {
        text += (text.empty() ? "" : "\n") + l;
    }
    return text;
}
