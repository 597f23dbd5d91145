/*
 * Sources of controller values, and how their channels are reached and linked. Each
 * ControllerSource registers with ControllerService when built and unregisters when destroyed.
 * ControllerService::Trigger runs once per tick: it claims the calling thread as the channel
 * thread, triggers every running source in turn, then calls the tick-end callback. GetChannel
 * turns a "class:device:spec" address into a source, then asks that source for the channel named
 * by spec. MultiChannelAdapter keeps a group of channels at one shared value.
 */
#include "controller/Channel.h"

#include <cstdlib>
#include <cstring>
#include <thread>

void Channel::SetValue(float value, bool mark) {
    // A value equal to the current one is neither stored nor marked, so repeated values never flag
    // a change.
    if (value != GetValue()) {
        store(value);
        if (mark) {
            SetChanged();
        }
    }
}

ControllerSource::ControllerSource(const char* sourceClass, const char* name)
    : class_(sourceClass), name_(name ? name : "") {
    ControllerService::Instance()->Insert(*this);
}

ControllerSource::~ControllerSource() {
    // Addresses resolved later must never meet a source that is gone.
    if (ControllerService::Exists()) {
        ControllerService::Instance()->Remove(*this);
    }
}

namespace {
std::atomic<std::thread::id> channelThread{std::thread::id()};
}

void ChannelThread::Claim() {
    channelThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool ChannelThread::IsCurrent() {
    const std::thread::id owner = channelThread.load(std::memory_order_relaxed);
    // Until some thread claims the role, every thread counts as current; after a claim, only the
    // claiming thread does.
    return owner == std::thread::id() || owner == std::this_thread::get_id();
}

namespace {
double eventTime = -1.0;
} // namespace

double ChannelEventTime::Get() {
    return eventTime;
}

// The previous time is saved here and restored by the destructor, so nested scopes restore the
// outer time on exit. When no scope is open, Get returns -1.
ChannelEventTime::Scope::Scope(double time) : previous_(eventTime) {
    eventTime = time;
}

ChannelEventTime::Scope::~Scope() {
    eventTime = previous_;
}

void ControllerService::Trigger(double time) {
    ChannelThread::Claim();
    IteratorPtr<ControllerSource> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        ControllerSource* source = it->CurrentItem();
        if (source->IsRunning()) {
            source->Trigger(time);
        }
    }
    // The tick-end callback runs only after every running source has been triggered for this tick.
    if (tickEnd_) {
        tickEnd_();
    }
}

Channel* ControllerService::GetChannel(const char* address) {
    if (!address) {
        return nullptr;
    }
    const char* colon = strchr(address, ':');
    if (!colon) {
        return nullptr;
    }
    std::string sourceClass(address, colon - address);
    const char* rest = colon + 1;
    const char* colon2 = strchr(rest, ':');
    if (!colon2) {
        return nullptr;
    }
    std::string device(rest, colon2 - rest);
    const char* spec = colon2 + 1;

    // A numeric device field is a position among the running sources of the class. For
    // "audio:1:volume" with running sources A and B, A drops the index from 1 to 0, and B is then
    // taken. A non-numeric field starts the index at -1, which only moves further below zero, so
    // only the name comparison can match.
    long index = 0;
    bool numeric = true;
    for (char c : device) {
        if (c < '0' || c > '9') {
            numeric = false;
            break;
        }
    }
    if (numeric) {
        // Long digit strings would overflow: no such source anyway.
        index = device.size() > 6 ? 1000000 : strtol(device.c_str(), nullptr, 10);
    } else {
        index = -1;
    }

    ControllerSource* taken = nullptr;
    IteratorPtr<ControllerSource> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        ControllerSource* source = it->CurrentItem();
        // Sources of another class, and stopped sources, are skipped without using up an index
        // position.
        if (sourceClass != source->GetClass() || !source->IsRunning()) {
            continue;
        }
        if (index == 0) {
            taken = source;
            break;
        }
        --index;
        if (device == source->GetName()) {
            taken = source;
            break;
        }
    }
    return taken ? taken->GetChannel(spec) : nullptr;
}

UIControllerSource::UIControllerSource()
    : ControllerSource("ui", "LmUIControllerSource"), T_SimpleList<UIControlChannel>(false) {}

Channel* UIControllerSource::GetChannel(const char* spec) {
    if (!spec) {
        return nullptr;
    }
    Channel* found = nullptr;
    IteratorPtr<UIControlChannel> it(T_SimpleList<UIControlChannel>::GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        // The loop does not stop at a match, so when several channels share a name, the last one
        // wins.
        if (strcmp(it->CurrentItem()->GetName(), spec) == 0) {
            found = it->CurrentItem();
        }
    }
    return found;
}

void UIControllerSource::Trigger(double) {
    IteratorPtr<UIControlChannel> it(T_SimpleList<UIControlChannel>::GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->Trigger();
    }
}

MultiChannelAdapter::MultiChannelAdapter(const char* name)
    : T_SimpleList<Channel>(false), Channel(name) {}

// Each member channel drops this adapter as an observer, so none of them keeps a pointer to the
// adapter once it is gone.
MultiChannelAdapter::~MultiChannelAdapter() {
    IteratorPtr<Channel> it(T_SimpleList<Channel>::GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->RemoveObserver(*this);
    }
}

void MultiChannelAdapter::AddChannel(Channel& channel) {
    T_SimpleList<Channel>::Insert(channel);
    channel.AddObserver(*this);
}

bool MultiChannelAdapter::AddChannel(const char* address) {
    Channel* channel = ControllerService::Instance()->GetChannel(address);
    if (!channel) {
        return false;
    }
    AddChannel(*channel);
    return true;
}

void MultiChannelAdapter::ObserverUpdate(Observable& subject, ObservableData*) {
    auto& moved = static_cast<Channel&>(subject);
    const float value = moved.GetValue();
    store(value);
    IteratorPtr<Channel> it(T_SimpleList<Channel>::GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem() != &moved) {
            // Passing false stores the value without marking the channel changed, so these copies
            // send no updates back into the adapter.
            it->CurrentItem()->SetValue(value, false);
        }
    }
    SetChanged();
    NotifyObservers();
}

void MultiChannelAdapter::SetValue(float value, bool mark) {
    store(value);
    IteratorPtr<Channel> it(T_SimpleList<Channel>::GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->SetValue(value, false);
    }
    // With mark false, the members and the adapter take the new value, but the adapter's own
    // observers are not told.
    if (mark) {
        SetChanged();
        NotifyObservers();
    }
}

AudioControllerSource::AudioControllerSource(I_AudioLevels& levels)
    : ControllerSource("audio", "LmAudioControllerSource"), levels_(levels) {}

Channel* AudioControllerSource::GetChannel(const char* spec) {
    if (!spec) {
        return nullptr;
    }
    if (strcmp(spec, "volume") == 0) {
        return &volume_;
    }
    if (strcmp(spec, "bass") == 0) {
        return &bass_;
    }
    return nullptr;
}

void AudioControllerSource::Trigger(double) {
    // The levels are refreshed before they are read, so each tick publishes the current volume and
    // bass.
    levels_.Update();
    volume_.SetValue(levels_.GetVolume(), true);
    bass_.SetValue(levels_.GetBass(), true);
    volume_.Trigger();
    bass_.Trigger();
}
