/*
 * Wraps every observer change and notification in one mutex, so removing an observer waits for a
 * notification already running on the recording thread.
 */
#include "audio/AudioSource.h"

void AudioSource::AddObserver(Observer& observer) {
    std::lock_guard<std::mutex> lock(observersLock_);
    Observable::AddObserver(observer);
}

void AudioSource::RemoveObserver(Observer& observer) {
    std::lock_guard<std::mutex> lock(observersLock_);
    Observable::RemoveObserver(observer);
}

void AudioSource::NotifyBuffer(const short* samples, int bytes, double time) {
    AudioBufferData data(bytes, samples, time);
    std::lock_guard<std::mutex> lock(observersLock_);
    SetChanged();
    NotifyObservers(&data);
}
