// The resonator-bank beat tracker: the sound is reduced to an onset envelope
// of about 86 values a second, 98 comb filters tuned from 40 to 160 beats per
// minute ring with it, and a decision stage picks the most pronounced one,
// holds on to it with hysteresis and signals a beat each time its energy
// peak recurs. Everything here runs on the recording thread.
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
// (1 - alpha) x[t]. The decision stage also uses its output history as a
// circular energy store of length T.
class Resonnator : public Filter {
public:
    Resonnator(int period, double h);

    int GetPeriod() const { return period_; }
    double GetAlpha() const { return alpha_; }
    // The output k steps back (0: the newest).
    double Output(int back) const { return output_[(back + outPos_) % period_]; }

    // Energy-store operations of the decision stage.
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

class BeatTracker;

// One band of the tracker: band filter, envelope at about 86 Hz, and the
// resonator bank fed with the positive envelope differences.
class AudioChannel {
public:
    AudioChannel() = default;
    virtual ~AudioChannel();
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    bool initLowPass(double fs, double fc, int order);
    bool init(double fs);
    // Returns the number of envelope values produced.
    int processData(const double* values, int count);
    void adjustDelay(double ms);

    int GetResonatorCount() const { return count_; }
    int GetTmin() const { return tmin_; }
    int GetTmax() const { return tmax_; }
    double GetEnvelopeRate() const { return fe_; }
    Resonnator* GetResonator(int i) { return resonators_[i]; }

    BeatTracker* tracker_ = nullptr;

protected:
    Filter band_;
    Filter envelope_;
    std::vector<Resonnator*> resonators_;
    int count_ = 0;
    int tmin_ = 0;
    int tmax_ = 0;
    double fs_ = 44100.0;
    double d_ = 4.0;
    double fe_ = 86.1328125;
    double accumulator_ = 0.0;
    int accumulated_ = 0;
    double previousEnvelope_ = 0.0;
};

// The decision stage: the resonator set as energy stores, the choice of the
// current resonator and the beat signal.
class Decision : public AudioChannel {
public:
    bool init(double fs, int hint);
    void shift(int r);
    void addEnergy(int r, int back, Resonnator* source);
    void updateEnergy(int r);
    // Beat or not; gives the current period in milliseconds (0 when no
    // resonator stands out).
    bool getBeatDecision(double* period);

    int GetCurrent() const { return current_; }
    int GetCounter() const { return counter_; }

private:
    std::vector<double> energy_, score_;
    int current_ = 0;
    int counter_ = 0;
    int previousPhase_ = 1000;
};

class BeatTracker {
public:
    BeatTracker() = default;
    ~BeatTracker();
    BeatTracker(const BeatTracker&) = delete;
    BeatTracker& operator=(const BeatTracker&) = delete;

    // Sample rate, samples per buffer, single band (the only form built),
    // no delay correction, tempo hint (40 to 160 beats per minute, else none).
    bool init(int rate, int samples, bool singleBand, bool noDelayCorrection, int hint);
    void close();
    // One buffer of `samples` 16-bit samples per side at time t (ms).
    // Returns 0, or the rounded period in ms times 65536 plus 1 on a beat.
    int process(const short* left, const short* right, double t);
    void processData(const double* values, int count);
    void adjustDelay(double ms);

    double GetPeriod() const { return period_; }
    int GetSamples() const { return samples_; }
    Decision* GetDecision() { return decision_; }

private:
    double rate_ = 44100.0;
    int m_ = 4;
    double cutoff_ = 300.0;
    int channelCount_ = 0;
    int samples_ = 0;
    std::vector<AudioChannel*> channels_;
    Decision* decision_ = nullptr;
    std::vector<double> input_, decimated_;
    int previousTime_ = 0;
    double lastBeat_ = 0.0;
    double period_ = 500.0;
    double measured_ = 0.0;
    double expected_ = 0.0;
    bool noDelayCorrection_ = false;
};
