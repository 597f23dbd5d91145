// Sound sources: the recording parameters, the abstract source that hands
// each completed buffer of 16-bit samples to its observers, and the installed
// list of the inputs the platform offers.
#pragma once

#include <mutex>
#include <string>

#include "foundation/Containers.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"

struct AudioParameters {
    int rate = 44100;
    int bits = 16;
    int channels = 1;
};

// The payload of each notification: valid only during the notification; the
// samples belong to the source.
class AudioBufferData : public ObservableData {
public:
    AudioBufferData(int bytes, const short* samples, double time = -1.0)
        : bytes_(bytes), samples_(samples), time_(time) {}
    int GetSize() const { return bytes_; }
    // Signed 16-bit samples in host byte order, interleaved when stereo.
    const short* GetData() const { return samples_; }
    // When the last sample came in, seconds of the application clock; below
    // 0 when the source does not say.
    double GetTime() const { return time_; }

private:
    int bytes_;
    const short* samples_;
    double time_;
};

// Observers are called on the source's recording thread. Adding or removing
// an observer through this class is safe while recording runs: it waits for a
// notification in progress, so an observer that has been removed is never
// called again.
class AudioSource : public Observable {
public:
    ~AudioSource() override = default;

    // True when the device accepted the parameters.
    virtual bool Init(const AudioParameters& params) = 0;
    virtual void Close() = 0;
    // True when recording runs.
    virtual bool Start() = 0;
    virtual void Stop() = 0;

    void AddObserver(Observer& observer);
    void RemoveObserver(Observer& observer);

    int GetRate() const { return rate_; }
    int GetBits() const { return bits_; }
    int GetChannels() const { return channels_; }
    // Bytes of each buffer handed to the observers.
    int GetBufferSize() const { return bufferSize_; }
    const std::string& GetName() const { return name_; }

protected:
    // Hands one buffer to every observer (the source's analysis thread),
    // with the time its last sample came in when known.
    void NotifyBuffer(const short* samples, int bytes, double time = -1.0);

    int rate_ = 44100;
    int bits_ = 16;
    int channels_ = 2;
    int bufferSize_ = 0;
    std::string name_;

private:
    std::mutex observersLock_;
};

class AudioInput : public AudioSource {};

// The inputs the platform offers; the system uses the first. Owns them.
class AudioInputEnumerator : public T_SimpleList<AudioInput>,
                             public T_Installable<AudioInputEnumerator> {
public:
    AudioInputEnumerator() : T_SimpleList<AudioInput>(true) {}
};
