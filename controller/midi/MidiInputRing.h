// The bytes of a MIDI input as they arrived, handed from the MIDI thread
// (JACK's process thread, or the ALSA reader) to the window thread. One
// writer and one reader, fixed memory: a push takes no lock, allocates
// nothing and never waits, so it is safe on a real-time thread. A packet that
// does not fit is dropped whole and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

class MidiInputRing {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes of storage; a power of two.
    static constexpr size_t kCapacity = 1 << 16;
    // The longest packet kept: a full system-exclusive message and more.
    static constexpr size_t kMaxPacket = 4096;

    // Writer: the packet and when it arrived. False (and counted) when it
    // is empty, too long or does not fit.
    bool Push(const uint8_t* bytes, size_t length, Clock::time_point arrived) {
        if (!bytes || length == 0 || length > kMaxPacket) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        const size_t needed = sizeof(Header) + length;
        if (kCapacity - (head - tail) < needed) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Header h{static_cast<uint32_t>(length), arrived.time_since_epoch().count()};
        copyIn(head, &h, sizeof h);
        copyIn(head + sizeof h, bytes, length);
        head_.store(head + needed, std::memory_order_release);
        return true;
    }

    // Reader: calls f(bytes, length, arrived) for each packet in order and
    // returns how many there were. Packets pushed meanwhile may wait for the
    // next call.
    template <class F> int Drain(F&& f) {
        int count = 0;
        size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        while (tail != head) {
            Header h;
            copyOut(tail, &h, sizeof h);
            copyOut(tail + sizeof h, packet_, h.length);
            tail += sizeof h + h.length;
            // The space goes back before the packet is handled: a handler
            // that takes long must not hold up the writer.
            tail_.store(tail, std::memory_order_release);
            f(static_cast<const uint8_t*>(packet_), static_cast<size_t>(h.length),
              Clock::time_point(Clock::duration(h.arrived)));
            ++count;
        }
        return count;
    }

    // Packets dropped since the last call (any thread).
    int TakeDropped() { return dropped_.exchange(0, std::memory_order_relaxed); }

private:
    struct Header {
        uint32_t length;
        Clock::rep arrived;
    };

    void copyIn(size_t at, const void* from, size_t length) {
        const size_t start = at & (kCapacity - 1);
        const size_t first = length < kCapacity - start ? length : kCapacity - start;
        memcpy(data_ + start, from, first);
        memcpy(data_, static_cast<const uint8_t*>(from) + first, length - first);
    }
    void copyOut(size_t at, void* to, size_t length) const {
        const size_t start = at & (kCapacity - 1);
        const size_t first = length < kCapacity - start ? length : kCapacity - start;
        memcpy(to, data_ + start, first);
        memcpy(static_cast<uint8_t*>(to) + first, data_, length - first);
    }

    alignas(64) std::atomic<size_t> head_{0}; // written by the writer
    alignas(64) std::atomic<size_t> tail_{0}; // written by the reader
    std::atomic<int> dropped_{0};
    uint8_t data_[kCapacity];
    uint8_t packet_[kMaxPacket];
};
