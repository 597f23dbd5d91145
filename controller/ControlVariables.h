// Program values bound to the mapping of the same name: the effect knobs,
// speeds, scratch switches, jog wheels and crossfader the engine reads.
// Window thread writes them (from channel notifications); the engine thread
// reads them every frame without a lock. The engine also sets the effect
// knobs when it plays a cell: that value reaches the channel at the window's
// next tick, since channels and the controls watching them are the window
// thread's.
#pragma once

#include <atomic>

#include "controller/Channel.h"
#include "foundation/Variable.h"

class ControlVariable : public Variable, public Observer {
public:
    // Value 0; with a channel, observes it and takes its value. name is a
    // static text.
    ControlVariable(const char* name, int id, Channel* channel);
    ~ControlVariable() override;

    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // Stops observing the previous channel, observes this one.
    void Attach(Channel& channel);
    void Detach();
    Channel* GetChannel() const { return channel_; }
    // Window thread, each tick: what another thread set goes to the channel.
    void SendUnsent();

protected:
    // A value the program set goes to the channel (without notifying it); a
    // value that came from the channel is not echoed back.
    void onChange() override;
    bool updating_ = false;

private:
    Channel* channel_ = nullptr;
    std::atomic<bool> unsent_{false};
};

// Clip speed: a dead zone around normal speed (0.75).
class SpeedControlVariable : public ControlVariable {
public:
    using ControlVariable::ControlVariable;
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
};

// A jog wheel: an unbounded, smoothed position, 16 units per turn of the
// channel's 0 to 1 range. A MIDI channel gets finer relative steps.
class JogVariable : public ControlVariable {
public:
    JogVariable(const char* name, int id, Channel* channel);
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // Each tick: the position eases toward the wheel's.
    void Trigger();
    // The same with the time given, in seconds.
    void Trigger(double now);
    float GetTarget() const { return target_; }

protected:
    void onChange() override {}

private:
    float last_ = -1.0f;
    float target_ = 0.0f;
    float current_ = 0.0f;
    double lastTick_ = 0.0;
};
