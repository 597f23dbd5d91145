#include "audio/linux/LinuxAudioInput.h"

#include <RtAudio.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "audio/FFT.h"
#include "foundation/Platform.h"

namespace {
int inputCallback(void*, void* input, unsigned int frames, double, RtAudioStreamStatus,
                  void* user) {
    if (input) {
        static_cast<LinuxAudioInput*>(user)->OnInput(static_cast<const short*>(input), frames);
    }
    return 0;
}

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
    if (!IsValidBufferFrames(bufferFrames_)) {
        Trace::UserLog("Audio buffer of %d frames refused (the analysis needs a power of two "
                       "times 8): using %d",
                       bufferFrames, kDefaultBufferFrames);
        bufferFrames_ = kDefaultBufferFrames;
    }
    name_ = apiName(api);
}

LinuxAudioInput::~LinuxAudioInput() {
    Close();
}

bool LinuxAudioInput::IsValidBufferFrames(int frames) {
    return frames > 0 && frames % 8 == 0 && IsPowerOfTwo(static_cast<unsigned>(frames / 8));
}

void LinuxAudioInput::DownmixStereo(const short* stereo, int frames, short* mono) {
    for (int i = 0; i < frames; ++i) {
        mono[i] = static_cast<short>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    }
}

bool LinuxAudioInput::Init(const AudioParameters& params) {
    Close();
    asked_ = params;
    rate_ = params.rate;
    bits_ = params.bits;
    channels_ = params.channels;
    if (params.bits != 16 || params.channels < 1 || params.channels > 2 || params.rate <= 0) {
        return false;
    }
    try {
        audio_ = std::make_unique<RtAudio>(rtApi(api_));
        audio_->showWarnings(false);
        if (audio_->getDeviceCount() == 0) {
            audio_.reset();
            return false;
        }
        RtAudio::StreamParameters in;
        in.deviceId = audio_->getDefaultInputDevice();
        in.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.streamName = clientName_;
        // The device's own period; buffers are gathered to our size here.
        unsigned frames = 256;
        // Mono where the device records it, else stereo averaged to mono.
        bool opened = false;
        for (int channels = params.channels; channels <= 2 && !opened; ++channels) {
            in.nChannels = static_cast<unsigned>(channels);
            try {
                audio_->openStream(nullptr, &in, RTAUDIO_SINT16, static_cast<unsigned>(params.rate),
                                   &frames, &inputCallback, this, &options, &errorCallback);
                opened = true;
                device_.channels = channels;
            } catch (const RtAudioError&) {
                if (audio_->isStreamOpen()) {
                    audio_->closeStream();
                }
            }
        }
        if (!opened) {
            audio_.reset();
            return false;
        }
        device_.rate = static_cast<int>(audio_->getStreamSampleRate());
        device_.bits = 16;
    } catch (const RtAudioError& e) {
        Trace::Dump("audio input (%s): %s\n", apiName(api_), e.getMessage().c_str());
        audio_.reset();
        return false;
    }
    open_ = true;
    bufferSize_ = bufferFrames_ * params.channels * static_cast<int>(sizeof(short));
    buffer_.assign(static_cast<size_t>(bufferFrames_) * params.channels, 0);
    filled_ = 0;
    return device_.bits == 16 && device_.rate == 44100 &&
           (device_.channels == 1 || device_.channels == 2);
}

void LinuxAudioInput::Close() {
    Stop();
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
    buffer_.clear();
    conversion_.clear();
    filled_ = 0;
}

bool LinuxAudioInput::Start() {
    if (!open_ || !audio_) {
        return false;
    }
    if (running_) {
        return true;
    }
    filled_ = 0;
    try {
        audio_->startStream();
    } catch (const RtAudioError& e) {
        Trace::Dump("audio input (%s): %s\n", apiName(api_), e.getMessage().c_str());
        return false;
    }
    running_ = true;
    return true;
}

void LinuxAudioInput::Stop() {
    if (!running_ || !audio_) {
        running_ = false;
        return;
    }
    try {
        if (audio_->isStreamRunning()) {
            audio_->stopStream();
        }
    } catch (const RtAudioError&) {
    }
    running_ = false;
}

void LinuxAudioInput::OnInput(const short* samples, unsigned frames) {
    const int wanted = asked_.channels;
    if (buffer_.empty()) {
        return;
    }
    const short* source = samples;
    if (device_.channels == 2 && wanted == 1) {
        if (conversion_.size() < frames) {
            conversion_.resize(frames);
        }
        DownmixStereo(samples, static_cast<int>(frames), conversion_.data());
        source = conversion_.data();
    }
    int remaining = static_cast<int>(frames) * wanted;
    const int capacity = static_cast<int>(buffer_.size());
    while (remaining > 0) {
        const int n = std::min(remaining, capacity - filled_);
        std::memcpy(buffer_.data() + filled_, source, n * sizeof(short));
        filled_ += n;
        source += n;
        remaining -= n;
        if (filled_ == capacity) {
            NotifyBuffer(buffer_.data(), capacity * static_cast<int>(sizeof(short)));
            filled_ = 0;
        }
    }
}

std::vector<LinuxAudioInput::Api> LinuxAudioInputEnumerator::DefaultApis() {
    const char* only = std::getenv("LUMIVO_AUDIO_API");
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
        bool present = false;
        for (RtAudio::Api c : compiled) {
            present = present || c == rtApi(api);
        }
        if (!present) {
            continue;
        }
        // A trial opening is the only sure test: some systems list a default
        // device whether or not a server runs.
        auto* input = new LinuxAudioInput(api, clientName);
        if (input->Init(AudioParameters{})) {
            input->Close();
            Insert(*input);
            Trace::UserLog("Audio input: the default input of %s", apiName(api));
            return;
        }
        delete input;
    }
    Trace::UserLog("No audio input found: running without audio analysis");
}
