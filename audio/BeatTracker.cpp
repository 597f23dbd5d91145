#include "audio/BeatTracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/Polynom.h"

namespace {
// The process-wide first-call flag: only the first buffer the process ever
// tracks takes the expected interval as its measured one.
std::atomic<bool> firstCall{true};

constexpr double kDecimatedRate = 2756.25;
constexpr double kEnvelopeRate = 86.1328125;

int wrap(int value, int length) {
    value %= length;
    return value < 0 ? value + length : value;
}
} // namespace

// --- Filter

bool Filter::init(int nb, int na, const double* b, const double* a) {
    if (nb < 0 || na < 0) {
        return false;
    }
    nb_ = nb;
    na_ = na;
    b_.clear();
    a_.clear();
    if (b) {
        b_.assign(b, b + nb);
    }
    if (a) {
        a_.assign(a, a + na);
    }
    input_.assign(nb, 0.0);
    output_.assign(na, 0.0);
    inPos_ = 0;
    outPos_ = 0;
    return true;
}

bool Filter::initLowPass(double fs, double fc, int order) {
    if (order != 2 || fs <= 0.0 || fc <= 0.0) {
        return false;
    }
    // The analogue Butterworth prototype wc^2 / (s^2 + sqrt(2) wc s + wc^2),
    // with the cut-off prewarped (pi in single precision, as the design has
    // always taken it), through s = 2 fs (1 - z^-1) / (1 + z^-1): numerator
    // and denominator are multiplied by (1 + z^-1)^2, as polynomials in z^-1.
    const double pi = static_cast<double>(3.14159265358979f);
    const double wc = 2.0 * fs * std::tan(pi * fc / fs);
    const double k = 2.0 * fs;
    const Polynom plus{1.0, 1.0};   // 1 + z^-1
    const Polynom minus{1.0, -1.0}; // 1 - z^-1
    Polynom numerator = (wc * wc) * (plus * plus);
    Polynom denominator = (k * k) * (minus * minus) + (std::sqrt(2.0) * wc * k) * (minus * plus) +
                          (wc * wc) * (plus * plus);
    // Normalised by the z^0 coefficient of the denominator, which is dropped.
    const double a0 = denominator[0];
    numerator *= 1.0 / a0;
    denominator *= 1.0 / a0;
    denominator.reduce();
    return init(numerator.degree() + 1, denominator.degree() + 1, numerator.coefficients().data(),
                denominator.coefficients().data());
}

double Filter::processData(double x) {
    if (nb_ > 0) {
        inPos_ = wrap(inPos_ - 1, nb_);
        input_[inPos_] = x;
    }
    const double y = convolution();
    if (na_ > 0) {
        outPos_ = wrap(outPos_ - 1, na_);
        output_[outPos_] = y;
    }
    return y;
}

double Filter::convolution() {
    double y = 0.0;
    for (int i = 0; i < static_cast<int>(b_.size()); ++i) {
        y += b_[i] * input_[(inPos_ + i) % nb_];
    }
    for (int j = 0; j < static_cast<int>(a_.size()); ++j) {
        y -= a_[j] * output_[(outPos_ + j) % na_];
    }
    return y;
}

// --- Resonnator

Resonnator::Resonnator(int period, double h) : period_(std::max(1, period)) {
    alpha_ = std::pow(0.5, 0.5 * period_ / (period_ + h));
    init(1, period_, nullptr, nullptr);
}

double Resonnator::convolution() {
    // The slot about to be overwritten holds y[t - T].
    const double old = output_[wrap(outPos_ - 1, period_)];
    return alpha_ * old + (1.0 - alpha_) * input_[inPos_];
}

void Resonnator::shift() {
    outPos_ = wrap(outPos_ - 1, period_);
    output_[outPos_] = 0.0;
}

void Resonnator::addEnergy(double value) {
    output_[outPos_] += value;
}

void Resonnator::updateEnergy() {
    if (outPos_ == maxSlot_) {
        // The maximum was just overwritten: search again, first slot first.
        maxSlot_ = 0;
        maxEnergy_ = output_[0];
        for (int i = 1; i < period_; ++i) {
            if (output_[i] > maxEnergy_) {
                maxEnergy_ = output_[i];
                maxSlot_ = i;
            }
        }
    } else if (output_[outPos_] > maxEnergy_) {
        maxEnergy_ = output_[outPos_];
        maxSlot_ = outPos_;
    }
}

int Resonnator::getPhase() const {
    return wrap(maxSlot_ + period_ - outPos_, period_);
}

void Resonnator::adjustDelay(int k) {
    outPos_ = wrap(outPos_ - k, period_);
}

// --- AudioChannel

AudioChannel::~AudioChannel() {
    for (Resonnator* r : resonators_) {
        delete r;
    }
}

bool AudioChannel::initLowPass(double fs, double fc, int order) {
    if (!band_.initLowPass(fs, fc, order)) {
        return false;
    }
    return init(fs);
}

bool AudioChannel::init(double fs) {
    if (fs <= 0.0) {
        return false;
    }
    fs_ = fs;
    d_ = std::floor(fs / kEnvelopeRate + 0.5);
    if (d_ < 1.0) {
        d_ = 1.0;
    }
    fe_ = fs / d_;
    if (!envelope_.initLowPass(fs, 10.0, 2)) {
        return false;
    }
    tmin_ = static_cast<int>(std::floor(60.0 * fe_ / 160.0));
    tmax_ = static_cast<int>(std::floor(60.0 * fe_ / 40.0));
    for (Resonnator* r : resonators_) {
        delete r;
    }
    resonators_.clear();
    count_ = tmax_ + 1 - tmin_;
    for (int k = 0; k < count_; ++k) {
        resonators_.push_back(new Resonnator(tmin_ + k, 2.0 * fe_));
    }
    accumulator_ = 0.0;
    accumulated_ = 0;
    previousEnvelope_ = 0.0;
    return true;
}

int AudioChannel::processData(const double* values, int count) {
    // Values left over from the last call (fewer than D) are dropped.
    accumulator_ = 0.0;
    accumulated_ = 0;
    int produced = 0;
    for (int i = 0; i < count; ++i) {
        const double u = band_.processData(values[i]);
        const double e = envelope_.processData(std::fabs(u));
        accumulator_ += e;
        accumulated_ += 1;
        if (accumulated_ >= d_) {
            const double env = accumulator_ / d_;
            accumulator_ = 0.0;
            accumulated_ = 0;
            const double diff = std::max(0.0, env - previousEnvelope_);
            previousEnvelope_ = env;
            for (Resonnator* r : resonators_) {
                r->processData(diff);
            }
            ++produced;
        }
    }
    return produced;
}

void AudioChannel::adjustDelay(double ms) {
    const int k = static_cast<int>(std::floor(ms * fe_ / 1000.0 + 0.5));
    for (Resonnator* r : resonators_) {
        r->adjustDelay(k);
    }
}

// --- Decision

bool Decision::init(double fs, int hint) {
    if (!AudioChannel::init(fs)) {
        return false;
    }
    energy_.assign(tmax_, 0.0);
    score_.assign(tmax_, 0.0);
    if (hint >= 40 && hint <= 160) {
        current_ = static_cast<int>(std::floor(60.0 * fe_ / hint)) - tmin_;
        current_ = std::clamp(current_, 0, count_ - 1);
        counter_ = 500;
    } else {
        current_ = count_ / 2;
        counter_ = 20;
    }
    return true;
}

void Decision::shift(int r) {
    resonators_[r]->shift();
}

void Decision::addEnergy(int r, int back, Resonnator* source) {
    resonators_[r]->addEnergy(source->Output(back));
}

void Decision::updateEnergy(int r) {
    resonators_[r]->updateEnergy();
}

bool Decision::getBeatDecision(double* period) {
    *period = 0.0;
    for (int r = 0; r < count_; ++r) {
        energy_[r] = resonators_[r]->getMaxEnergy();
        score_[r] = 0.0;
    }
    int best = -1;
    double bestScore = 0.0;
    for (int r = 3; r <= count_ - 4; ++r) {
        double score = 0.0;
        for (int k = -3; k <= 3; ++k) {
            const double d = energy_[r] - energy_[r + k];
            score += d * d;
        }
        score_[r] = score;
        if (score > bestScore) {
            bestScore = score;
            best = r;
        }
    }
    if (best < 0) {
        return false;
    }

    const double tempoBest = 60.0 * fe_ / (tmin_ + best);
    const double tempoCurrent = 60.0 * fe_ / (tmin_ + current_);
    if (std::fabs(tempoBest - tempoCurrent) >= 5.0) {
        if (counter_ > 0) {
            --counter_;
        } else {
            current_ = best;
            counter_ = 1;
        }
    } else {
        current_ = best;
        counter_ = std::min(500, counter_ + 1);
    }

    const int phase = resonators_[current_]->getPhase();
    *period = (tmin_ + current_) * 1000.0 / fe_;
    const bool beat = phase < previousPhase_;
    previousPhase_ = phase;
    return beat;
}

// --- BeatTracker

BeatTracker::~BeatTracker() {
    close();
}

bool BeatTracker::init(int rate, int samples, bool singleBand, bool noDelayCorrection, int hint) {
    close();
    // Only the single-band form is built.
    if (!singleBand || rate <= 0 || samples <= 0) {
        return false;
    }
    rate_ = rate;
    samples_ = samples;
    noDelayCorrection_ = noDelayCorrection;
    channelCount_ = 1;
    cutoff_ = 300.0;
    m_ = std::max(1, static_cast<int>(std::floor(rate / kDecimatedRate + 0.5)));
    const double fs = rate / static_cast<double>(m_);
    input_.assign(samples, 0.0);
    decimated_.assign(samples / m_, 0.0);

    auto* channel = new AudioChannel();
    channels_.push_back(channel);
    if (!channel->initLowPass(fs, cutoff_, 2)) {
        close();
        return false;
    }
    channel->tracker_ = this;
    decision_ = new Decision();
    if (!decision_->init(fs, hint)) {
        close();
        return false;
    }
    previousTime_ = 0;
    lastBeat_ = 0.0;
    period_ = 500.0;
    measured_ = 0.0;
    expected_ = samples * 1000.0 / rate;
    return true;
}

void BeatTracker::close() {
    for (AudioChannel* c : channels_) {
        delete c;
    }
    channels_.clear();
    delete decision_;
    decision_ = nullptr;
    channelCount_ = 0;
}

void BeatTracker::adjustDelay(double ms) {
    for (AudioChannel* c : channels_) {
        c->adjustDelay(ms);
    }
    if (decision_) {
        decision_->adjustDelay(ms);
    }
}

void BeatTracker::processData(const double* values, int count) {
    if (channels_.empty() || !decision_) {
        return;
    }
    int produced = 0;
    for (AudioChannel* c : channels_) {
        produced = c->processData(values, count);
    }
    const int resonators = decision_->GetResonatorCount();
    for (int r = 0; r < resonators; ++r) {
        for (int back = produced - 1; back >= 0; --back) {
            decision_->shift(r);
            for (AudioChannel* c : channels_) {
                decision_->addEnergy(r, back, c->GetResonator(r));
            }
            decision_->updateEnergy(r);
        }
    }
}

int BeatTracker::process(const short* left, const short* right, double t) {
    if (channels_.empty() || !decision_) {
        return 0;
    }
    if (firstCall.exchange(false)) {
        measured_ = expected_;
    } else {
        measured_ = t - previousTime_;
        if (!noDelayCorrection_ && std::fabs(measured_ - expected_) > 2.0) {
            adjustDelay(t - previousTime_ - expected_);
        }
    }

    for (int i = 0; i < samples_; ++i) {
        input_[i] = static_cast<double>(left[i]) + static_cast<double>(right[i]);
    }
    const int decimatedCount = samples_ / m_;
    for (int j = 0; j < decimatedCount; ++j) {
        double sum = 0.0;
        for (int k = 0; k < m_; ++k) {
            sum += input_[m_ * j + k];
        }
        decimated_[j] = sum / m_;
    }
    processData(decimated_.data(), decimatedCount);

    double p = 0.0;
    const bool beat = decision_->getBeatDecision(&p);
    if (p != 0.0 && beat && t > period_ * 0.5 + lastBeat_) {
        period_ = p;
        lastBeat_ = t;
        previousTime_ = static_cast<int>(t);
        return static_cast<int>(std::floor(p + 0.5)) * 65536 + 1;
    }
    period_ = p;
    previousTime_ = static_cast<int>(t);
    return 0;
}
