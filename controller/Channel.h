// Control channels: named values from 0 to 1 that observers watch. A value
// set with `mark` is delivered to the observers at the source's next
// Trigger, at most once per tick, with its latest value.
#pragma once

#include <string>

#include "engine/ControlAccess.h"
#include "foundation/Observer.h"

class Channel : public Observable, public I_ControlChannel {
public:
    Channel() = default;
    explicit Channel(const char* name) : name_(name ? name : "unnamed") {}
    ~Channel() override = default;
    virtual const char* GetName() const { return name_.c_str(); }
    virtual void SetName(const char* name) { name_ = name ? name : ""; }
    float GetValue() override { return value_; }
    virtual void SetValue(float value, bool mark);
    virtual void Trigger() { NotifyObservers(); }

protected:
    std::string name_ = "unnamed";
    float value_ = 0.0f;
};

// A channel embedded in a skinned control of the main window.
class UIControlChannel : public Channel {};
