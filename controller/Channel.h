// Channels: the system's unit of live control. A channel is a named value,
// 0 to 1 by convention (a switch is on above 0.5), that observers watch.
// Sources (MIDI inputs, the window's controls, the audio analysis) own their
// channels; the controller service finds a channel by its address
// "class:device:channel".
//
// Threads: values are written and observers notified on the window thread
// only (the controller service's tick). The engine thread reads values
// through I_ControlChannel::GetValue without a lock (thread safe,
// non-blocking).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "engine/ControlAccess.h"
#include "foundation/Containers.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"

// The thread channels belong to (the window thread): the one that last
// claimed them. Before any claim every thread counts as theirs.
namespace ChannelThread {
void Claim();
bool IsCurrent();
} // namespace ChannelThread

// When the change being notified arrived (seconds of the time service), for
// observers that time what they are told (tap tempo): a MIDI message's
// arrival, not the tick that applied it. Negative outside the notification
// of a timed input. Window thread.
namespace ChannelEventTime {
double Get();
// Sets it for the length of the scope.
class Scope {
public:
    explicit Scope(double time);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    double previous_;
};
} // namespace ChannelEventTime

class Channel : public Observable, public I_ControlChannel {
public:
    Channel() : name_("unnamed") {}
    explicit Channel(const char* name) : name_(name ? name : "unnamed") {}
    ~Channel() override = default;

    virtual const char* GetName() const { return name_.c_str(); }
    virtual void SetName(const char* name) { name_ = name ? name : ""; }
    // Any thread.
    float GetValue() override { return value_.load(std::memory_order_relaxed); }
    // Stores a value that differs and, with mark, sets the changed flag.
    // Nobody is notified here: the source's tick does that (Trigger).
    virtual void SetValue(float value, bool mark);
    // Notifies the observers when the value was marked changed.
    virtual void Trigger() { NotifyObservers(); }

protected:
    void store(float value) { value_.store(value, std::memory_order_relaxed); }

private:
    std::string name_;
    std::atomic<float> value_{0.0f};
};

// Something that owns channels and hands them out by the last part of an
// address. Registers itself with the controller service while it exists.
class ControllerSource {
public:
    // sourceClass is a static text ("midi", "ui", "audio").
    ControllerSource(const char* sourceClass, const char* name);
    virtual ~ControllerSource();
    ControllerSource(const ControllerSource&) = delete;
    ControllerSource& operator=(const ControllerSource&) = delete;

    virtual Channel* GetChannel(const char* spec) = 0;
    virtual bool IsRunning() = 0;
    // Window thread, once a tick: brings the channels up to date and
    // notifies those that changed.
    virtual void Trigger(double time) = 0;

    const char* GetClass() const { return class_; }
    const char* GetName() const { return name_.c_str(); }

private:
    const char* class_;
    std::string name_;
};

// Every controller source, in creation order (not owned).
class ControllerService : public T_Singleton<ControllerService>,
                          public T_SimpleList<ControllerSource> {
public:
    // Triggers every running source in list order, then the tick's end.
    // Window thread.
    void Trigger(double time);
    // Runs at the end of each Trigger, once the sources' observers heard of
    // what moved (the control room's write-back). Null removes it.
    void SetTickEnd(std::function<void()> tickEnd) { tickEnd_ = std::move(tickEnd); }
    // "class:device:channel": device is an index among the running sources
    // of that class (decimal; empty means 0) or a source's exact name. Null
    // when the address is malformed or nothing answers it.
    Channel* GetChannel(const char* address);

private:
    friend class T_Singleton<ControllerService>;
    ControllerService() : T_SimpleList<ControllerSource>(false) {}
    std::function<void()> tickEnd_;
};

// A channel embedded in one of the window's skinned controls: the control
// sets it when the user moves it and shows it when it changes.
class UIControlChannel : public Channel {
public:
    using Channel::Channel;
};

// The window's controls as a controller source ("ui", "LmUIControllerSource").
// The window names its controls' channels and adds them before the control
// room reads the mapping file.
class UIControllerSource : public ControllerSource, public T_SimpleList<UIControlChannel> {
public:
    UIControllerSource();
    // The last channel of exactly that name, or null.
    Channel* GetChannel(const char* spec) override;
    bool IsRunning() override { return true; }
    // Triggers every channel in list order.
    void Trigger(double time) override;
};

// Several channels acting as one: the last one moved wins and the others
// take its value silently, so a window slider follows the controller's
// fader and the other way round. Members are not owned and must outlive it.
class MultiChannelAdapter : public T_SimpleList<Channel>, public Observer, public Channel {
public:
    explicit MultiChannelAdapter(const char* name);
    ~MultiChannelAdapter() override;

    void AddChannel(Channel& channel);
    // Resolves the address through the controller service; false when it
    // does not resolve.
    bool AddChannel(const char* address);

    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // Always stores v and passes it to every member without notifying them;
    // with mark, notifies this adapter's observers at once.
    void SetValue(float value, bool mark) override;
};

// Where the audio analysis levels come from: the analyser implements it
// (connected at start-up), the audio controller source reads it each tick.
class I_AudioLevels {
public:
    virtual ~I_AudioLevels() = default;
    // Brings the levels up to date (once a tick, window thread).
    virtual void Update() = 0;
    // 0 to 1.
    virtual float GetVolume() = 0;
    virtual float GetBass() = 0;
};

// The audio analysis as a controller source ("audio",
// "LmAudioControllerSource"): the channels "volume" and "bass".
class AudioControllerSource : public ControllerSource {
public:
    // levels is not owned and must outlive the source.
    explicit AudioControllerSource(I_AudioLevels& levels);
    Channel* GetChannel(const char* spec) override;
    bool IsRunning() override { return true; }
    void Trigger(double time) override;

private:
    I_AudioLevels& levels_;
    Channel volume_{"volume"};
    Channel bass_{"bass"};
};
