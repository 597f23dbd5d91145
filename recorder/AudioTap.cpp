/*
 * The sample ring holds seconds × rate × channels shorts, and the block ring holds 1024
 * descriptions; a source that reports no rate or channels counts as 44100 Hz mono. Two seconds at
 * 48000 Hz stereo gives 192000 shorts. attached_ keeps Attach and Detach from registering or
 * removing twice, and the destructor detaches so the source is never left calling a destroyed
 * observer.
 */
#include "recorder/AudioTap.h"

#include "engine/EngineAdapter.h"

AudioTap::AudioTap(AudioSource& source, double seconds)
    : source_(source), rate_(source.GetRate() > 0 ? source.GetRate() : 44100),
      channels_(source.GetChannels() > 0 ? source.GetChannels() : 1),
      samples_((size_t)(seconds * rate_) * channels_), blocks_(1024) {}

AudioTap::~AudioTap() {
    Detach();
}

void AudioTap::Attach() {
    if (!attached_) {
        source_.AddObserver(*this);
        attached_ = true;
    }
}

void AudioTap::Detach() {
    if (attached_) {
        source_.RemoveObserver(*this);
        attached_ = false;
    }
}

void AudioTap::ObserverUpdate(Observable&, ObservableData* data) {
    // The clock is read on entry, so the time stamp is taken as close as possible to the buffer's
    // arrival.
    const double now = EngineAdapter::MonotonicNow();
    auto* buffer = static_cast<AudioBufferData*>(data);
    if (!buffer || !buffer->GetData() || buffer->GetSize() <= 0) {
        return;
    }
    const size_t count = (size_t)buffer->GetSize() / sizeof(short);
    // The size is in bytes, and a partial last frame is left out: 1026 bytes in stereo is 513
    // shorts, which gives 256 frames, and 512 shorts are pushed.
    const int frames = (int)(count / channels_);
    if (frames == 0) {
        return;
    }
    // The block description goes in only after its samples, so the reader
    // never finds one without the other; a full ring drops the whole block.
    if (blocks_.Size() + 1 >= blocks_.Capacity() ||
        !samples_.PushMany(buffer->GetData(), (size_t)frames * channels_)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The room checked for above holds this description, whose samples are already in the ring.
    blocks_.Push(Block{frames, now});
}
