#include "audio/TempoService.h"

#include "foundation/TimeService.h"

float TempoService::GetTempo() {
    TempoSource* source = source_;
    return source ? source->GetTempo() : baseTempo_.load();
}

bool TempoService::IsBeatTime() {
    TempoSource* source = source_;
    return source ? source->IsBeatTime() : beat_.load();
}

void TempoService::Trigger() {
    if (TempoSource* source = source_) {
        source->Trigger();
    } else {
        RunClock(TimeService::Instance()->GetTime());
    }
}

void TempoService::RunClock(double t) {
    const float tempo = baseTempo_;
    if (!(tempo > 0.0f)) {
        beat_ = false;
        return;
    }
    const double period = 60.0 / tempo;
    if (t - lastBeat_ > period) {
        beat_ = true;
        // After a pause, one beat, on the latest whole period.
        lastBeat_ += period;
        while (t - lastBeat_ > period) {
            lastBeat_ += period;
        }
    } else {
        beat_ = false;
    }
}

BeatDetection::~BeatDetection() {
    Close();
}

bool BeatDetection::Init(AudioSource* source) {
    Close();
    if (!source) {
        return false;
    }
    const int bytesPerFrame = source->GetChannels() * source->GetBits() / 8;
    if (source->GetBits() != 16 || bytesPerFrame <= 0) {
        return false;
    }
    auto tracker = std::make_unique<BeatTracker>();
    if (!tracker->init(source->GetRate(), source->GetBufferSize() / bytesPerFrame, true, false,
                       0)) {
        return false;
    }
    tracker_ = std::move(tracker);
    source_ = source;
    source->AddObserver(*this);
    return true;
}

void BeatDetection::Close() {
    if (source_) {
        // Waits for a buffer being tracked.
        source_->RemoveObserver(*this);
        source_ = nullptr;
    }
    tracker_.reset();
}

double BeatDetection::BufferTime() {
    return TimeService::Instance()->GetTime() * 1000.0;
}

void BeatDetection::ObserverUpdate(Observable&, ObservableData* data) {
    auto* payload = dynamic_cast<AudioBufferData*>(data);
    if (!payload || !tracker_ || !payload->GetData()) {
        return;
    }
    // The tracker reads a whole buffer of its size; a shorter one is skipped.
    if (payload->GetSize() < tracker_->GetSamples() * static_cast<int>(sizeof(short))) {
        return;
    }
    const double t = BufferTime();
    const short* samples = payload->GetData();
    const int r = tracker_->process(samples, samples, t);
    result_ = r;
    if (r & 0xFF) {
        beat_ = true;
        acknowledged_ = false;
    } else if (acknowledged_) {
        beat_ = false;
    }
    if (r != 0) {
        tempo_ = 120000.0f / static_cast<float>(r >> 16);
    }
}

void TapTempo::Press(double t) {
    if (t - lastPress_ < 5.0 && t > lastPress_) {
        service_.SetBaseTempo(static_cast<float>(60.0 / (t - lastPress_)));
        service_.ClearSource();
    }
    lastPress_ = t;
}

void TapTempo::Release(double t) {
    if (t - lastPress_ > 3.0 && detection_) {
        service_.SetSource(*detection_);
    }
    lastRelease_ = t;
}
