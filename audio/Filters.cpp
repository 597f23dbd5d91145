#include "audio/Filters.h"

#include <algorithm>
#include <cmath>

#include "audio/Polynom.h"

namespace {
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
