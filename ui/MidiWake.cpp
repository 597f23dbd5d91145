#include "ui/MidiWake.h"

#include <wx/event.h>

#include "controller/midi/Midi.h"

namespace {
// One for the program: MidiDevice's wake handler is a plain function.
sem_t semaphore;
} // namespace

MidiWake::MidiWake(wxEvtHandler& target, std::function<void()> onWake)
    : target_(target), onWake_(std::move(onWake)) {
    sem_init(&semaphore, 0, 0);
    thread_ = std::thread(&MidiWake::run, this);
    MidiDevice::SetWakeHandler(&MidiWake::wake);
}

MidiWake::~MidiWake() {
    MidiDevice::SetWakeHandler(nullptr);
    stopping_ = true;
    sem_post(&semaphore);
    thread_.join();
    sem_destroy(&semaphore);
}

void MidiWake::wake() {
    // Safe on a real-time thread: no lock, no allocation.
    sem_post(&semaphore);
}

void MidiWake::run() {
    while (true) {
        while (sem_wait(&semaphore) != 0) {
        }
        if (stopping_) {
            return;
        }
        // A burst of messages (a knob turned) is one call: the call reads
        // everything that came in up to then.
        if (!queued_.exchange(true)) {
            target_.CallAfter([this] {
                queued_ = false;
                onWake_();
            });
        }
    }
}
