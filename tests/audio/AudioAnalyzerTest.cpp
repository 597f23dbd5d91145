/*
 * Exercises the singleton audio analyser against a BufferSource that hands each fed buffer
 * straight to it. The fixture resets the singleton and initialises it on the source before every
 * test, then closes and resets it afterwards, so no state carries from one test to the next. Tests
 * feed generated signals, call Trigger to run the analysis, and read back the waveform, spectrum,
 * volume and bass. They check these readings on empty, loud, silent, odd-sized and closed input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/AudioAnalyzer.h"

using audiotest::BufferSource;
using audiotest::Sine;

namespace {

constexpr int kFrames = 2048; // 256 analysis points
constexpr int kPoints = kFrames / 8;

class AudioAnalyzerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioAnalyzer::Reset();
        analyzer_ = AudioAnalyzer::Instance();
        // ASSERT inside SetUp stops the test from running on an analyser that failed to attach to
        // the source.
        ASSERT_TRUE(analyzer_->Init(source_));
    }
    void TearDown() override {
        analyzer_->Close();
        AudioAnalyzer::Reset();
    }
    // Feeds the signal buffer by buffer, analysing after each.
    void Play(const std::vector<short>& samples) {
        // Only whole buffers are fed; a tail shorter than kFrames is dropped, so 2.5 buffers of
        // samples give two analyses.
        for (size_t at = 0; at + kFrames <= samples.size(); at += kFrames) {
            source_.Feed(std::vector<short>(samples.begin() + at, samples.begin() + at + kFrames));
            analyzer_->Trigger();
        }
    }
    std::vector<unsigned char> Spectrum() {
        unsigned char* data = nullptr;
        int points = 0, bits = 0;
        EXPECT_TRUE(analyzer_->GetSpectrum(&data, points, bits));
        EXPECT_EQ(bits, 16);
        // The returned vector is a copy of the analyser's points, so it stays valid after later
        // Triggers change the spectrum.
        return std::vector<unsigned char>(data, data + points);
    }

    BufferSource source_;
    AudioAnalyzer* analyzer_ = nullptr;
};

TEST_F(AudioAnalyzerTest, NothingBeforeTheFirstBuffer) {
    char* wave = nullptr;
    unsigned char* spectrum = nullptr;
    int size = -1, bits = -1;
    EXPECT_FALSE(analyzer_->GetWaveform(&wave, size, bits));
    EXPECT_FALSE(analyzer_->GetSpectrum(&spectrum, size, bits));
    // A Trigger with nothing fed must still leave volume and bass at exactly zero.
    analyzer_->Trigger();
    EXPECT_EQ(analyzer_->GetVolume(), 0.0f);
    EXPECT_EQ(analyzer_->GetBass(), 0.0f);
}

TEST_F(AudioAnalyzerTest, WaveformIsTheLastBuffer) {
    const auto first = Sine(440.0, 0.5, kFrames);
    const auto second = Sine(880.0, 0.25, kFrames);
    source_.Feed(first);
    // No Trigger runs between the feeds. The waveform must still be the second buffer as fed, 2048
    // samples of 16 bits, so 4096 bytes.
    source_.Feed(second);
    char* data = nullptr;
    int size = 0, bits = 0;
    ASSERT_TRUE(analyzer_->GetWaveform(&data, size, bits));
    EXPECT_EQ(bits, 16);
    ASSERT_EQ(size, kFrames * 2);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), reinterpret_cast<const short*>(data)));
    EXPECT_EQ(Spectrum().size(), static_cast<size_t>(kPoints));
}

TEST_F(AudioAnalyzerTest, LoudLowToneGivesFullBassAndSilenceDecaysToZero) {
    // Ten buffers of a full-scale 20 Hz tone. Bass must saturate at exactly 1, not merely come
    // close.
    Play(Sine(20.0, 1.0, kFrames * 10));
    EXPECT_EQ(analyzer_->GetBass(), 1.0f);
    EXPECT_GT(analyzer_->GetVolume(), 0.0f);
    // The lowest points (the lowest bin) rise towards 255.
    const auto loud = Spectrum();
    for (int i = 0; i < 14; ++i) {
        EXPECT_GE(loud[i], 240) << i;
    }

    // Each update halves the old values: after nine, nothing is left.
    Play(std::vector<short>(kFrames * 3, 0));
    // Three halvings leave some volume, so it is still above zero.
    EXPECT_GT(analyzer_->GetVolume(), 0.0f);
    Play(std::vector<short>(kFrames * 6, 0));
    EXPECT_EQ(analyzer_->GetVolume(), 0.0f);
    EXPECT_EQ(analyzer_->GetBass(), 0.0f);
    for (unsigned char v : Spectrum()) {
        ASSERT_EQ(v, 0);
    }
}

// The spectrum groups the transform's bins into bands that widen with their
// number: a tone shows in the band holding its bin.
TEST_F(AudioAnalyzerTest, ToneShowsItsPeakInItsBand) {
    for (double frequency : {60.0, 150.0, 400.0, 900.0, 1600.0}) {
        SCOPED_TRACE(frequency);
        // Each frequency gets a fresh analyser, so the decaying peak of the previous tone cannot
        // win the max_element search.
        AudioAnalyzer::Reset();
        analyzer_ = AudioAnalyzer::Instance();
        ASSERT_TRUE(analyzer_->Init(source_));
        // The amplitude is 0.01 of full scale, so even a quiet tone must lift its band above zero.
        Play(Sine(frequency, 0.01, kFrames * 12));
        const auto spectrum = Spectrum();
        const int peak =
            static_cast<int>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
        ASSERT_GT(spectrum[peak], 0);
        EXPECT_TRUE(audiotest::PointShowsTone(peak, kPoints, frequency))
            << "peak at point " << peak;
    }
}

TEST_F(AudioAnalyzerTest, BufferWithoutValidPointCountGivesNoSpectrum) {
    // 1500 samples: 187 points, not a power of two.
    source_.Feed(Sine(60.0, 1.0, 1500));
    analyzer_->Trigger();
    unsigned char* spectrum = nullptr;
    int points = 0, bits = 0;
    // The spectrum is refused, and volume and bass stay at zero rather than keeping stale values.
    EXPECT_FALSE(analyzer_->GetSpectrum(&spectrum, points, bits));
    EXPECT_EQ(analyzer_->GetVolume(), 0.0f);
    EXPECT_EQ(analyzer_->GetBass(), 0.0f);
    // The waveform is still there, and a valid size brings the spectrum back.
    char* wave = nullptr;
    int size = 0;
    EXPECT_TRUE(analyzer_->GetWaveform(&wave, size, bits));
    // 1500 16-bit samples give 3000 bytes.
    EXPECT_EQ(size, 3000);
    Play(Sine(60.0, 1.0, kFrames));
    EXPECT_GT(analyzer_->GetBass(), 0.0f);
}

TEST_F(AudioAnalyzerTest, ClosedAnalyserIgnoresTheSource) {
    analyzer_->Close();
    source_.Feed(Sine(60.0, 1.0, kFrames));
    analyzer_->Trigger();
    char* wave = nullptr;
    int size = 0, bits = 0;
    EXPECT_FALSE(analyzer_->GetWaveform(&wave, size, bits));
    EXPECT_EQ(analyzer_->GetBass(), 0.0f);
    // Close must detach the analyser from the source, and a closed analyser cannot be
    // re-initialised on a null source.
    EXPECT_EQ(source_.CountObservers(), 0);
    EXPECT_FALSE(analyzer_->Init(nullptr));
}

} // namespace
