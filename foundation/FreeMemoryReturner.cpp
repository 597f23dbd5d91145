#include "foundation/FreeMemoryReturner.h"

#include "foundation/Platform.h"

FreeMemoryReturner::FreeMemoryReturner(Memory& memory, std::chrono::milliseconds interval,
                                       size_t slack)
    : memory_(memory), interval_(interval), slack_(slack) {
    // Not lowered in priority like other background work: the allocator's
    // lock is held while pages go back, and a thread that loses the cores
    // while it holds it would make the engine's thread wait.
    thread_ = std::thread([this] { run(); });
}

FreeMemoryReturner::~FreeMemoryReturner() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

unsigned long FreeMemoryReturner::Releases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
}

void FreeMemoryReturner::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
        lock.unlock();
        const size_t held = memory_.HeldFree();
        if (held >= slack_) {
            const auto start = std::chrono::steady_clock::now();
            memory_.ReleaseFree();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            // Only when it held other threads' allocations up for a good
            // part of a frame (it takes 5 to 7 ms with 50 MB free).
            if (ms >= 20.0) {
                Trace::UserLog("Returned the free memory (%zu MB held) in %.1f ms", held >> 20, ms);
            }
        }
        lock.lock();
        if (held >= slack_) {
            ++releases_;
        }
    }
}
