#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/Filters.h"
#include "audio/Polynom.h"
#include "audio/TempoService.h"

using audiotest::BufferSource;
using audiotest::kRate;
using audiotest::Render;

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

// Beat detection on the audio's own time, fed faster than real time: the
// buffers' time stamps and the window's ticks are given.
class OfflineDetection : public BeatDetection {
public:
    double BufferTime() override { return now; }
    void Trigger() override { TriggerAt(tick); }
    double now = 0.0;  // ms, the last sample of the buffer being tracked
    double tick = 0.0; // ms, the window's tick
};

struct Rig {
    int frames = 2048;     // per buffer
    double jitterMs = 0.0; // buffer time stamps off by up to this
    double tickMs = 30.0;  // the window's tick
    float low = 80.0f, high = 160.0f;
};

struct TrackRun {
    float bpm = 0.0f;                            // shown at the end
    float tempo = 0.0f;                          // the value the clip synchronisation takes
    std::vector<double> ticks;                   // ms of the ticks that saw a beat
    std::vector<std::pair<double, float>> shown; // the shown tempo after each buffer
    int64_t signalled = 0;
};

// Runs a track buffer by buffer with the window's ticks in between, through
// the tempo service as the automation reaches it.
TrackRun track(const std::vector<short>& audio, int rate, const Rig& setup = {}) {
    BufferSource source;
    AudioParameters params;
    params.rate = rate;
    source.Init(params);
    source.SetBufferSize(setup.frames * 2);
    OfflineDetection detection;
    detection.SetPreferredRange(setup.low, setup.high);
    EXPECT_TRUE(detection.Init(source));
    TempoService::Reset();
    TempoService* service = TempoService::Instance();
    service->SetSource(detection);
    uint32_t noise = 99u;
    TrackRun run;
    const int buffers = static_cast<int>(audio.size()) / setup.frames;
    const double bufferMs = setup.frames * 1000.0 / rate;
    for (int b = 0; b < buffers; ++b) {
        const double end = (b + 1) * bufferMs;
        noise = noise * 1664525u + 1013904223u;
        const double jitter = ((noise >> 8) / 8388608.0 - 1.0) * setup.jitterMs;
        detection.now = end + jitter;
        source.Feed(audio.data() + static_cast<size_t>(b) * setup.frames, setup.frames);
        run.shown.push_back({end, service->GetBpm()});
        // The ticks until the next buffer arrives.
        const double firstTick = std::ceil(end / setup.tickMs) * setup.tickMs;
        for (double tick = firstTick; tick < end + bufferMs; tick += setup.tickMs) {
            if (tick < end) {
                continue;
            }
            detection.tick = tick;
            service->Trigger();
            if (service->IsBeatTime()) {
                run.ticks.push_back(tick);
            }
        }
    }
    run.bpm = service->GetBpm();
    run.tempo = service->GetTempo();
    run.signalled = detection.GetBeatCount();
    service->ClearSource();
    detection.Close();
    return run;
}

// Ticks that saw a beat between two times (ms).
int ticksBetween(const TrackRun& run, double from, double to) {
    return static_cast<int>(std::count_if(run.ticks.begin(), run.ticks.end(),
                                          [&](double t) { return t >= from && t < to; }));
}

TEST(BeatDetectionOffline, ShownTempoOfClicksAndDrums) {
    for (bool clicks : {true, false}) {
        for (double bpm : {90.0, 128.0, 140.0, 174.0}) {
            SCOPED_TRACE(testing::Message() << (clicks ? "clicks " : "drums ") << bpm);
            audiotest::DrumLoop loop;
            loop.bpm = bpm;
            loop.seconds = 16.0;
            loop.clicksOnly = clicks;
            const TrackRun run = track(Render(loop), kRate);
            EXPECT_NEAR(run.bpm, bpm, bpm * 0.01);
            // The clip synchronisation keeps computing with twice the rate.
            EXPECT_FLOAT_EQ(run.tempo, 2.0f * run.bpm);
            // Every beat of the last eight seconds counted once.
            const double beats = 8.0 * bpm / 60.0;
            EXPECT_NEAR(ticksBetween(run, 8000.0, 16000.0), beats, 1.5);
        }
    }
}

TEST(BeatDetectionOffline, FollowsATempoChangeWithinFourSeconds) {
    struct {
        double from, to;
    } cases[] = {{120.0, 140.0}, {128.0, 100.0}, {90.0, 174.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        audiotest::DrumLoop loop;
        loop.bpm = c.from;
        loop.bpm2 = c.to;
        loop.changeAt = 10.0;
        loop.seconds = 20.0;
        const TrackRun run = track(Render(loop), kRate);
        // The last time the shown tempo was off the new one by more than 1 %.
        double settled = 0.0;
        for (const auto& [ms, bpm] : run.shown) {
            if (std::fabs(bpm - c.to) > 0.01 * c.to) {
                settled = ms;
            }
        }
        EXPECT_LT(settled, 14000.0);
        EXPECT_GT(settled, 10000.0);
    }
}

TEST(BeatDetectionOffline, JitterBufferSizeAndRateChangeNothing) {
    audiotest::DrumLoop loop;
    loop.bpm = 128.0;
    loop.seconds = 16.0;
    // Whole buffers of either size.
    std::vector<short> audio = Render(loop);
    audio.resize(audio.size() / 2048 * 2048);
    const TrackRun steady = track(audio, kRate);
    ASSERT_NEAR(steady.bpm, 128.0, 1.28);

    Rig jittered;
    jittered.jitterMs = 5.0;
    const TrackRun shaky = track(audio, kRate, jittered);
    EXPECT_FLOAT_EQ(shaky.bpm, steady.bpm);
    EXPECT_EQ(shaky.signalled, steady.signalled);
    EXPECT_EQ(shaky.ticks.size(), steady.ticks.size());
    for (size_t i = 0; i < std::min(shaky.ticks.size(), steady.ticks.size()); ++i) {
        EXPECT_NEAR(shaky.ticks[i], steady.ticks[i], 30.0) << i;
    }

    Rig small; // a JACK period
    small.frames = 256;
    const TrackRun periods = track(audio, kRate, small);
    EXPECT_FLOAT_EQ(periods.bpm, steady.bpm);
    EXPECT_EQ(periods.ticks.size(), steady.ticks.size());

    for (double bpm : {128.0, 174.0}) {
        SCOPED_TRACE(bpm);
        loop.bpm = bpm;
        loop.rate = 48000;
        Rig at48;
        at48.frames = 2048;
        const TrackRun run48 = track(Render(loop), 48000, at48);
        EXPECT_NEAR(run48.bpm, bpm, bpm * 0.01);
        EXPECT_NEAR(ticksBetween(run48, 8000.0, 16000.0), 8.0 * bpm / 60.0, 1.5);
    }
}

TEST(BeatDetectionOffline, OneCountPerBeatAgainstThirtyMsTicks) {
    // 46 ms buffers against 30 ms ticks: every beat reaches exactly one tick.
    audiotest::DrumLoop loop;
    loop.bpm = 120.0;
    loop.seconds = 20.0;
    std::vector<double> truth;
    const TrackRun run = track(Render(loop, &truth), kRate);
    EXPECT_LE(std::llabs(static_cast<long long>(run.ticks.size()) - run.signalled), 1);
    // From the lock on, each true beat has one tick within 60 ms after it.
    for (double beat : truth) {
        if (beat < 5.0) {
            continue;
        }
        EXPECT_EQ(ticksBetween(run, beat * 1000.0 - 15.0, beat * 1000.0 + 60.0), 1) << beat;
    }
    for (size_t i = 1; i < run.ticks.size(); ++i) {
        EXPECT_GT(run.ticks[i] - run.ticks[i - 1], 250.0) << i;
    }
}

TEST(BeatDetectionOffline, AGapInTheDrumsKeepsTheTempoAndInventsNoBeats) {
    audiotest::DrumLoop loop;
    loop.bpm = 126.0;
    loop.seconds = 28.0;
    loop.gapStart = 12.0;
    loop.gapEnd = 12.0 + 16 * 60.0 / 126.0; // four bars
    std::vector<double> truth;
    const TrackRun run = track(Render(loop, &truth), kRate);
    // At most the first beat of the gap before the silence is noticed.
    EXPECT_LE(ticksBetween(run, 12000.0 + 100.0, loop.gapEnd * 1000.0 - 100.0), 1);
    for (const auto& [ms, bpm] : run.shown) {
        if (ms > 8000.0) {
            EXPECT_NEAR(bpm, 126.0, 1.26) << ms;
        }
    }
    // Back on the beat at once: every beat from the second after the gap.
    for (double beat : truth) {
        if (beat > loop.gapEnd + 0.1) {
            EXPECT_EQ(ticksBetween(run, beat * 1000.0 - 15.0, beat * 1000.0 + 80.0), 1) << beat;
        }
    }
}

TEST(BeatDetectionOffline, PreferredRangeSettlesHalfAndDoubleTime) {
    // Clicks on every beat at 90 with one 23 dB softer half-way: 90 or 180
    // depending on the range.
    std::vector<short> audio = Render({90.0, 16.0, kRate, 0, 0, 0, 0, true});
    const std::vector<short> offbeats = Render({90.0, 16.0 + 1.0 / 3.0, kRate, 0, 0, 0, 0, true});
    const int shift = static_cast<int>(std::lround(kRate / 3.0));
    for (size_t i = 0; i < audio.size(); ++i) {
        audio[i] = static_cast<short>(audio[i] + offbeats[i + shift] * 0.07);
    }
    Rig slow;
    EXPECT_NEAR(track(audio, kRate, slow).bpm, 90.0, 0.9);
    Rig fast;
    fast.low = 120.0f;
    fast.high = 200.0f;
    EXPECT_NEAR(track(audio, kRate, fast).bpm, 180.0, 1.8);
}

TEST(BeatDetectionOffline, InitNeedsASource) {
    BeatDetection detection;
    EXPECT_FALSE(detection.Init(nullptr));
    EXPECT_FLOAT_EQ(detection.GetTempo(), 240.0f);
    EXPECT_FLOAT_EQ(detection.GetBpm(), 120.0f);
    EXPECT_FALSE(detection.IsBeatTime());
}

} // namespace
