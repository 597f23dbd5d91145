/*
 * Mirrors one channel into an engine variable and back. Channel notifications set the value with
 * updating_ raised, so onChange does not write it back to the channel. Changes made on the window
 * thread go to the channel at once; those from other threads only raise unsent_ for the tick end's
 * SendUnsent. The speed variable snaps readings between 0.7 and 0.8 to 0.75; the jog variable
 * turns a circular channel's moves into a target and eases toward it on each Trigger.
 */
#include "controller/ControlVariables.h"

#include <cmath>

#include "controller/midi/Midi.h"
#include "foundation/TimeService.h"

ControlVariable::ControlVariable(const char* name, int id, Channel* channel)
    : Variable(name, id, 0.0f) {
    if (channel) {
        Attach(*channel);
        // updating_ keeps the initial read from being written back to the channel it came from.
        updating_ = true;
        SetFloat(channel->GetValue());
        updating_ = false;
    }
}

ControlVariable::~ControlVariable() {
    Detach();
}

void ControlVariable::Attach(Channel& channel) {
    // Detaching first means a variable never observes two channels.
    Detach();
    channel_ = &channel;
    channel.AddObserver(*this);
}

void ControlVariable::Detach() {
    if (channel_) {
        channel_->RemoveObserver(*this);
        channel_ = nullptr;
    }
}

void ControlVariable::ObserverUpdate(Observable& subject, ObservableData*) {
    updating_ = true;
    SetFloat(static_cast<Channel&>(subject).GetValue());
    updating_ = false;
}

void ControlVariable::onChange() {
    if (!channel_) {
        return;
    }
    if (!ChannelThread::IsCurrent()) {
        // Only the flag is set, since channels are written on the window thread alone; release
        // pairs with SendUnsent's acquire exchange.
        unsent_.store(true, std::memory_order_release);
        return;
    }
    if (!updating_) {
        channel_->SetValue(GetFloat(), false);
    }
}

void ControlVariable::SendUnsent() {
    // The value now, not the one that was set: a control moved since then
    // has already written both.
    if (unsent_.exchange(false, std::memory_order_acquire) && channel_) {
        channel_->SetValue(GetFloat(), false);
    }
}

void SpeedControlVariable::ObserverUpdate(Observable& subject, ObservableData*) {
    float v = static_cast<Channel&>(subject).GetValue();
    if (v > 0.7f && v < 0.8f) {
        v = 0.75f;
    }
    updating_ = true;
    SetFloat(v);
    updating_ = false;
}

JogVariable::JogVariable(const char* name, int id, Channel* channel)
    : ControlVariable(name, id, channel) {
    if (auto* midi = dynamic_cast<MidiChannel*>(channel)) {
        midi->SetRange(4096);
    }
}

void JogVariable::ObserverUpdate(Observable& subject, ObservableData*) {
    const float c = static_cast<Channel&>(subject).GetValue();
    // A negative last_ means no reading yet: the first one only sets the reference.
    if (last_ < 0.0f) {
        last_ = c;
        return;
    }
    float d = c - last_;
    if (std::fabs(d) > 0.5f) {
        // The circular channel wrapped round.
        d = d > 0.0f ? -(1.0f - d) : d + 1.0f;
        d = std::fabs(d) > 1.0f ? 0.0f : d * 16.0f;
    } else {
        d *= 16.0f;
    }
    target_ += d;
    last_ = c;
}

void JogVariable::Trigger() {
    Trigger(TimeService::Instance()->GetTime());
}

void JogVariable::Trigger(double now) {
    // The first tick only records the time.
    if (lastTick_ > 0.0) {
        // A late tick (a stalled window) closes the gap at most: beyond that
        // the wheel would overshoot and swing.
        double step = 15.0 * (now - lastTick_);
        step = step > 1.0 ? 1.0 : step;
        current_ += static_cast<float>((target_ - current_) * step);
        updating_ = true;
        SetFloat(current_);
        updating_ = false;
    }
    lastTick_ = now;
}
