// Frames per second of a piece of work, averaged over windows of about one
// second. The average says how many frames the measured work alone would
// allow: only the time between TickStart and TickStop counts.
#pragma once

#include <atomic>
#include <cstdint>

class FPSCounter {
public:
    FPSCounter() { Reset(); }
    FPSCounter(const FPSCounter&) = delete;
    FPSCounter& operator=(const FPSCounter&) = delete;

    void Reset();
    void TickStart();
    void TickStop();
    // Any thread: the window reads what the engine thread measures.
    float GetAverageValue() const { return average_.load(std::memory_order_relaxed); }

    // The clock (milliseconds, SysTime by default); tests put a fake one
    // here. Null restores the default.
    using Clock = int64_t (*)();
    static void SetClock(Clock clock) { clock_ = clock; }

private:
    static int64_t now();

    std::atomic<float> average_{0.0f};
    int ticks_ = 0;
    int64_t accumulated_ = 0;
    int64_t lastStart_ = 0;
    int64_t windowStart_ = 0;

    static Clock clock_;
};
