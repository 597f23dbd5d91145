// The beat tracker: the sound is reduced to an onset envelope (spectral flux
// of log band energies) at a fixed hop of 512/44100 s whatever the sample
// rate or the buffer size; an exponentially weighted autocorrelation of the
// envelope gives the tempo (a comb over four multiples of each fractional
// period from 60 to 200 beats per minute, a log-Gaussian preference for the
// user's range, and a choice of the metrical level between half and double
// time); a cumulative-score beat tracker predicts each beat half a period
// ahead, and keeps the beat through a gap in the drums without signalling
// beats there. Everything here runs on the analysis thread; nothing here
// allocates once init has run.
#pragma once

#include <cstdint>
#include <vector>

class BeatTracker {
public:
    // The envelope's hop: 86.13 values a second.
    static constexpr double kHopSeconds = 512.0 / 44100.0;
    static constexpr double kMinBpm = 60.0;
    static constexpr double kMaxBpm = 200.0;

    BeatTracker() = default;
    BeatTracker(const BeatTracker&) = delete;
    BeatTracker& operator=(const BeatTracker&) = delete;

    // Sample rate, samples per buffer given to process, single band (the
    // only form built), no delay correction (the tracker runs on the
    // audio's own sample count: nothing to correct), tempo hint (60 to 200
    // beats per minute starts there, else nothing). False for a rate below
    // 8000 Hz or a buffer of no samples.
    bool init(int rate, int samples, bool singleBand, bool noDelayCorrection, int hint);
    void close();
    // The preferred tempo range (beats per minute) that settles half and
    // double time; 80 to 160 by default.
    void SetPreferredRange(double low, double high);

    // One buffer of GetSamples() 16-bit samples per side (the two sides are
    // averaged; pass the same buffer twice for mono). t is not used.
    // Returns 0 before a tempo is known, else the rounded period in ms times
    // 65536, plus 1 when a beat was signalled within this buffer.
    int process(const short* left, const short* right, double t);
    // Any number of mono samples.
    void processData(const short* samples, int count);

    // The beat period in ms (fractional), 0 before a tempo is known.
    double GetPeriod() const;
    // The music's tempo in beats per minute, 0 before one is known.
    double GetBpm() const;
    int GetSamples() const { return samples_; }
    int GetRate() const { return rate_; }
    // Samples processed so far.
    int64_t GetPosition() const { return position_; }
    // Beats signalled so far, and the sample position of the last one.
    int64_t GetBeatCount() const { return signalled_; }
    double GetLastBeat() const { return lastSignalled_; }

    // The beat the tracker is heading for: its number (from 0), its sample
    // position (predicted half a period ahead, or a past beat confirmed late
    // after a gap) and whether it is to be signalled (false in a gap in the
    // drums). False before the first prediction.
    bool GetNextBeat(int64_t& index, double& sample, bool& signalled) const;
    // No onset as strong as a beat for a period and a half: the drums have
    // stopped; the tempo is held and the beat grid runs on unsignalled.
    bool IsQuiet() const { return quiet_; }

private:
    void analyseFrame();
    double flux();
    void updateAutocorrelation(double value);
    void estimateTempo();
    double comb(double tau) const;
    double lagValue(double lag) const;
    double prior(double tau) const;
    double chooseLevel(double tau) const;
    double refine(double tau) const;
    void setPeriod(double tau);
    void trackBeat(double onset);
    void predictBeat();
    void checkSalience();
    double frameSample(int64_t frame) const;
    double odfAt(int64_t frame) const;

    int rate_ = 44100;
    int samples_ = 0;
    double hop_ = 512.0; // samples per envelope value
    int fftSize_ = 1024;

    // Input history: the last fftSize_ samples.
    std::vector<float> input_;
    int inputPos_ = 0;
    int64_t position_ = 0;
    double nextFrameEnd_ = 0.0;
    std::vector<float> window_, frame_, re_, im_;
    std::vector<int> bandStart_, bandEnd_;
    std::vector<double> bandLevel_;
    double energyReference_ = 1.0;

    // The onset envelope: raw (for the beat scores) and with its running
    // mean removed (for the autocorrelation), kept for kHistory values.
    static constexpr int kHistory = 512;
    std::vector<double> odf_, centred_;
    int64_t frames_ = 0;
    double mean_ = 0.0;
    double meanAlpha_ = 0.0;

    // Exponentially weighted autocorrelation, lags 0 to maxLag_.
    std::vector<double> acf_, smoothed_;
    int maxLag_ = 0;
    double acfDecay_ = 0.0;

    // Tempo (periods in envelope values).
    double frameRate_ = 1.0 / kHopSeconds;
    double minTau_ = 0.0, maxTau_ = 0.0;
    double preferredLow_ = 80.0, preferredHigh_ = 160.0;
    double tau_ = 0.0; // 0: none yet
    double candidate_ = 0.0;
    int candidateCount_ = 0;
    int sinceEstimate_ = 0;

    // Cumulative beat score (ring of kHistory) and its past-window weights.
    std::vector<double> score_, weights_, future_;
    int weightsFrom_ = 0, weightsTo_ = -1;
    double weightsTau_ = 0.0;
    int untilPrediction_ = -1;
    int untilBeat_ = -1;

    // Beats: the number of the next one, its frame and whether it is to be
    // signalled; salience of the beats heard.
    int64_t nextIndex_ = 0;
    int64_t slotIndex_ = -1;
    double slotSample_ = 0.0;
    bool slotSignalled_ = false;
    bool nextSignalled_ = true;
    int64_t checkFrame_ = -1; // the beat whose onset is to be checked
    int64_t checkIndex_ = -1;
    bool checkSignalled_ = false;
    double salience_ = 0.0; // running salience of heard beats
    int64_t lastHeard_ = 0; // the last frame with an onset as strong as a beat
    bool quiet_ = false;
    int64_t signalled_ = 0;
    double lastSignalled_ = -1.0;
    bool signalledInBuffer_ = false;
    std::vector<short> mono_;
};
