// Generated test signals and a source that hands buffers to observers
// directly, for the analysis and tracking code off the sound thread.
#pragma once

#include <vector>

#include "audio/AudioSource.h"

namespace audiotest {

constexpr int kRate = 44100;

// A sine of `frequency` Hz at `amplitude` (0 to 1 of full scale).
std::vector<short> Sine(double frequency, double amplitude, int samples, int offset = 0);

// A click track: a 30 ms decaying 150 Hz burst at each beat, at `bpm` beats per
// minute, over a noise floor of about -60 dBFS. `offset` is the index of
// the first sample in the whole track.
std::vector<short> Clicks(double bpm, int samples, int offset = 0);

// A drum loop at `rate` Hz: kick on every beat, snare on beats 2 and 4,
// closed hi-hat on the eighths, over a noise floor of about -60 dBFS. The
// tempo is `bpm`, and `bpm2` from `changeAt` seconds on (when bpm2 > 0); the
// drums are silent from gapStart to gapEnd seconds (when gapEnd > gapStart).
// `beats` receives the beat times (seconds) where the drums play.
struct DrumLoop {
    double bpm = 120.0;
    double seconds = 20.0;
    int rate = kRate;
    double bpm2 = 0.0;
    double changeAt = 0.0;
    double gapStart = 0.0;
    double gapEnd = 0.0;
    bool clicksOnly = false; // a click per beat instead of the drums
};
std::vector<short> Render(const DrumLoop& loop, std::vector<double>* beats = nullptr);

// Whether spectrum point `point` of a spectrum of `points` shows the band that
// holds a tone of `frequency` Hz (within a bin either side), from the band
// layout: band b is floor((1 + 0.1 b)^2) points wide, each transform bin
// covering two points, at a rate of kRate / 8.
bool PointShowsTone(int point, int points, double frequency);

// Hands whole buffers to its observers on the calling thread.
class BufferSource : public AudioSource {
public:
    BufferSource();
    bool Init(const AudioParameters& params) override;
    void Close() override {}
    bool Start() override { return true; }
    void Stop() override {}
    void Feed(const std::vector<short>& samples);
    // Hands out `count` samples from `samples` as one buffer.
    void Feed(const short* samples, int count, double time = -1.0);
    void SetBufferSize(int bytes) { bufferSize_ = bytes; }
};

} // namespace audiotest
