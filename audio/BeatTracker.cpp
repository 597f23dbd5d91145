#include "audio/BeatTracker.h"

#include <algorithm>
#include <cmath>

#include "audio/FFT.h"

namespace {
// Band edges of the onset envelope: log-spaced, as the ear hears onsets.
constexpr int kBands = 36;
constexpr double kLowestBand = 30.0;
constexpr double kHighestBand = 16000.0;
// The autocorrelation forgets with this time constant (seconds): short
// enough to follow a tempo change within a few seconds, long enough to hold
// a steady one.
constexpr double kAcfSeconds = 2.5;
// The onset envelope's running mean (seconds).
constexpr double kMeanSeconds = 1.0;
// Cumulative score: the weight of the past and how tightly beats keep their
// period.
constexpr double kScoreMemory = 0.9;
constexpr double kTightness = 5.0;
// Estimates of the tempo every this many envelope values (46 ms).
constexpr int kEstimateEvery = 4;
// Seconds of envelope before the first estimate.
constexpr double kFirstEstimate = 1.0;
// A new tempo must be seen on this many estimates in a row (another
// metrical level of the same tempo on more).
constexpr int kSwitchAfter = 8;
constexpr int kOctaveSwitchAfter = 16;
// Relative tempo difference followed smoothly.
constexpr double kSameTempo = 0.04;
// The metrical level: the faster of two tempos a factor 2 apart is the beat
// when the onsets half-way between the slower one's beats are at least this
// strong relative to those on them: less when the faster tempo lies in the
// preferred range (still less when the slower lies below it), more when
// outside.
constexpr double kFasterInRange = 0.45;
constexpr double kIntoRange = 0.2; // from below the range into it
constexpr double kFasterOutOfRange = 0.75;
// A beat is heard when the envelope near it reaches this share of the
// running salience of the beats heard.
constexpr double kHeard = 0.25;
// Beat periods without a heard onset before the drums count as stopped.
constexpr double kPeriodsForQuiet = 1.5;
// Frames either side of a beat searched for its onset.
constexpr int kOnsetReach = 2;

double positive(double v) {
    return v > 0.0 ? v : 0.0;
}
} // namespace

bool BeatTracker::init(int rate, int samples, bool, bool, int hint) {
    close();
    if (rate < 8000 || samples <= 0) {
        return false;
    }
    rate_ = rate;
    samples_ = samples;
    hop_ = rate * kHopSeconds;
    fftSize_ = 256;
    while (fftSize_ < 0.02 * rate) {
        fftSize_ *= 2;
    }
    input_.assign(fftSize_, 0.0f);
    inputPos_ = 0;
    position_ = 0;
    nextFrameEnd_ = fftSize_;
    window_.resize(fftSize_);
    for (int i = 0; i < fftSize_; ++i) {
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / fftSize_));
    }
    frame_.assign(fftSize_, 0.0f);
    re_.assign(fftSize_, 0.0f);
    im_.assign(fftSize_, 0.0f);

    // Bands of at least one bin each, below 45 % of the rate.
    bandStart_.clear();
    bandEnd_.clear();
    const double binHz = static_cast<double>(rate) / fftSize_;
    const double top = std::min(kHighestBand, 0.45 * rate);
    int previousEnd = 1;
    for (int b = 0; b < kBands; ++b) {
        const double from =
            kLowestBand * std::pow(top / kLowestBand, static_cast<double>(b) / kBands);
        const double to =
            kLowestBand * std::pow(top / kLowestBand, static_cast<double>(b + 1) / kBands);
        const int start = std::max(previousEnd, static_cast<int>(std::lround(from / binHz)));
        const int end = std::max(start + 1, static_cast<int>(std::lround(to / binHz)));
        if (start >= fftSize_ / 2) {
            break;
        }
        bandStart_.push_back(start);
        bandEnd_.push_back(std::min(end, fftSize_ / 2));
        previousEnd = bandEnd_.back();
    }
    bandLevel_.assign(bandStart_.size(), 0.0);
    // A full-scale sine puts (N/4)^2 into its bin through the Hann window:
    // band energies are measured from 60 dB below that, so the noise floor of
    // a quiet input adds nothing to the envelope.
    energyReference_ = std::pow(fftSize_ / 4.0, 2.0) * 1e-6;

    odf_.assign(kHistory, 0.0);
    centred_.assign(kHistory, 0.0);
    score_.assign(kHistory, 0.0);
    frames_ = 0;
    mean_ = 0.0;
    frameRate_ = 1.0 / kHopSeconds;
    meanAlpha_ = 1.0 - std::exp(-1.0 / (frameRate_ * kMeanSeconds));
    minTau_ = 60.0 * frameRate_ / kMaxBpm;
    maxTau_ = 60.0 * frameRate_ / kMinBpm;
    maxLag_ = static_cast<int>(std::ceil(4.0 * maxTau_)) + 2;
    acf_.assign(maxLag_ + 1, 0.0);
    smoothed_.assign(maxLag_ + 1, 0.0);
    acfDecay_ = std::exp(-1.0 / (frameRate_ * kAcfSeconds));
    weights_.assign(static_cast<size_t>(2.0 * maxTau_) + 4, 0.0);
    future_.assign(static_cast<size_t>(maxTau_) + 4, 0.0);
    weightsFrom_ = 0;
    weightsTo_ = -1;
    weightsTau_ = 0.0;
    tau_ = 0.0;
    candidate_ = 0.0;
    candidateCount_ = 0;
    sinceEstimate_ = 0;
    untilPrediction_ = -1;
    untilBeat_ = -1;
    nextIndex_ = 0;
    slotIndex_ = -1;
    slotSample_ = 0.0;
    slotSignalled_ = false;
    nextSignalled_ = true;
    checkFrame_ = -1;
    checkIndex_ = -1;
    salience_ = 0.0;
    lastHeard_ = 0;
    quiet_ = false;
    signalled_ = 0;
    lastSignalled_ = -1.0;
    mono_.assign(samples, 0);
    if (hint >= kMinBpm && hint <= kMaxBpm) {
        setPeriod(60.0 * frameRate_ / hint);
    }
    return true;
}

void BeatTracker::close() {
    samples_ = 0;
    tau_ = 0.0;
}

void BeatTracker::SetPreferredRange(double low, double high) {
    if (low > 0.0 && high > low) {
        preferredLow_ = low;
        preferredHigh_ = high;
    }
}

int BeatTracker::process(const short* left, const short* right, double) {
    if (samples_ <= 0 || !left) {
        return 0;
    }
    signalledInBuffer_ = false;
    if (!right || right == left) {
        processData(left, samples_);
    } else {
        for (int i = 0; i < samples_; ++i) {
            mono_[i] = static_cast<short>((left[i] + right[i]) / 2);
        }
        processData(mono_.data(), samples_);
    }
    if (tau_ <= 0.0) {
        return 0;
    }
    return static_cast<int>(std::lround(GetPeriod())) * 65536 + (signalledInBuffer_ ? 1 : 0);
}

void BeatTracker::processData(const short* samples, int count) {
    if (samples_ <= 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        input_[inputPos_] = samples[i] * (1.0f / 32768.0f);
        if (++inputPos_ == fftSize_) {
            inputPos_ = 0;
        }
        ++position_;
        if (position_ >= nextFrameEnd_) {
            analyseFrame();
            nextFrameEnd_ += hop_;
        }
    }
}

double BeatTracker::GetPeriod() const {
    return tau_ > 0.0 ? tau_ * kHopSeconds * 1000.0 : 0.0;
}

double BeatTracker::GetBpm() const {
    return tau_ > 0.0 ? 60.0 / (tau_ * kHopSeconds) : 0.0;
}

bool BeatTracker::GetNextBeat(int64_t& index, double& sample, bool& signalled) const {
    if (slotIndex_ < 0) {
        return false;
    }
    index = slotIndex_;
    sample = slotSample_;
    signalled = slotSignalled_;
    return true;
}

double BeatTracker::frameSample(int64_t frame) const {
    // A frame's onset shows when it reaches the middle of the window.
    return fftSize_ * 0.5 + frame * hop_;
}

double BeatTracker::odfAt(int64_t frame) const {
    if (frame < 0 || frame >= frames_ || frames_ - frame > kHistory) {
        return 0.0;
    }
    return odf_[frame % kHistory];
}

double BeatTracker::flux() {
    // The oldest sample is at inputPos_.
    for (int i = 0; i < fftSize_; ++i) {
        int at = inputPos_ + i;
        if (at >= fftSize_) {
            at -= fftSize_;
        }
        frame_[i] = input_[at] * window_[i];
    }
    fft_float(static_cast<unsigned>(fftSize_), 0, frame_.data(), nullptr, re_.data(), im_.data());
    double sum = 0.0;
    for (size_t b = 0; b < bandStart_.size(); ++b) {
        double energy = 0.0;
        for (int k = bandStart_[b]; k < bandEnd_[b]; ++k) {
            energy += static_cast<double>(re_[k]) * re_[k] + static_cast<double>(im_[k]) * im_[k];
        }
        const double level = std::log1p(energy / energyReference_);
        sum += positive(level - bandLevel_[b]);
        bandLevel_[b] = level;
    }
    return sum;
}

void BeatTracker::analyseFrame() {
    const double onset = flux();
    mean_ += meanAlpha_ * (onset - mean_);
    const int at = static_cast<int>(frames_ % kHistory);
    odf_[at] = onset;
    centred_[at] = onset - mean_;
    ++frames_;
    if (salience_ > 0.0 && onset >= kHeard * salience_) {
        lastHeard_ = frames_ - 1;
    }
    quiet_ = salience_ > 0.0 && tau_ > 0.0 && frames_ - 1 - lastHeard_ > kPeriodsForQuiet * tau_;
    if (!quiet_) {
        updateAutocorrelation(centred_[at]);
    }
    if (++sinceEstimate_ >= kEstimateEvery) {
        sinceEstimate_ = 0;
        if (!quiet_ && frames_ > kFirstEstimate * frameRate_) {
            estimateTempo();
        }
    }
    trackBeat(onset);
}

void BeatTracker::updateAutocorrelation(double value) {
    const int64_t newest = frames_ - 1;
    const int lags = static_cast<int>(std::min<int64_t>(maxLag_, newest));
    for (int lag = 0; lag <= lags; ++lag) {
        acf_[lag] = acfDecay_ * acf_[lag] + value * centred_[(newest - lag) % kHistory];
    }
}

double BeatTracker::lagValue(double lag) const {
    if (lag < 0.0 || lag >= maxLag_) {
        return 0.0;
    }
    const int i = static_cast<int>(lag);
    const double f = lag - i;
    return smoothed_[i] * (1.0 - f) + smoothed_[i + 1] * f;
}

double BeatTracker::comb(double tau) const {
    double sum = 0.0;
    for (int k = 1; k <= 4; ++k) {
        sum += lagValue(k * tau);
    }
    return sum;
}

double BeatTracker::prior(double tau) const {
    const double bpm = 60.0 * frameRate_ / tau;
    const double centre = std::sqrt(preferredLow_ * preferredHigh_);
    const double sigma = 0.5 * std::log2(preferredHigh_ / preferredLow_) + 0.5;
    const double d = std::log2(bpm / centre);
    return std::exp(-d * d / (2.0 * sigma * sigma));
}

double BeatTracker::chooseLevel(double tau) const {
    // How strong the onsets half-way between beats of period t are,
    // relative to those on the beats.
    auto halfway = [this](double t) {
        const double on = positive(lagValue(t)) + positive(lagValue(2.0 * t));
        const double between = positive(lagValue(0.5 * t)) + positive(lagValue(1.5 * t));
        return on > 0.0 ? between / on : 0.0;
    };
    auto inRange = [this](double t) {
        const double bpm = 60.0 * frameRate_ / t;
        return bpm >= preferredLow_ && bpm <= preferredHigh_;
    };
    // Faster while the half period holds up.
    while (tau * 0.5 >= minTau_) {
        const bool below = 60.0 * frameRate_ / tau < preferredLow_;
        const double threshold = !inRange(tau * 0.5) ? kFasterOutOfRange
                                 : below             ? kIntoRange
                                                     : kFasterInRange;
        if (halfway(tau) < threshold) {
            break;
        }
        tau = refine(tau * 0.5);
    }
    // Slower while a tempo above the range is not clearly the beat.
    while (60.0 * frameRate_ / tau > preferredHigh_ && tau * 2.0 <= maxTau_ &&
           halfway(tau * 2.0) < kFasterOutOfRange) {
        tau = refine(tau * 2.0);
    }
    return tau;
}

double BeatTracker::refine(double tau) const {
    // The strongest comb within 3 % of tau, then a parabola through it and
    // its neighbours for the fraction.
    constexpr double kStep = 0.01;
    double best = tau;
    double bestValue = -1e300;
    for (double t = tau * 0.97; t <= tau * 1.03; t += kStep) {
        if (t < minTau_ * 0.97 || t > maxTau_ * 1.03) {
            continue;
        }
        const double v = comb(t);
        if (v > bestValue) {
            bestValue = v;
            best = t;
        }
    }
    const double left = comb(best - kStep);
    const double right = comb(best + kStep);
    const double curvature = left - 2.0 * bestValue + right;
    if (curvature < 0.0) {
        const double shift = 0.5 * (left - right) / curvature;
        if (std::fabs(shift) <= 1.0) {
            best += shift * kStep;
        }
    }
    return best;
}

void BeatTracker::estimateTempo() {
    if (acf_[0] <= 0.0) {
        return;
    }
    smoothed_[0] = acf_[0];
    smoothed_[maxLag_] = acf_[maxLag_];
    for (int lag = 1; lag < maxLag_; ++lag) {
        smoothed_[lag] = 0.25 * acf_[lag - 1] + 0.5 * acf_[lag] + 0.25 * acf_[lag + 1];
    }
    double best = 0.0;
    double bestScore = 0.0;
    for (double tau = minTau_; tau <= maxTau_; tau += 0.05) {
        const double s = comb(tau) * prior(tau);
        if (s > bestScore) {
            bestScore = s;
            best = tau;
        }
    }
    if (best <= 0.0) {
        return;
    }
    const double chosen = chooseLevel(refine(best));
    if (tau_ <= 0.0) {
        setPeriod(chosen);
        return;
    }
    if (std::fabs(chosen / tau_ - 1.0) < kSameTempo) {
        setPeriod(tau_ + 0.2 * (chosen - tau_));
        candidateCount_ = 0;
        return;
    }
    if (candidate_ > 0.0 && std::fabs(chosen / candidate_ - 1.0) < kSameTempo) {
        ++candidateCount_;
        candidate_ += 0.3 * (chosen - candidate_);
    } else {
        candidate_ = chosen;
        candidateCount_ = 1;
    }
    const double ratio = candidate_ / tau_;
    const bool octave = std::fabs(ratio - 2.0) < 0.08 || std::fabs(ratio - 0.5) < 0.02;
    if (candidateCount_ >= (octave ? kOctaveSwitchAfter : kSwitchAfter)) {
        setPeriod(candidate_);
        candidateCount_ = 0;
    }
}

void BeatTracker::setPeriod(double tau) {
    tau_ = std::clamp(tau, minTau_, maxTau_);
    if (untilPrediction_ < 0) {
        untilPrediction_ = 1;
    }
}

void BeatTracker::trackBeat(double onset) {
    const int64_t now = frames_ - 1;
    const int at = static_cast<int>(now % kHistory);
    if (tau_ <= 0.0) {
        score_[at] = onset;
        return;
    }
    if (std::fabs(tau_ - weightsTau_) > 0.02) {
        weightsTau_ = tau_;
        weightsFrom_ = std::max(1, static_cast<int>(std::lround(tau_ * 0.5)));
        weightsTo_ = static_cast<int>(std::lround(tau_ * 2.0));
        for (int v = weightsFrom_; v <= weightsTo_; ++v) {
            const double x = kTightness * std::log(v / tau_);
            weights_[v - weightsFrom_] = std::exp(-0.5 * x * x);
        }
    }
    double best = 0.0;
    for (int v = weightsFrom_; v <= weightsTo_ && v <= now && v < kHistory; ++v) {
        best = std::max(best, weights_[v - weightsFrom_] * score_[(now - v) % kHistory]);
    }
    score_[at] = (1.0 - kScoreMemory) * onset + kScoreMemory * best;

    if (checkFrame_ >= 0 && now >= checkFrame_ + kOnsetReach) {
        checkSalience();
    }
    if (untilPrediction_ > 0 && --untilPrediction_ == 0) {
        predictBeat();
    }
    if (untilBeat_ > 0 && --untilBeat_ == 0) {
        const int64_t index = nextIndex_++;
        if (nextSignalled_) {
            ++signalled_;
            lastSignalled_ = frameSample(now);
            signalledInBuffer_ = true;
        }
        checkFrame_ = now;
        checkIndex_ = index;
        checkSignalled_ = nextSignalled_;
    }
}

void BeatTracker::predictBeat() {
    const int64_t now = frames_ - 1;
    const int ahead = static_cast<int>(std::ceil(tau_));
    // The scores of the coming period if no onset came.
    for (int j = 1; j <= ahead; ++j) {
        double best = 0.0;
        for (int v = weightsFrom_; v <= weightsTo_; ++v) {
            const int64_t frame = now + j - v;
            double value;
            if (frame > now) {
                value = future_[frame - now];
            } else if (frame >= 0 && now - frame < kHistory) {
                value = score_[frame % kHistory];
            } else {
                value = 0.0;
            }
            best = std::max(best, weights_[v - weightsFrom_] * value);
        }
        future_[j] = kScoreMemory * best;
    }
    // The beat is expected half a period ahead.
    const double centre = tau_ * 0.5;
    int due = std::max(1, static_cast<int>(std::lround(centre)));
    double bestValue = -1.0;
    for (int j = 1; j <= ahead; ++j) {
        const double d = (j - centre) / centre;
        const double value = future_[j] * std::exp(-0.5 * d * d);
        if (value > bestValue) {
            bestValue = value;
            due = j;
        }
    }
    untilBeat_ = due;
    untilPrediction_ = due + static_cast<int>(std::lround(tau_ * 0.5));
    // Signalled while onsets as strong as beats come: none within the last
    // three quarters of a period means a gap in the drums, where beats are
    // only signalled once heard.
    nextSignalled_ = salience_ <= 0.0 || now - lastHeard_ <= 0.75 * tau_;
    slotIndex_ = nextIndex_;
    slotSample_ = frameSample(now + due);
    slotSignalled_ = nextSignalled_;
}

void BeatTracker::checkSalience() {
    double heard = 0.0;
    for (int64_t f = checkFrame_ - kOnsetReach; f <= checkFrame_ + kOnsetReach; ++f) {
        heard = std::max(heard, odfAt(f));
    }
    const bool present = salience_ > 0.0 ? heard >= kHeard * salience_ : heard > 2.0 * mean_;
    if (present) {
        salience_ = salience_ > 0.0 ? 0.9 * salience_ + 0.1 * heard : heard;
        if (!checkSignalled_) {
            // Back after a gap: the beat is signalled as soon as it is heard.
            ++signalled_;
            lastSignalled_ = frameSample(frames_ - 1);
            signalledInBuffer_ = true;
            slotIndex_ = checkIndex_;
            slotSample_ = frameSample(checkFrame_);
            slotSignalled_ = true;
        }
    }
    checkFrame_ = -1;
}
