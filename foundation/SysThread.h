// Worker-thread abstraction of the engine and of long commands. Stopping is
// cooperative: the owner requests termination and polls IsFinished().
#pragma once

#include <atomic>
#include <functional>

class SysThread {
public:
    virtual ~SysThread() = default;

    // Starts Execute() on a new thread through the installed executer.
    bool Start();

    void RequestTermination() { terminate_ = true; }
    bool IsFinished() const { return finished_; }

    // Run by the platform thread: clears the finished flag, runs Execute() inside a
    // catch-all, runs beforeFinish and sets the finished flag.
    void ThreadMain(const std::function<void()>& beforeFinish = {});

protected:
    virtual bool Execute() = 0;
    bool shouldTerminate() const { return terminate_; }

private:
    // Single flags written by one side and polled by the other; atomics keep
    // the polling well-defined without adding a lock.
    std::atomic<bool> finished_{false};
    std::atomic<bool> terminate_{false};
};
