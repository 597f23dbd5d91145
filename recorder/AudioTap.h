// Takes the sound of an audio input for a recording: an observer of the
// input that copies each buffer, with the time it arrived, into lock-free
// rings the encoder thread empties. On the sound thread it only copies: no
// allocation, no lock, no log. A buffer that finds the ring full is dropped
// and counted (the encoder thread places the next one by its time).
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/AudioSource.h"
#include "recorder/SpscRing.h"

class AudioTap : public Observer {
public:
    struct Block {
        int frames = 0;    // frames of the block, in the ring of samples
        double time = 0.0; // when it arrived: its last frame, monotonic seconds
    };

    // `seconds` of sound fit in the ring. Reads the source's rate and
    // channels; call Attach to start receiving.
    AudioTap(AudioSource& source, double seconds);
    ~AudioTap() override;

    // Window or encoder thread: starts or stops observing the source
    // (Detach waits for a notification in progress).
    void Attach();
    void Detach();

    int GetRate() const { return rate_; }
    int GetChannels() const { return channels_; }

    // Encoder thread: the next block's description, then its samples
    // (frames x channels).
    bool PopBlock(Block& block) { return blocks_.Pop(block); }
    size_t PopSamples(short* samples, size_t count) { return samples_.PopMany(samples, count); }
    int64_t GetDroppedBlocks() const { return dropped_.load(); }

    // Sound thread.
    void ObserverUpdate(Observable& subject, ObservableData* data) override;

private:
    AudioSource& source_;
    int rate_;
    int channels_;
    SpscRing<short> samples_;
    SpscRing<Block> blocks_;
    std::atomic<int64_t> dropped_{0};
    bool attached_ = false;
};
