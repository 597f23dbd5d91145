// A MIDI message wakes the window thread at once instead of waiting up to a
// whole tick: the MIDI thread (a real-time one on JACK) only posts a
// semaphore; a small thread of ours waits on it and queues one call on the
// window's event queue, never more than one waiting at a time.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <functional>
#include <thread>

class wxEvtHandler;

class MidiWake {
public:
    // onWake runs on the window thread, through target's event queue.
    MidiWake(wxEvtHandler& target, std::function<void()> onWake);
    // Stops taking wakes and waits for the thread; a call already queued is
    // dropped with the target.
    ~MidiWake();
    MidiWake(const MidiWake&) = delete;
    MidiWake& operator=(const MidiWake&) = delete;

private:
    static void wake();
    void run();

    wxEvtHandler& target_;
    std::function<void()> onWake_;
    std::atomic<bool> queued_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
