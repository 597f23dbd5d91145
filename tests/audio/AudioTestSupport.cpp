/*
 * Builds deterministic test audio for the analyser and tempo tests: sines, click tracks and drum
 * loops rendered as 16-bit mono samples. It also computes which analyser band should hold a tone,
 * and provides a source that passes buffers to its observers synchronously. Pseudo-random noise
 * comes from a fixed-seed linear congruential generator. Each call therefore returns identical
 * samples, and the tests can compare runs.
 */
#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace audiotest {

std::vector<short> Sine(double frequency, double amplitude, int samples, int offset) {
    std::vector<short> out(samples);
    for (int i = 0; i < samples; ++i) {
        // Using i + offset lets a later call continue the same wave where an earlier one stopped.
        out[i] = static_cast<short>(std::lround(
            32767.0 * amplitude * std::sin(2.0 * M_PI * frequency * (i + offset) / kRate)));
    }
    return out;
}

std::vector<short> Clicks(double bpm, int samples, int offset) {
    std::vector<short> out(samples);
    // This gives samples per beat; 120 bpm gives 22050.
    const double period = 60.0 * kRate / bpm;
    // Noise depends only on the offset, so a slice of a track is reproducible on its own.
    uint32_t noise = 12345u + static_cast<uint32_t>(offset);
    for (int i = 0; i < samples; ++i) {
        const long n = i + offset;
        const double sinceBeat = std::fmod(static_cast<double>(n), period);
        double v = 0.0;
        if (sinceBeat < 0.03 * kRate) {
            v = 0.8 * std::exp(-sinceBeat / (0.008 * kRate)) *
                std::sin(2.0 * M_PI * 150.0 * sinceBeat / kRate);
        }
        noise = noise * 1664525u + 1013904223u;
        // (noise >> 8) is a 24-bit value; dividing by 2^23 and subtracting 1 maps it to [-1, 1).
        // Scaled by 0.001, that is about -60 dBFS.
        v += 0.001 * ((noise >> 8) / 8388608.0 - 1.0);
        out[i] = static_cast<short>(std::lround(32767.0 * v));
    }
    return out;
}

std::vector<short> Render(const DrumLoop& loop, std::vector<double>* beats) {
    const int rate = loop.rate;
    // Mixing is done in doubles and converted to 16 bits only at the end, so overlapping hits may
    // sum past full scale before the final clamp.
    const int total = static_cast<int>(loop.seconds * rate);
    std::vector<double> mix(total, 0.0);
    uint32_t state = 4242u;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 8388608.0 - 1.0;
    };
    auto add = [&](double at, double length, auto&& voice) {
        const int first = static_cast<int>(std::lround(at * rate));
        // A voice is cut at the end of the track instead of writing past it.
        for (int i = 0; i < length * rate && first + i < total; ++i) {
            mix[first + i] += voice(static_cast<double>(i) / rate);
        }
    };
    double t = 0.0;
    int beat = 0;
    // No beat starts in the last 0.3 s.
    while (t < loop.seconds - 0.3) {
        // The period is chosen per beat, so a tempo change takes effect at the first beat at or
        // after changeAt.
        const double bpm = loop.bpm2 > 0.0 && t >= loop.changeAt ? loop.bpm2 : loop.bpm;
        const double period = 60.0 / bpm;
        const bool silent = loop.gapEnd > loop.gapStart && t >= loop.gapStart && t < loop.gapEnd;
        // A beat in the gap is skipped, but t still advances, so the drums return on the same
        // grid.
        if (!silent) {
            if (beats) {
                beats->push_back(t);
            }
            if (loop.clicksOnly) {
                add(t, 0.03, [](double s) {
                    return 0.8 * std::exp(-s / 0.008) * std::sin(2.0 * M_PI * 1000.0 * s);
                });
            } else {
                double phase = 0.0;
                add(t, 0.25, [&phase, rate](double s) {
                    // The kick sweeps from 150 Hz down towards 50 Hz. The phase is accumulated
                    // sample by sample because the frequency changes.
                    phase += 2.0 * M_PI * (50.0 + 100.0 * std::exp(-s / 0.03)) / rate;
                    return 0.7 * std::exp(-s / 0.12) * std::sin(phase);
                });
                // Beat counts from zero, so odd indices are beats 2 and 4 of each bar.
                if (beat % 2 == 1) {
                    add(t, 0.2, [&noise](double s) {
                        return std::exp(-s / 0.06) *
                               (0.25 * noise() + 0.2 * std::sin(2.0 * M_PI * 190.0 * s));
                    });
                }
                for (double at : {t, t + period / 2.0}) {
                    double previous = 0.0;
                    add(at, 0.05, [&noise, &previous](double s) {
                        const double n = noise();
                        // The difference of successive noise values removes the low frequencies,
                        // giving a hi-hat-like hiss.
                        const double v = 0.08 * std::exp(-s / 0.012) * (n - previous);
                        previous = n;
                        return v;
                    });
                }
            }
        }
        t += period;
        ++beat;
    }
    std::vector<short> out(total);
    for (int i = 0; i < total; ++i) {
        // Every voice draws from the same noise generator, so the rendered noise depends on the
        // order of the voices. The clamp keeps the conversion to short in range.
        const double v = std::clamp(mix[i] + 0.001 * noise(), -1.0, 1.0);
        out[i] = static_cast<short>(std::lround(v * 32767.0));
    }
    return out;
}

bool PointShowsTone(int point, int points, double frequency) {
    std::vector<std::pair<int, int>> bands; // first and last bin
    for (int b = 0, start = 0; start < points; ++b) {
        // The 1e-9 keeps exact squares such as (1 + 0.1·10)^2 = 4 from flooring to 3 through
        // rounding error.
        const int width = static_cast<int>(std::pow(1.0 + 0.1 * b, 2.0) + 1e-9);
        const int end = std::min(points, start + width);
        // Two points per transform bin, so points 0–1 are bin 0, points 2–3 are bin 1, and so on.
        bands.push_back({start / 2, (end - 1) / 2});
        start = end;
    }
    // The point index is scaled to the number of bands, not looked up by band boundaries.
    const auto band = bands[static_cast<size_t>(point) * bands.size() / points];
    // The bin width is 44100 / 8 / 256 ≈ 21.5 Hz with 256 points, so 400 Hz lands at bin ≈ 18.6.
    const double bin = frequency / (kRate / 8.0 / points);
    return band.first <= bin + 1.0 && band.second >= bin - 1.0;
}

BufferSource::BufferSource() {
    // The defaults match what Sine, Clicks and Render produce: 44100 Hz, 16-bit, mono.
    rate_ = kRate;
    bits_ = 16;
    channels_ = 1;
}

bool BufferSource::Init(const AudioParameters& params) {
    rate_ = params.rate;
    bits_ = params.bits;
    channels_ = params.channels;
    return true;
}

void BufferSource::Feed(const std::vector<short>& samples) {
    // The recorded buffer size follows every fed vector, so a 1500-sample buffer reports 3000
    // bytes.
    bufferSize_ = static_cast<int>(samples.size() * sizeof(short));
    NotifyBuffer(samples.data(), bufferSize_);
}

void BufferSource::Feed(const short* samples, int count, double time) {
    // The stored buffer size is left alone here; callers set it through SetBufferSize.
    NotifyBuffer(samples, count * static_cast<int>(sizeof(short)), time);
}

} // namespace audiotest
