#include <cstdarg>
#include <cstdio>

#include "foundation/Platform.h"

namespace {
void emit(bool user, const char* fmt, va_list args) {
    Trace* trace = Trace::instance_;
    if (!trace) {
        return;
    }
    char buffer[Trace::kBufferSize];
    // Bounded: an over-long message is cut, never overruns the buffer.
    vsnprintf(buffer, sizeof buffer, fmt, args);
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
