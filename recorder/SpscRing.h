// A ring of fixed capacity between one producer thread and one consumer
// thread: no lock, no allocation after construction. Used where a real-time
// thread (the engine's frame loop, the sound callback) hands data over.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

template <typename T> class SpscRing {
public:
    explicit SpscRing(size_t capacity) : items_(capacity + 1) {}

    size_t Capacity() const { return items_.size() - 1; }

    // Producer. False when full.
    bool Push(const T& item) {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t next = (head + 1) % items_.size();
        if (next == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        items_[head] = item;
        head_.store(next, std::memory_order_release);
        return true;
    }
    // Producer: all `count` items or none.
    bool PushMany(const T* items, size_t count) {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        const size_t n = items_.size();
        const size_t used = (head + n - tail) % n;
        if (count > n - 1 - used) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            items_[(head + i) % n] = items[i];
        }
        head_.store((head + count) % n, std::memory_order_release);
        return true;
    }

    // Consumer. False when empty.
    bool Pop(T& item) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) {
            return false;
        }
        item = items_[tail];
        tail_.store((tail + 1) % items_.size(), std::memory_order_release);
        return true;
    }
    // Consumer: up to `count` items; how many were taken.
    size_t PopMany(T* items, size_t count) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        const size_t n = items_.size();
        size_t available = (head + n - tail) % n;
        if (count > available) {
            count = available;
        }
        for (size_t i = 0; i < count; ++i) {
            items[i] = items_[(tail + i) % n];
        }
        tail_.store((tail + count) % n, std::memory_order_release);
        return count;
    }
    // Either side: an estimate.
    size_t Size() const {
        const size_t n = items_.size();
        return (head_.load(std::memory_order_acquire) + n - tail_.load(std::memory_order_acquire)) %
               n;
    }

private:
    std::vector<T> items_;
    std::atomic<size_t> head_{0}; // next to write (producer)
    std::atomic<size_t> tail_{0}; // next to read (consumer)
};
