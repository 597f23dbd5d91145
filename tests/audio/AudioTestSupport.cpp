#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace audiotest {

std::vector<short> Sine(double frequency, double amplitude, int samples, int offset) {
    std::vector<short> out(samples);
    for (int i = 0; i < samples; ++i) {
        out[i] = static_cast<short>(std::lround(
            32767.0 * amplitude * std::sin(2.0 * M_PI * frequency * (i + offset) / kRate)));
    }
    return out;
}

std::vector<short> Clicks(double bpm, int samples, int offset) {
    std::vector<short> out(samples);
    const double period = 60.0 * kRate / bpm;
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
        v += 0.001 * ((noise >> 8) / 8388608.0 - 1.0);
        out[i] = static_cast<short>(std::lround(32767.0 * v));
    }
    return out;
}

bool PointShowsTone(int point, int points, double frequency) {
    std::vector<std::pair<int, int>> bands; // first and last bin
    for (int b = 0, start = 0; start < points; ++b) {
        const int width = static_cast<int>(std::pow(1.0 + 0.1 * b, 2.0) + 1e-9);
        const int end = std::min(points, start + width);
        bands.push_back({start / 2, (end - 1) / 2});
        start = end;
    }
    const auto band = bands[static_cast<size_t>(point) * bands.size() / points];
    const double bin = frequency / (kRate / 8.0 / points);
    return band.first <= bin + 1.0 && band.second >= bin - 1.0;
}

BufferSource::BufferSource() {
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
    bufferSize_ = static_cast<int>(samples.size() * sizeof(short));
    NotifyBuffer(samples.data(), bufferSize_);
}

} // namespace audiotest
