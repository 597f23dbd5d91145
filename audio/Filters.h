// Filters of the audio analysis: a direct-form IIR filter with a
// second-order Butterworth low-pass design, and a comb resonator.
#pragma once

#include <vector>

// A direct-form IIR filter: y[t] = sum b[i] x[t-i] - sum a[j] y[t-1-j] (the
// leading 1 of the denominator is not stored). Histories are circular.
class Filter {
public:
    virtual ~Filter() = default;
    // Lengths and coefficients (a null array stays empty); histories cleared.
    bool init(int nb, int na, const double* b, const double* a);
    // Second-order Butterworth low-pass by the bilinear transform with
    // prewarping (only order 2 is designed).
    bool initLowPass(double fs, double fc, int order);
    double processData(double x);

    int GetInputLength() const { return nb_; }
    const std::vector<double>& GetB() const { return b_; }
    const std::vector<double>& GetA() const { return a_; }

protected:
    virtual double convolution();

    int nb_ = 0;
    int na_ = 0;
    std::vector<double> b_, a_;
    std::vector<double> input_, output_;
    int inPos_ = 0;
    int outPos_ = 0;
};

// A comb filter of period T envelope values: y[t] = alpha y[t-T] +
// (1 - alpha) x[t]. Its output history also serves as a
// circular energy store of length T.
class Resonnator : public Filter {
public:
    Resonnator(int period, double h);

    int GetPeriod() const { return period_; }
    double GetAlpha() const { return alpha_; }
    // The output k steps back (0: the newest).
    double Output(int back) const { return output_[(back + outPos_) % period_]; }

    // Energy-store operations on the output history.
    void shift();
    void addEnergy(double value);
    void updateEnergy();
    double getMaxEnergy() const { return maxEnergy_ * weight_; }
    int getPhase() const;
    // Moves the output position as if k steps had passed.
    void adjustDelay(int k);

protected:
    double convolution() override;

private:
    int period_;
    double alpha_;
    double weight_ = 1.0;
    double maxEnergy_ = 0.0;
    int maxSlot_ = -1;
};
