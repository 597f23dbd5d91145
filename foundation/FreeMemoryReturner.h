// A show frees memory all night long (movie frames, decoders, textures of
// clips that stopped); the allocator keeps the freed pages between the
// blocks still in use. This hands them back to the system now and then, so
// the program's resident memory stays what it uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

class Memory;

class FreeMemoryReturner {
public:
    // Every interval, if the allocator holds at least slack bytes free,
    // memory.ReleaseFree() runs on a thread of its own.
    FreeMemoryReturner(Memory& memory, std::chrono::milliseconds interval, size_t slack);
    ~FreeMemoryReturner();
    FreeMemoryReturner(const FreeMemoryReturner&) = delete;
    FreeMemoryReturner& operator=(const FreeMemoryReturner&) = delete;

    // How many times it has handed memory back.
    unsigned long Releases() const;

private:
    void run();

    Memory& memory_;
    const std::chrono::milliseconds interval_;
    const size_t slack_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    unsigned long releases_ = 0;
    std::thread thread_;
};
