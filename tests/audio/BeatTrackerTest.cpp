#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/BeatTracker.h"
#include "audio/Polynom.h"
#include "audio/TempoService.h"

using audiotest::BufferSource;
using audiotest::Clicks;
using audiotest::kRate;

namespace {

constexpr int kFrames = 2048;

// Steady amplitude of a filter's answer to a sine, after it settled.
double sineGain(Filter& filter, double fs, double frequency) {
    double peak = 0.0;
    const int samples = static_cast<int>(fs * 4);
    for (int i = 0; i < samples; ++i) {
        const double y = filter.processData(std::sin(2.0 * M_PI * frequency * i / fs));
        if (i > samples / 2) {
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

TEST(Polynom, Arithmetic) {
    const Polynom a{1.0, 2.0};       // 1 + 2x
    const Polynom b{-1.0, 0.0, 3.0}; // -1 + 3x^2
    struct {
        const char* name;
        Polynom result;
        std::vector<double> expected;
    } cases[] = {
        {"sum", a + b, {0.0, 2.0, 3.0}},
        {"difference", a - b, {2.0, 2.0, -3.0}},
        {"product", a * b, {-1.0, -2.0, 3.0, 6.0}},
        {"square", a * a, {1.0, 4.0, 4.0}},
        {"scaled", 2.5 * a, {2.5, 5.0}},
        {"by the empty polynomial", a * Polynom(), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.coefficients(), c.expected) << c.name;
    }
    Polynom p = b;
    p.reduce();
    EXPECT_EQ(p.coefficients(), (std::vector<double>{0.0, 3.0}));
    EXPECT_EQ(p.degree(), 1);
    p.expand(3);
    EXPECT_EQ(p.coefficients(), (std::vector<double>{0.0, 3.0, 0.0, 0.0}));
    p.init(-1);
    EXPECT_EQ(p.degree(), -1);
    EXPECT_EQ(p[0], 0.0);
}

// The bilinear design agrees with the textbook closed form of the
// second-order Butterworth low-pass.
TEST(BeatTrackerFilters, LowPassCoefficients) {
    for (double fc : {10.0, 300.0, 1000.0}) {
        SCOPED_TRACE(fc);
        const double fs = 2756.25;
        Filter f;
        ASSERT_TRUE(f.initLowPass(fs, fc, 2));
        const double k = std::tan(static_cast<double>(3.14159265358979f) * fc / fs);
        const double q = 1.0 + std::sqrt(2.0) * k + k * k;
        const double b[] = {k * k / q, 2.0 * k * k / q, k * k / q};
        const double a[] = {2.0 * (k * k - 1.0) / q, (1.0 - std::sqrt(2.0) * k + k * k) / q};
        ASSERT_EQ(f.GetB().size(), 3u);
        ASSERT_EQ(f.GetA().size(), 2u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(f.GetB()[i], b[i], 1e-12 * (1.0 + std::fabs(b[i]))) << i;
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(f.GetA()[i], a[i], 1e-12 * (1.0 + std::fabs(a[i]))) << i;
        }
    }
}

TEST(BeatTrackerFilters, LowPassPassesDCAndHalvesThePowerAtItsCutOff) {
    struct {
        double fs, fc;
    } cases[] = {{2756.25, 300.0}, {2756.25, 10.0}, {44100.0, 1000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fc);
        Filter dc;
        ASSERT_TRUE(dc.initLowPass(c.fs, c.fc, 2));
        double y = 0.0;
        for (int i = 0; i < c.fs * 2; ++i) {
            y = dc.processData(1.0);
        }
        EXPECT_NEAR(y, 1.0, 1e-6);

        Filter atCutOff, above;
        ASSERT_TRUE(atCutOff.initLowPass(c.fs, c.fc, 2));
        ASSERT_TRUE(above.initLowPass(c.fs, c.fc, 2));
        EXPECT_NEAR(sineGain(atCutOff, c.fs, c.fc), std::sqrt(0.5), 0.01);
        // Second order: -40 dB a decade.
        EXPECT_LT(sineGain(above, c.fs, std::min(c.fc * 4, c.fs * 0.45)), 0.07);
    }
    Filter bad;
    EXPECT_FALSE(bad.init(-1, 2, nullptr, nullptr));
    EXPECT_FALSE(bad.initLowPass(2756.25, 300.0, 3));
}

TEST(BeatTrackerFilters, CombResonatorRingsAtItsOwnPeriod) {
    // Pulses every 40 values: the resonator of period 40 builds up, its
    // neighbours do not.
    auto response = [](int period) {
        Resonnator r(period, 2.0 * 86.1328125);
        double peak = 0.0;
        for (int i = 0; i < 40 * 30; ++i) {
            peak = std::max(peak, r.processData(i % 40 == 0 ? 1.0 : 0.0));
        }
        return peak;
    };
    const double tuned = response(40);
    EXPECT_GT(tuned, 0.5);
    EXPECT_GT(tuned, 2.0 * response(33));
    EXPECT_GT(tuned, 2.0 * response(47));
}

// Beat detection on the audio's own time, fed faster than real time.
class OfflineDetection : public BeatDetection {
public:
    double BufferTime() override { return now; }
    double now = 0.0;
};

struct TrackRun {
    std::vector<double> beats; // ms
    double lastPeriod = 0.0;
    float tempo = 0.0f;
};

TrackRun track(double bpm, double seconds) {
    BufferSource source;
    source.Feed(std::vector<short>(kFrames, 0)); // sets the buffer size
    OfflineDetection detection;
    EXPECT_TRUE(detection.Init(source));
    TrackRun run;
    const int buffers = static_cast<int>(seconds * kRate / kFrames);
    for (int b = 0; b < buffers; ++b) {
        detection.now = (b + 1) * kFrames * 1000.0 / kRate;
        source.Feed(Clicks(bpm, kFrames, b * kFrames));
        if (detection.GetLastResult() & 0xFF) {
            run.beats.push_back(detection.now);
        }
        detection.Trigger();
    }
    run.lastPeriod = detection.GetPeriod();
    run.tempo = detection.GetTempo();
    return run;
}

TEST(BeatDetectionOffline, ClickTrackGivesItsPeriodAndTwiceItsRate) {
    const TrackRun run = track(120.0, 12.0);
    EXPECT_NEAR(60000.0 / run.lastPeriod, 120.0, 1.0);
    EXPECT_NEAR(run.tempo, 240.0f, 2.0f);
    ASSERT_GT(run.beats.size(), 10u);
    // Never twice within half a period.
    for (size_t i = 1; i < run.beats.size(); ++i) {
        EXPECT_GT(run.beats[i] - run.beats[i - 1], 250.0) << i;
    }
}

// Off 120, the resonators' whole periods fit some beat periods less well
// than their multiples: the tracker may settle on two or three beats, but
// always on the beat grid.
TEST(BeatDetectionOffline, OtherTemposLockOntoWholeBeats) {
    for (double bpm : {90.0, 100.0, 128.0, 140.0}) {
        SCOPED_TRACE(bpm);
        const TrackRun run = track(bpm, 15.0);
        const double beats = run.lastPeriod / (60000.0 / bpm);
        EXPECT_NEAR(beats, std::round(beats), 0.03);
        EXPECT_GE(std::round(beats), 1.0);
        EXPECT_LE(std::round(beats), 3.0);
    }
}

TEST(BeatDetectionOffline, InitNeedsASource) {
    BeatDetection detection;
    EXPECT_FALSE(detection.Init(nullptr));
    EXPECT_FLOAT_EQ(detection.GetTempo(), 240.0f);
    EXPECT_FALSE(detection.IsBeatTime());
}

} // namespace
