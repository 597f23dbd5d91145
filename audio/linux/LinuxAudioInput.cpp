/*
 * Records sound from PulseAudio or ALSA through RtAudio, or from JACK ports, and hands it out as
 * fixed-size 16-bit buffers, each stamped with the time its last sample arrived. The sound
 * callbacks convert each period and copy it into a power-of-two ring, indexed by the running
 * counts written_ and read_. Start launches a worker thread whose Run calls Drain every 4 ms;
 * Drain moves ring samples into buffer_, applies the gain, measures the peak and calls
 * NotifyBuffer. Init must come before Start, because it opens the device through Open and sizes
 * the buffer and ring from the rate in force. audioLock_ guards the RtAudio and JACK objects,
 * which both the caller and the worker's Reopen touch.
 */
#include "audio/linux/LinuxAudioInput.h"

#include <RtAudio.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "audio/FFT.h"
#include "audio/linux/JackAudioPorts.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"

namespace {
// RtAudio's input callback: forwards the interleaved 16-bit frames to OnInput, on the object given
// as user data to openStream. Returning 0 keeps the stream running.
int inputCallback(void*, void* input, unsigned int frames, double, RtAudioStreamStatus,
                  void* user) {
    if (input) {
        static_cast<LinuxAudioInput*>(user)->OnInput(static_cast<const short*>(input), frames);
    }
    return 0;
}

// The callback given to JackAudioPorts::Open; it receives one float buffer per port.
void jackInput(void* user, float* const* buffers, int ports, unsigned frames) {
    static_cast<LinuxAudioInput*>(user)->OnJackInput(buffers, ports, frames);
}

// Both threads read this same clock, so Drain can tell how long ago the sound thread last wrote.
// For example, 3 s and 500 ns gives 3000000500.
int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Passed to every openStream in Open; only real errors reach the user log.
void errorCallback(RtAudioError::Type type, const std::string& text) {
    // Over- and underruns are warnings: a lost period is not worth a line.
    if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING) {
        Trace::UserLog("Audio input error: %s", text.c_str());
    }
}

const char* apiName(LinuxAudioInput::Api api) {
    switch (api) {
    case LinuxAudioInput::kPulseAudio:
        return "PulseAudio";
    case LinuxAudioInput::kAlsa:
        return "ALSA";
    case LinuxAudioInput::kJack:
        return "JACK";
    }
    return "unknown";
}

// Probe also compares this mapping with RtAudio's compiled APIs to skip systems that are not built
// in.
RtAudio::Api rtApi(LinuxAudioInput::Api api) {
    switch (api) {
    case LinuxAudioInput::kPulseAudio:
        return RtAudio::LINUX_PULSE;
    case LinuxAudioInput::kAlsa:
        return RtAudio::LINUX_ALSA;
    case LinuxAudioInput::kJack:
        return RtAudio::UNIX_JACK;
    }
    return RtAudio::UNSPECIFIED;
}
} // namespace

LinuxAudioInput::LinuxAudioInput(Api api, const std::string& clientName, int bufferFrames)
    : api_(api), clientName_(clientName), bufferFrames_(bufferFrames) {
    // For example, 2048 gives 2048 / 8 = 256, a power of two, so it is kept; 1000 gives 125, so it
    // is replaced by the default.
    if (!IsValidBufferFrames(bufferFrames_)) {
        Trace::UserLog("Audio buffer of %d frames refused (the analysis needs a power of two "
                       "times 8): using %d",
                       bufferFrames, kDefaultBufferFrames);
        bufferFrames_ = kDefaultBufferFrames;
    }
    // Init derives bufferFrames_ from this kept value, so repeated Inits at high rates do not keep
    // doubling it.
    askedFrames_ = bufferFrames_;
    name_ = apiName(api);
}

LinuxAudioInput::~LinuxAudioInput() {
    Close();
}

bool LinuxAudioInput::IsValidBufferFrames(int frames) {
    // The && short-circuits, so zero and negative sizes never reach the unsigned cast.
    return frames > 0 && frames % 8 == 0 && IsPowerOfTwo(static_cast<unsigned>(frames / 8));
}

void LinuxAudioInput::DownmixStereo(const short* stereo, int frames, short* mono) {
    for (int i = 0; i < frames; ++i) {
        // The sum is computed in int, so it cannot overflow short: (32767 + 32767) / 2 = 32767.
        // The division truncates toward zero, so -3 / 2 gives -1.
        mono[i] = static_cast<short>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    }
}

bool LinuxAudioInput::Init(const AudioParameters& params) {
    // Close stops any running worker and stream, so Init can be called again.
    Close();
    asked_ = params;
    rate_ = params.rate;
    bits_ = params.bits;
    channels_ = params.channels;
    // Only 16 bits with one or two channels and a positive rate are accepted.
    if (params.bits != 16 || params.channels < 1 || params.channels > 2 || params.rate <= 0) {
        return false;
    }
    // Open expects audioLock_ held, as it is when Reopen calls it.
    std::lock_guard<std::mutex> lock(audioLock_);
    if (!Open()) {
        return false;
    }
    open_ = true;
    // Drain's timing uses rate_, so it must hold the device's rate rather than the one asked for.
    rate_ = device_.rate;
    // For example, 96000 Hz with 2048 asked gives 4096 frames; 48000 Hz keeps 2048.
    bufferFrames_ = device_.rate > 88200 ? askedFrames_ * 2 : askedFrames_;
    // Counted in bytes: 2048 frames, 1 channel, 2 bytes gives 4096.
    bufferSize_ = bufferFrames_ * params.channels * static_cast<int>(sizeof(short));
    buffer_.assign(static_cast<size_t>(bufferFrames_) * params.channels, 0);
    filled_ = 0;
    // Room for about three seconds, whatever the rate.
    size_t capacity = 1024;
    // OnInput and Drain index the ring with a mask, so its size must be a power of two. At 48000
    // Hz mono, 144000 samples round up to 262144.
    while (capacity < static_cast<size_t>(device_.rate) * params.channels * 3) {
        capacity *= 2;
    }
    ring_.assign(capacity, 0);
    // The ring is empty whenever the two counts are equal.
    written_ = 0;
    read_ = 0;
    // Reports whether the parameters in force meet these bounds; the stream stays open whichever
    // is returned, until Close.
    return device_.bits == 16 && device_.rate >= 8000 &&
           (device_.channels == 1 || device_.channels == 2);
}

std::vector<std::string> LinuxAudioInput::ListDevices() {
    // JACK lists its own ports. Other systems are probed through a temporary RtAudio, which keeps
    // only devices that probed with input channels. An error is dumped, and the names gathered so
    // far are returned.
    if (api_ == kJack) {
        return JackAudioPorts::Devices(true);
    }
    std::vector<std::string> names;
    try {
        RtAudio audio(rtApi(api_));
        audio.showWarnings(false);
        for (unsigned i = 0; i < audio.getDeviceCount(); ++i) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (info.probed && info.inputChannels > 0) {
                names.push_back(info.name);
            }
        }
    } catch (const RtAudioError& e) {
        Trace::Dump("audio input (%s): %s\n", apiName(api_), e.getMessage().c_str());
    }
    return names;
}

bool LinuxAudioInput::openJack() {
    auto jack = std::make_unique<JackAudioPorts>();
    // Opens a client with as many input ports as channels asked. The rate is the server's, and
    // samples arrive as floats that OnJackInput turns into 16 bits.
    if (!jack->Open(clientName_, true, asked_.channels, &jackInput, this)) {
        return false;
    }
    device_.rate = static_cast<int>(jack->Rate());
    device_.channels = asked_.channels;
    device_.bits = 16;
    // jack_ is set only on success, so after a failure Start finds neither stream and refuses.
    jack_ = std::move(jack);
    return true;
}

// Expects audioLock_ held.
bool LinuxAudioInput::startStream() {
    if (jack_) {
        if (!jack_->Activate()) {
            return false;
        }
        // Others may connect to our ports too (a player feeding the input).
        const bool known = deviceName_.empty() || [&] {
            const std::vector<std::string> devices = JackAudioPorts::Devices(true);
            return std::find(devices.begin(), devices.end(), deviceName_) != devices.end();
        }();
        // While lost_ is set, Reopen retries every two seconds, and this check keeps those retries
        // from repeating the log line.
        if (!known && !lost_) {
            Trace::UserLog("Audio input \"%s\" not found: using the default input",
                           deviceName_.c_str());
        }
        jack_->ConnectDevice(known ? deviceName_ : std::string());
        return true;
    }
    try {
        audio_->startStream();
    } catch (const RtAudioError& e) {
        Trace::Dump("audio input (%s): %s\n", apiName(api_), e.getMessage().c_str());
        return false;
    }
    return true;
}

bool LinuxAudioInput::Open() {
    if (api_ == kJack) {
        return openJack();
    }
    const AudioParameters& params = asked_;
    try {
        audio_ = std::make_unique<RtAudio>(rtApi(api_));
        audio_->showWarnings(false);
        // With no devices the RtAudio object is released, so Start later finds neither stream.
        if (audio_->getDeviceCount() == 0) {
            audio_.reset();
            return false;
        }
        RtAudio::StreamParameters in;
        // The default input is used unless the name matches a probed input device exactly; the
        // first match wins.
        in.deviceId = audio_->getDefaultInputDevice();
        in.firstChannel = 0;
        if (!deviceName_.empty()) {
            bool found = false;
            for (unsigned i = 0; i < audio_->getDeviceCount() && !found; ++i) {
                const RtAudio::DeviceInfo info = audio_->getDeviceInfo(i);
                if (info.probed && info.inputChannels > 0 && info.name == deviceName_) {
                    in.deviceId = i;
                    found = true;
                }
            }
            if (!found && !lost_) {
                Trace::UserLog("Audio input \"%s\" not found: using the default input",
                               deviceName_.c_str());
            }
        }
        RtAudio::StreamOptions options;
        options.streamName = clientName_;
        // The rate asked for, else the device's own.
        std::vector<unsigned> rates = {static_cast<unsigned>(params.rate)};
        try {
            const RtAudio::DeviceInfo info = audio_->getDeviceInfo(in.deviceId);
            if (info.preferredSampleRate && info.preferredSampleRate != rates[0]) {
                rates.push_back(info.preferredSampleRate);
            }
            for (unsigned r : info.sampleRates) {
                if (r != rates[0] && (r == 44100 || r == 48000)) {
                    rates.push_back(r);
                }
            }
        } catch (const RtAudioError&) {
        }
        // Mono where the device records it, else stereo averaged to mono.
        bool opened = false;
        for (unsigned rate : rates) {
            // A mono request tries one channel and then two (downmixed in OnInput); a stereo
            // request tries only two. Once a stream opens, no further counts are tried.
            for (int channels = params.channels; channels <= 2 && !opened; ++channels) {
                in.nChannels = static_cast<unsigned>(channels);
                // The device's own period; buffers are gathered to our size.
                unsigned frames = 256;
                try {
                    audio_->openStream(nullptr, &in, RTAUDIO_SINT16, rate, &frames, &inputCallback,
                                       this, &options, &errorCallback);
                    opened = true;
                    device_.channels = channels;
                } catch (const RtAudioError&) {
                    // A failed open is closed if it left a stream open, before the next try.
                    if (audio_->isStreamOpen()) {
                        audio_->closeStream();
                    }
                }
            }
            if (opened) {
                break;
            }
        }
        if (!opened) {
            audio_.reset();
            return false;
        }
        // The rate the stream actually runs at, which may differ from the one asked for.
        device_.rate = static_cast<int>(audio_->getStreamSampleRate());
        device_.bits = 16;
    } catch (const RtAudioError& e) {
        Trace::Dump("audio input (%s): %s\n", apiName(api_), e.getMessage().c_str());
        audio_.reset();
        return false;
    }
    return true;
}

// Called only from Run while the input is lost. It tears the stream down and opens the same device
// again, under the lock that Close and Start also take.
bool LinuxAudioInput::Reopen() {
    std::lock_guard<std::mutex> lock(audioLock_);
    jack_.reset();
    if (audio_) {
        try {
            if (audio_->isStreamOpen()) {
                audio_->closeStream();
            }
        } catch (const RtAudioError&) {
        }
        audio_.reset();
    }
    // Saved before Open overwrites device_.
    const int rate = device_.rate;
    const int channels = device_.channels;
    if (!Open()) {
        return false;
    }
    // The buffers were made for the rate and channels in force.
    if (device_.rate != rate || device_.channels != channels) {
        Trace::UserLog("Audio input came back at %d Hz, %d channels: restart the program to use "
                       "it",
                       device_.rate, device_.channels);
        if (audio_) {
            audio_->closeStream();
        }
        audio_.reset();
        jack_.reset();
        // Restored so that the next Reopen compares against the original parameters again.
        // Returning false leaves lost_ set, so Run retries two seconds later.
        device_.rate = rate;
        device_.channels = channels;
        return false;
    }
    return startStream();
}

void LinuxAudioInput::Close() {
    // Stop joins the worker before this lock is taken, because a Reopen in progress on that thread
    // holds the same lock.
    Stop();
    std::lock_guard<std::mutex> lock(audioLock_);
    jack_.reset();
    if (audio_) {
        try {
            if (audio_->isStreamOpen()) {
                audio_->closeStream();
            }
        } catch (const RtAudioError&) {
        }
        audio_.reset();
    }
    open_ = false;
    // The ring is kept; Start empties it by resetting the counts.
    buffer_.clear();
    filled_ = 0;
}

bool LinuxAudioInput::Start() {
    // Calling Start again while running does nothing.
    if (running_) {
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(audioLock_);
        if (!open_ || (!audio_ && !jack_)) {
            return false;
        }
        // The counts are reset while the stream is stopped, so the first callback sees an empty
        // ring.
        filled_ = 0;
        written_ = 0;
        read_ = 0;
        lost_ = false;
        if (!startStream()) {
            return false;
        }
    }
    stop_ = false;
    // stop_ is cleared before the thread starts, so Run does not exit at once.
    worker_ = std::thread([this] { Run(); });
    running_ = true;
    return true;
}

void LinuxAudioInput::Stop() {
    // The analysis thread first: it may be opening the device again.
    stop_ = true;
    if (worker_.joinable()) {
        // Taking audioLock_ before this join could deadlock with a Reopen waiting for that lock.
        worker_.join();
    }
    running_ = false;
    std::lock_guard<std::mutex> lock(audioLock_);
    if (jack_) {
        jack_->Deactivate();
    }
    try {
        if (audio_ && audio_->isStreamRunning()) {
            audio_->stopStream();
        }
    } catch (const RtAudioError&) {
    }
}

void LinuxAudioInput::OnInput(const short* samples, unsigned frames) {
    if (ring_.empty()) {
        return;
    }
    // The sound thread alone writes written_, so a relaxed load is enough. The acquire on read_
    // pairs with Drain's release, so slots Drain has freed are really consumed.
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const uint64_t mask = ring_.size() - 1;
    const bool downmix = device_.channels == 2 && asked_.channels == 1;
    // Samples to write: one per frame when downmixing, otherwise frames times the device's
    // channels.
    const uint64_t count = static_cast<uint64_t>(frames) * (downmix ? 1 : device_.channels);
    // A period that does not fit is dropped whole. For example, a ring of 262144 holding 262000
    // unread samples cannot take 256 more.
    if (w - r + count > ring_.size()) {
        overruns_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (downmix) {
        for (unsigned i = 0; i < frames; ++i) {
            ring_[(w + i) & mask] = static_cast<short>((samples[2 * i] + samples[2 * i + 1]) / 2);
        }
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            ring_[(w + i) & mask] = samples[i];
        }
    }
    // The stamp is stored before the release of written_, so Drain, after its acquire, sees a
    // stamp at least this new.
    stampNs_.store(monotonicNs(), std::memory_order_relaxed);
    written_.store(w + count, std::memory_order_release);
}

void LinuxAudioInput::OnJackInput(float* const* buffers, int ports, unsigned frames) {
    // In pieces through a buffer on the stack: nothing is allocated here.
    constexpr unsigned kPiece = 256;
    // Sized for kMaxPorts interleaved channels. OnInput reads each frame as device_.channels
    // samples, which openJack set to the port count asked.
    short piece[kPiece * JackAudioPorts::kMaxPorts];
    for (unsigned done = 0; done < frames;) {
        const unsigned n = std::min(frames - done, kPiece);
        for (unsigned i = 0; i < n; ++i) {
            for (int c = 0; c < ports; ++c) {
                const float v = std::clamp(buffers[c][done + i], -1.0f, 1.0f);
                // Clamped to [-1, 1] and then rounded: 0.5 gives 16383.5, which lround takes to
                // 16384, and -1 gives -32767.
                piece[i * ports + c] = static_cast<short>(std::lround(v * 32767.0f));
            }
        }
        OnInput(piece, n);
        done += n;
    }
}

void LinuxAudioInput::Run() {
    // Sound stops coming when the device goes away (unplugged, its server
    // gone): after this long it is looked for again, every two seconds.
    constexpr int kLostAfterMs = 1500;
    constexpr int kRetryMs = 2000;
    // since moves forward when the loss is declared. The first Reopen therefore comes about 1.5 s
    // + 2 s after the last sample, and later ones every 2 s.
    auto since = std::chrono::steady_clock::now();
    uint64_t seen = written_;
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        Drain();
        const auto now = std::chrono::steady_clock::now();
        const uint64_t w = written_;
        if (w != seen) {
            seen = w;
            since = now;
            if (lost_) {
                lost_ = false;
                Trace::UserLog("Audio input back: analysis resumes");
            }
            // A tick that brought samples skips the silence checks.
            continue;
        }
        const auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
        if (!lost_ && quiet > kLostAfterMs) {
            lost_ = true;
            // Cleared so that meters show silence while the input is lost.
            level_ = 0.0f;
            Trace::UserLog("Audio input lost (%s%s%s): looking for it again", apiName(api_),
                           deviceName_.empty() ? "" : ", ", deviceName_.c_str());
            since = now;
        } else if (lost_ && quiet > kRetryMs) {
            since = now;
            Reopen();
        }
    }
}

void LinuxAudioInput::Drain() {
    // The consumer side. A partly filled buffer_ carries over to the next call through filled_.
    const uint64_t w = written_.load(std::memory_order_acquire);
    const int64_t stamp = stampNs_.load(std::memory_order_relaxed);
    uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t mask = ring_.size() - 1;
    const int capacity = static_cast<int>(buffer_.size());
    // Seconds per interleaved sample: about 20.8 µs at 48000 Hz mono.
    const double perSample = 1.0 / (static_cast<double>(rate_) * asked_.channels);
    // Read once, so each Drain applies a single gain value; a gain of exactly 1 skips the float
    // path.
    const float gain = gain_;
    while (r < w) {
        // Copies no more than the room left in buffer_.
        const int n = static_cast<int>(std::min<uint64_t>(w - r, capacity - filled_));
        if (gain == 1.0f) {
            for (int i = 0; i < n; ++i) {
                buffer_[filled_ + i] = ring_[(r + i) & mask];
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const float v = ring_[(r + i) & mask] * gain;
                // For example, a sample of 20000 at gain 2 gives 40000, which clamps to 32767.
                buffer_[filled_ + i] = static_cast<short>(std::clamp(v, -32768.0f, 32767.0f));
            }
        }
        r += n;
        filled_ += n;
        // Stored after each chunk, so the sound thread can reuse those slots before the buffer is
        // handed out.
        read_.store(r, std::memory_order_release);
        if (filled_ == capacity) {
            // When the buffer's last sample came in, on the application clock.
            const double now = TimeService::Instance()->GetTime();
            // Works back from the last write: now, minus its age, minus the samples still unread.
            // For example, a stamp 3 ms old with 480 mono samples left at 48000 Hz places the
            // buffer's end 13 ms before now.
            const double time = now - (monotonicNs() - stamp) * 1e-9 - (w - r) * perSample;
            int peak = 0;
            for (short v : buffer_) {
                peak = std::max(peak, std::abs(static_cast<int>(v)));
            }
            // Scaled so that -32768 reads as 1.0 and 16384 as 0.5.
            level_ = peak / 32768.0f;
            // The size passed is in bytes.
            NotifyBuffer(buffer_.data(), capacity * static_cast<int>(sizeof(short)), time);
            filled_ = 0;
        }
    }
}

std::vector<LinuxAudioInput::Api> LinuxAudioInputEnumerator::DefaultApis() {
    const char* only = std::getenv("LUMIVO_AUDIO_API");
    // An unset or empty variable tries every system. The names are compared without regard to
    // case, and "none" gives an empty list, so Probe reports that no input was found.
    if (only && *only) {
        if (!strcasecmp(only, "pulse")) {
            return {LinuxAudioInput::kPulseAudio};
        }
        if (!strcasecmp(only, "alsa")) {
            return {LinuxAudioInput::kAlsa};
        }
        if (!strcasecmp(only, "jack")) {
            return {LinuxAudioInput::kJack};
        }
        if (!strcasecmp(only, "none")) {
            return {};
        }
        Trace::UserLog("Unknown sound system \"%s\" in LUMIVO_AUDIO_API: trying them all", only);
    }
    return {LinuxAudioInput::kPulseAudio, LinuxAudioInput::kAlsa, LinuxAudioInput::kJack};
}

LinuxAudioInputEnumerator::LinuxAudioInputEnumerator(const std::string& clientName) {
    Probe(DefaultApis(), clientName);
}

LinuxAudioInputEnumerator::LinuxAudioInputEnumerator(const std::vector<LinuxAudioInput::Api>& apis,
                                                     const std::string& clientName) {
    Probe(apis, clientName);
}

void LinuxAudioInputEnumerator::Probe(const std::vector<LinuxAudioInput::Api>& apis,
                                      const std::string& clientName) {
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    for (LinuxAudioInput::Api api : apis) {
        // JACK is reached through JackAudioPorts rather than RtAudio, so it needs no compiled
        // RtAudio API.
        bool present = api == LinuxAudioInput::kJack;
        for (RtAudio::Api c : compiled) {
            present = present || c == rtApi(api);
        }
        if (!present) {
            continue;
        }
        // A trial opening is the only sure test: some systems list a default
        // device whether or not a server runs.
        auto* input = new LinuxAudioInput(api, clientName);
        // The first system whose trial Init succeeds is closed, inserted and ends the search.
        if (input->Init(AudioParameters{})) {
            input->Close();
            Insert(*input);
            Trace::UserLog("Audio input: the default input of %s", apiName(api));
            return;
        }
        // A candidate that failed is deleted before the next system is tried.
        delete input;
    }
    // Reached when no system succeeds, including when the list is empty.
    Trace::UserLog("No audio input found: running without audio analysis");
}
