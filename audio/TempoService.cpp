/*
 * Answers tempo and beat queries from an attached TempoSource or, without one, from an internal
 * clock driven by the base tempo. BeatDetection feeds each audio buffer to the tracker on the
 * analysis thread and smooths the offset between audio samples and the application clock. It
 * publishes the coming beat in the atomic slot_, which the window thread reads without a lock.
 * Trigger on the window thread then acknowledges each signalled beat once. Locate turns either
 * clock into a beat number and phase, which the beat and bar phases are built from.
 */
#include "audio/TempoService.h"

#include <cmath>

#include "foundation/TimeService.h"

namespace {
// The top bit marks a signalled beat; the time takes the low 32 bits and the beat number the 31
// bits between.
constexpr uint64_t kSignalled = uint64_t(1) << 63;

uint64_t packSlot(double ms, int64_t index, bool signalled) {
    // The time is clamped to 0..4294967295 ms before the cast, so a negative or huge time cannot
    // spill into the number bits.
    const auto time = static_cast<uint64_t>(std::max(0.0, std::min(ms, 4294967295.0)));
    // The number is kept plus one, so that 0 stands for no beat yet.
    const uint64_t number = static_cast<uint64_t>(index + 1) & 0x7FFFFFFFu;
    return time | (number << 32) | (signalled ? kSignalled : 0);
}

void unpackSlot(uint64_t slot, double& ms, int64_t& index, bool& signalled) {
    ms = static_cast<double>(slot & 0xFFFFFFFFu);
    index = static_cast<int64_t>((slot >> 32) & 0x7FFFFFFFu) - 1;
    signalled = (slot & kSignalled) != 0;
}

// The remainder is non-negative for positive n: floorMod(-1, 4) is 3, where % alone gives -1.
int64_t floorMod(int64_t a, int64_t n) {
    const int64_t m = a % n;
    return m < 0 ? m + n : m;
}
} // namespace

float TempoService::GetTempo() {
    // source_ is read once into a local, so a ClearSource between the test and the call cannot
    // leave a null pointer to call through.
    TempoSource* source = source_;
    return source ? source->GetTempo() : baseTempo_.load();
}

float TempoService::GetBpm() {
    TempoSource* source = source_;
    return source ? source->GetBpm() : baseTempo_.load();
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
    // !(tempo > 0) also catches NaN, so any such tempo stops the clock with no beat.
    if (!(tempo > 0.0f)) {
        beat_ = false;
        return;
    }
    const double period = 60.0 / tempo;
    double last = lastBeat_;
    // Example: tempo 120 (period 0.5), last 0, t 1.6: last steps to 0.5, 1.0 and 1.5, beats is 3,
    // and beat_ is true only for this call.
    if (t - last > period) {
        beat_ = true;
        // After a pause, one beat, on the latest whole period.
        int64_t beats = 1;
        last += period;
        while (t - last > period) {
            last += period;
            ++beats;
        }
        lastBeat_ = last;
        clockBeats_ += beats;
    } else {
        beat_ = false;
    }
}

bool TempoService::Locate(double t, int64_t& index, double& phase) {
    double next = 0.0, period = 0.0;
    int64_t number = 0;
    if (TempoSource* source = source_) {
        if (!source->GetBeatClock(next, period, number)) {
            return false;
        }
    } else {
        const float tempo = baseTempo_;
        if (!(tempo > 0.0f)) {
            return false;
        }
        period = 60.0 / tempo;
        next = lastBeat_;
        number = clockBeats_ - 1; // the last beat's number
    }
    if (!(period > 0.0)) {
        return false;
    }
    // Beats since the reference beat, split into whole and fraction: next 1.5, period 0.5 and t
    // 2.2 give 1.4 beats, index number + 1 and phase 0.4. Before next, floor steps the index back
    // and keeps the phase in 0..1.
    const double beats = (t - next) / period;
    const double whole = std::floor(beats);
    index = number + static_cast<int64_t>(whole);
    phase = beats - whole;
    return true;
}

float TempoService::GetBeatPhase(double t) {
    int64_t index = 0;
    double phase = 0.0;
    return Locate(t, index, phase) ? static_cast<float>(phase) : 0.0f;
}

float TempoService::GetBarPhase(double t) {
    int64_t index = 0;
    double phase = 0.0;
    if (!Locate(t, index, phase)) {
        return 0.0f;
    }
    // Beats counted from barStart_ modulo 4, plus the phase, over 4: index barStart_ + 6 at phase
    // 0.5 gives (2 + 0.5) / 4 = 0.625.
    return static_cast<float>((floorMod(index - barStart_, 4) + phase) / 4.0);
}

void TempoService::Resync(double t) {
    int64_t index = 0;
    double phase = 0.0;
    if (Locate(t, index, phase)) {
        // The beat after the one t falls in becomes the first of the bar.
        barStart_ = index + 1;
    }
}

BeatDetection::~BeatDetection() {
    Close();
}

bool BeatDetection::Init(AudioSource* source) {
    // The previous source stops calling ObserverUpdate before the tracker it uses is replaced.
    Close();
    if (!source) {
        return false;
    }
    const int bytesPerFrame = source->GetChannels() * source->GetBits() / 8;
    // Only 16-bit mono or stereo is accepted, matching the short samples ObserverUpdate reads.
    if (source->GetBits() != 16 || bytesPerFrame <= 0 || source->GetChannels() > 2) {
        return false;
    }
    // mono_ is sized to one source buffer in frames, at least 1, so ObserverUpdate downmixes
    // without resizing it.
    const int frames = source->GetBufferSize() / bytesPerFrame;
    auto tracker = std::make_unique<BeatTracker>();
    if (!tracker->init(source->GetRate(), frames > 0 ? frames : 1, true, true, 0)) {
        return false;
    }
    tracker->SetPreferredRange(lowBpm_, highBpm_);
    tracker_ = std::move(tracker);
    rate_ = source->GetRate();
    mono_.assign(frames > 0 ? frames : 1, 0);
    haveOffset_ = false;
    result_ = 0;
    slot_ = 0;
    acknowledged_ = -1;
    beat_ = false;
    source_ = source;
    // The observer is added last, after every field the callback reads has been set.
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

void BeatDetection::SetPreferredRange(float low, float high) {
    if (low > 0.0f && high > low) {
        lowBpm_ = low;
        highBpm_ = high;
    }
}

double BeatDetection::BufferTime() {
    return stamp_ >= 0.0 ? stamp_ * 1000.0 : TimeService::Instance()->GetTime() * 1000.0;
}

void BeatDetection::ObserverUpdate(Observable& subject, ObservableData* data) {
    auto* payload = dynamic_cast<AudioBufferData*>(data);
    auto* source = dynamic_cast<AudioSource*>(&subject);
    if (!payload || !tracker_ || !payload->GetData() || !source) {
        return;
    }
    const int channels = source->GetChannels();
    // Bytes to frames: 4096 bytes of 16-bit stereo give 4096 / (2 * 2) = 1024 frames.
    const int frames = payload->GetSize() / (channels * static_cast<int>(sizeof(short)));
    if (frames <= 0) {
        return;
    }
    tracker_->SetPreferredRange(lowBpm_, highBpm_);
    const int64_t before = tracker_->GetBeatCount();
    if (channels == 2) {
        // Downmixed in pieces of the size the buffer was set up for.
        const short* in = payload->GetData();
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, static_cast<int>(mono_.size()));
            for (int i = 0; i < n; ++i) {
                // The two shorts are promoted to int, so their sum cannot overflow before the
                // halving.
                mono_[i] = static_cast<short>((in[2 * (done + i)] + in[2 * (done + i) + 1]) / 2);
            }
            tracker_->processData(mono_.data(), n);
            done += n;
        }
    } else {
        tracker_->processData(payload->GetData(), frames);
    }

    // The audio's sample count against the clock: buffers arrive with some
    // jitter, the samples do not, so the offset between them is smoothed;
    // a jump (lost samples, a restart) is taken at once.
    stamp_ = payload->GetTime();
    // The tracker's sample position in ms of audio: 88200 samples at 44100 Hz give 2000 ms.
    const double audioMs = tracker_->GetPosition() * 1000.0 / rate_;
    const double offset = BufferTime() - audioMs;
    if (!haveOffset_ || std::fabs(offset - offset_) > 100.0) {
        offset_ = offset;
        haveOffset_ = true;
    } else {
        // Each buffer moves the offset 2% of the way to the new measurement.
        offset_ += 0.02 * (offset - offset_);
    }

    const double period = tracker_->GetPeriod();
    if (period > 0.0) {
        periodMs_ = period;
        bpm_ = static_cast<float>(tracker_->GetBpm());
        const bool beat = tracker_->GetBeatCount() != before;
        // result_ holds the rounded period in ms above bit 16 and, in bit 0, whether this buffer
        // brought a beat: 500 ms with a beat gives 500 * 65536 + 1.
        result_ = static_cast<int>(std::lround(period)) * 65536 + (beat ? 1 : 0);
    } else {
        result_ = 0;
    }
    int64_t index = 0;
    double sample = 0.0;
    bool signalled = false;
    if (tracker_->GetNextBeat(index, sample, signalled)) {
        // The beat's sample position becomes application ms through the smoothed offset before
        // packing.
        slot_ = packSlot(offset_ + sample * 1000.0 / rate_, index, signalled);
    }
}

void BeatDetection::Trigger() {
    TriggerAt(TimeService::Instance()->GetTime() * 1000.0);
}

void BeatDetection::TriggerAt(double ms) {
    double time = 0.0;
    int64_t index = -1;
    bool signalled = false;
    unpackSlot(slot_, time, index, signalled);
    // A beat is reported once: its number must exceed the last acknowledged one, it must be
    // signalled, and its time must have come.
    if (index > acknowledged_ && signalled && time <= ms) {
        beat_ = true;
        acknowledged_ = index;
    } else {
        beat_ = false;
    }
}

bool BeatDetection::GetBeatClock(double& next, double& period, int64_t& index) {
    double time = 0.0;
    bool signalled = false;
    unpackSlot(slot_, time, index, signalled);
    const double ms = periodMs_;
    // An empty slot unpacks to index -1, so there is no clock before the first beat or without a
    // period.
    if (index < 0 || !(ms > 0.0)) {
        return false;
    }
    // Milliseconds become seconds, the unit Locate computes in.
    next = time / 1000.0;
    period = ms / 1000.0;
    return true;
}
