/*
 * Times only the stretches between TickStart and TickStop, on the test clock when one is set, and
 * turns each window longer than one second into frames per measured second.
 */
#include "engine/FPSCounter.h"

#include "foundation/Platform.h"

FPSCounter::Clock FPSCounter::clock_ = nullptr;

int64_t FPSCounter::now() {
    if (clock_) {
        return clock_();
    }
    return SysTime::instance_ ? SysTime::instance_->GetMilliSecs() : 0;
}

void FPSCounter::Reset() {
    average_ = 0.0f;
    ticks_ = 0;
    accumulated_ = 0;
    lastStart_ = windowStart_ = now();
}

void FPSCounter::TickStart() {
    lastStart_ = now();
    ++ticks_;
}

void FPSCounter::TickStop() {
    const int64_t t = now();
    accumulated_ += t - lastStart_;
    if (t - windowStart_ > 1000) {
        // For example, 50 ticks that measured 400 ms in all give 50 / 400 × 1000 = 125.
        average_ = accumulated_ > 0 ? (float)ticks_ / (float)accumulated_ * 1000.0f : 0.0f;
        ticks_ = 0;
        accumulated_ = 0;
        windowStart_ = t;
    }
}
