/*
 * Copies each audio buffer on the recording thread (ObserverUpdate) and analyses the latest copy
 * when Trigger is called. The analysis averages samples, runs an FFT, groups the bins into
 * widening bands and blends them into a byte spectrum that decays towards new values. It also
 * derives a volume and a bass level. Three mutexes guard the source pointer, the buffer copy and
 * the spectrum. The spectrum lock is only ever taken inside the buffer lock or alone. Readers get
 * copies, or snapshots held in members.
 */
#include "audio/AudioAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/FFT.h"
#include "foundation/Platform.h"

namespace {
// Each analysis point is the mean of this many samples.
constexpr int kDecimation = 8;
constexpr int kMaxBands = 256;
// The first this many spectrum points make up the bass level.
constexpr int kBassPoints = 14;
} // namespace

AudioAnalyzer::~AudioAnalyzer() {
    Close();
}

bool AudioAnalyzer::Init(AudioSource* source) {
    // Closing first means a source is never observed twice. Setting source_ under the lock lets
    // CopyWaveform see it.
    Close();
    if (!source) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(sourceLock_);
        source_ = source;
    }
    source->AddObserver(*this);
    return true;
}

void AudioAnalyzer::Close() {
    AudioSource* old;
    {
        std::lock_guard<std::mutex> lock(sourceLock_);
        old = source_;
        source_ = nullptr;
    }
    if (old) {
        // Waits for a buffer being handed over.
        old->RemoveObserver(*this);
    }
}

void AudioAnalyzer::ObserverUpdate(Observable& subject, ObservableData* data) {
    auto* payload = dynamic_cast<AudioBufferData*>(data);
    auto* source = dynamic_cast<AudioSource*>(&subject);
    if (!payload || !source || payload->GetSize() <= 0 || !payload->GetData()) {
        return;
    }
    const int bytes = payload->GetSize();
    const int bits = source->GetBits();
    std::lock_guard<std::mutex> lock(bufferLock_);
    // The copy is reallocated only when the buffer size changes.
    if (bytes != bufferSize_) {
        buffer_.assign(bytes, 0);
        bufferSize_ = bytes;
    }
    // A buffer of 4096 bytes at 16 bits holds 2048 samples, which gives 256 points. A buffer of
    // 3000 bytes gives 187 points, which is refused. Fewer than 8 bits gives 0.
    int points = bits >= 8 ? bytes / (bits / 8) / kDecimation : 0;
    if (!IsPowerOfTwo(static_cast<unsigned>(points))) {
        // The transform needs a power of two: such a buffer gives no spectrum.
        if (points != refusedPoints_) {
            Trace::UserLog("Audio buffer of %d bytes gives %d analysis points, not a power of two: "
                           "no spectrum",
                           bytes, points);
            refusedPoints_ = points;
        }
        points = 0;
    }
    // The spectrum is resized only when N changes. spectrumLock_ is taken inside bufferLock_ here,
    // never the other way round.
    if (points != points_) {
        points_ = points;
        std::lock_guard<std::mutex> spectrumLock(spectrumLock_);
        spectrum_.assign(points, 0);
    }
    std::memcpy(buffer_.data(), payload->GetData(), bytes);
    haveBuffer_ = true;
    ++received_;
}

void AudioAnalyzer::Trigger() {
    // The buffer is copied under the lock and analysed without it, so the recording thread waits
    // only for the copy.
    int n;
    unsigned serial;
    {
        std::lock_guard<std::mutex> lock(bufferLock_);
        n = haveBuffer_ ? points_ : 0;
        serial = received_;
        if (n > 0) {
            work_.assign(buffer_.begin(), buffer_.end());
        }
    }
    if (n <= 0) {
        volume_ = 0.0f;
        bass_ = 0.0f;
        return;
    }

    // Eight-to-one averaging of the 16-bit samples.
    const int samples = static_cast<int>(work_.size() / sizeof(short));
    x_.assign(n, 0.0f);
    re_.assign(n, 0.0f);
    im_.assign(n, 0.0f);
    for (int i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (int k = 0; k < kDecimation; ++k) {
            const int index = kDecimation * i + k;
            short s = 0;
            if (index < samples) {
                std::memcpy(&s, work_.data() + index * sizeof(short), sizeof(short));
            }
            sum += static_cast<float>(s) / 255.0f;
        }
        // Each sample is scaled by 1/255 and the sum of 8 is multiplied by 0.125, which gives
        // their mean.
        x_[i] = 0.125f * sum;
    }
    // A failed transform zeroes both levels and leaves the spectrum and its serial unchanged.
    if (!fft_float(static_cast<unsigned>(n), 0, x_.data(), nullptr, re_.data(), im_.data())) {
        volume_ = 0.0f;
        bass_ = 0.0f;
        return;
    }

    // Bands widening with their number; each of the lower n/2 bins counts
    // twice.
    bands_.clear();
    int start = 0;
    for (int b = 0; b < kMaxBands; ++b) {
        const float grow = 1.0f + 0.1f * static_cast<float>(b);
        // Widths are floor((1 + 0.1b)²): bands 0 to 4 are 1 bin wide and band 5 is 2 bins wide.
        const int width = static_cast<int>(static_cast<double>(grow) * static_cast<double>(grow));
        const int end = std::min(n, start + width);
        double sum = 0.0;
        for (int i = start; i < end; ++i) {
            const double r = re_[i / 2];
            const double m = im_[i / 2];
            sum += std::sqrt(r * r + m * m);
        }
        // The divisor is width/3 + 1, not the width: a 1-bin band divides by 1 and a 3-bin band by
        // 2.
        bands_.push_back(static_cast<float>(sum / ((end - start) / 3 + 1)));
        // Bands stop once they reach N, so small N gives fewer than 256 bands. If 256 bands end
        // short of N, the remaining points are left out.
        if (end >= n) {
            break;
        }
        start = end;
    }
    const int bandCount = static_cast<int>(bands_.size());

    spectrumWork_.resize(n);
    {
        std::lock_guard<std::mutex> lock(spectrumLock_);
        // ObserverUpdate may have changed N since the copy above. The previous spectrum is copied
        // so the blend below can use it.
        if (static_cast<int>(spectrum_.size()) != n) {
            spectrum_.assign(n, 0);
        }
        spectrumWork_.assign(spectrum_.begin(), spectrum_.end());
    }
    double volumeSum = 0.0;
    double bassSum = 0.0;
    for (int j = 0; j < n; ++j) {
        // j * bandCount / n spreads the bands evenly over the N points. The long keeps the product
        // from overflowing.
        const float f = bands_[static_cast<int>(static_cast<long>(j) * bandCount / n)];
        const double g = std::log(f / 1000.0 + 1.0);
        // For f = 100, 512·ln(1.1) − 40 ≈ 8.8, so the part is about 4.4. The part is clipped to
        // the range 0 to 127.5.
        const double h = g * 512.0 - 40.0;
        double part;
        if (h > 255.0) {
            part = 127.5;
        } else if (h < 0.0) {
            part = 0.0;
        } else {
            part = h * 0.5;
        }
        // Half the old value plus the new part makes a decay. A steady full part settles at 255,
        // and the sum never exceeds 255.
        const auto value = static_cast<unsigned char>(spectrumWork_[j] * 0.5 + part);
        spectrumWork_[j] = value;
        volumeSum += value / 255.0;
        if (j < kBassPoints) {
            // The bass sum reaches at most about 13.9. Dividing by 7 and capping at 1 saturates
            // the bass at half of that.
            bassSum += value * (1.0 / 256.0);
        }
    }
    {
        std::lock_guard<std::mutex> lock(spectrumLock_);
        // The spectrum is written back only if N did not change during the analysis.
        if (static_cast<int>(spectrum_.size()) == n) {
            spectrum_.assign(spectrumWork_.begin(), spectrumWork_.end());
        }
    }
    // The serial is received_ as it was when the buffer was copied, so another Trigger on the same
    // buffer keeps the same serial. The release store pairs with the acquire load in
    // GetSpectrumSerial.
    spectrumSerial_.store(serial, std::memory_order_release);
    volume_ = static_cast<float>(volumeSum / n);
    bass_ = static_cast<float>(std::min(1.0, bassSum / 7.0));
}

// The bits are read under sourceLock_ and that lock is released before bufferLock_ is taken, so
// the two are never held together.
bool AudioAnalyzer::CopyWaveform(std::vector<char>& out, int& bits) {
    {
        std::lock_guard<std::mutex> lock(sourceLock_);
        if (!source_) {
            return false;
        }
        bits = source_->GetBits();
    }
    std::lock_guard<std::mutex> lock(bufferLock_);
    if (!haveBuffer_) {
        return false;
    }
    out.assign(buffer_.begin(), buffer_.end());
    return true;
}

bool AudioAnalyzer::CopySpectrum(std::vector<unsigned char>& out, int& bits) {
    {
        std::lock_guard<std::mutex> lock(sourceLock_);
        if (!source_) {
            return false;
        }
        bits = source_->GetBits();
    }
    {
        std::lock_guard<std::mutex> lock(bufferLock_);
        if (!haveBuffer_) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(spectrumLock_);
    if (spectrum_.empty()) {
        return false;
    }
    out.assign(spectrum_.begin(), spectrum_.end());
    return true;
}

bool AudioAnalyzer::GetWaveform(char** data, int& size, int& bits) {
    // The pointer refers to a member snapshot that the next call overwrites.
    if (!CopyWaveform(waveformSnapshot_, bits)) {
        return false;
    }
    *data = waveformSnapshot_.data();
    size = static_cast<int>(waveformSnapshot_.size());
    return true;
}

bool AudioAnalyzer::GetSpectrum(unsigned char** data, int& points, int& bits) {
    if (!CopySpectrum(spectrumSnapshot_, bits)) {
        return false;
    }
    *data = spectrumSnapshot_.data();
    points = static_cast<int>(spectrumSnapshot_.size());
    return true;
}
