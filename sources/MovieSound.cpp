#include "sources/MovieSound.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "foundation/Platform.h"
#include "medialayer/MediaLayer.h"

namespace {

class FFmpegSoundTrack;

// The one output of the process: opened with the first movie that has
// sound, and mixing every registered track in its callback.
class SoundOutput {
public:
    static SoundOutput& Get() {
        static SoundOutput output;
        return output;
    }

    // True when an output runs (opening it on first use).
    bool Acquire() {
        std::lock_guard<std::mutex> lock(openMutex_);
        if (audio_) {
            return true;
        }
        if (failed_) {
            return false;
        }
        open();
        return audio_ != nullptr;
    }
    void Add(FFmpegSoundTrack* track) {
        std::lock_guard<std::mutex> lock(tracksMutex_);
        tracks_.push_back(track);
    }
    void Remove(FFmpegSoundTrack* track) {
        std::lock_guard<std::mutex> lock(tracksMutex_);
        tracks_.erase(std::remove(tracks_.begin(), tracks_.end(), track), tracks_.end());
    }
    unsigned Rate() const { return rate_; }
    void Shutdown() {
        std::lock_guard<std::mutex> lock(openMutex_);
        close();
        failed_ = false;
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(openMutex_);
        return audio_ != nullptr;
    }
    const char* ApiName() {
        std::lock_guard<std::mutex> lock(openMutex_);
        if (!audio_) {
            return "none";
        }
        switch (api_) {
        case RtAudio::UNIX_JACK:
            return "jack";
        case RtAudio::LINUX_PULSE:
            return "pulse";
        case RtAudio::LINUX_ALSA:
            return "alsa";
        default:
            return "none";
        }
    }
    std::string name_ = "Lumivo movies";

private:
    static int callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus, void* user);
    void open();
    void close() {
        if (audio_) {
            try {
                if (audio_->isStreamRunning()) {
                    audio_->stopStream();
                }
                if (audio_->isStreamOpen()) {
                    audio_->closeStream();
                }
            } catch (const RtAudioError&) {
            }
            delete audio_;
            audio_ = nullptr;
        }
    }

    std::mutex openMutex_;
    std::mutex tracksMutex_;
    std::vector<FFmpegSoundTrack*> tracks_;
    RtAudio* audio_ = nullptr;
    RtAudio::Api api_ = RtAudio::UNSPECIFIED;
    unsigned rate_ = 44100;
    bool failed_ = false;
};

class FFmpegSoundTrack : public MovieSoundTrack {
public:
    ~FFmpegSoundTrack() override {
        SoundOutput::Get().Remove(this);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        swr_free(&swr_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&fmt_);
    }

    bool Open(const std::string& path, unsigned outRate) {
        outRate_ = outRate;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + path;
        int r = avformat_open_input(&fmt_, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (r < 0 || avformat_find_stream_info(fmt_, nullptr) < 0) {
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream_ < 0 || !decoder) {
            return false;
        }
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            if (static_cast<int>(i) != stream_) {
                fmt_->streams[i]->discard = AVDISCARD_ALL;
            }
        }
        codec_ = avcodec_alloc_context3(decoder);
        if (!codec_ ||
            avcodec_parameters_to_context(codec_, fmt_->streams[stream_]->codecpar) < 0 ||
            avcodec_open2(codec_, decoder, nullptr) < 0) {
            return false;
        }
        if (codec_->sample_rate <= 0 || codec_->sample_rate > 768000) {
            return false;
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout in;
        if (codec_->ch_layout.nb_channels > 0) {
            av_channel_layout_copy(&in, &codec_->ch_layout);
        } else {
            av_channel_layout_default(&in, 1);
        }
        r = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(outRate_), &in,
                                codec_->sample_fmt, codec_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (r < 0 || swr_init(swr_) < 0) {
            return false;
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) {
            return false;
        }
        timeBase_ = av_q2d(fmt_->streams[stream_]->time_base);
        ring_.assign(static_cast<size_t>(outRate_) * 2, 0.0f); // one second, stereo
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void Sync(double position, float rate) override {
        rate_ = std::isfinite(rate) ? rate : 0.0f;
        if (rate_ <= 0.0f) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const double playing = seekTo_ >= 0 ? seekTo_ : headTime_;
        if (std::fabs(playing - position) > 0.25) {
            seekTo_ = position;
            wake_.notify_all();
        }
    }

    void SetVolume(float volume) override { volume_ = volume; }

    // Output callback: adds this track into `out` (stereo, interleaved).
    void Mix(float* out, unsigned frames) {
        const float rate = rate_;
        if (rate <= 0.0f) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (seekTo_ >= 0) {
            return;
        }
        const float gain = volume_;
        const size_t capacity = ring_.size() / 2;
        for (unsigned i = 0; i < frames; ++i) {
            const auto whole = static_cast<size_t>(frac_);
            if (whole >= count_) {
                break; // not decoded yet: silence rather than a stall
            }
            const size_t at = (head_ + whole) % capacity;
            out[2 * i] += ring_[2 * at] * gain;
            out[2 * i + 1] += ring_[2 * at + 1] * gain;
            frac_ += rate;
        }
        const auto used = std::min(static_cast<size_t>(frac_), count_);
        head_ = (head_ + used) % capacity;
        count_ -= used;
        frac_ -= static_cast<double>(used);
        headTime_ += static_cast<double>(used) / outRate_;
        wake_.notify_all();
    }

private:
    void run() {
        media::EnterMoviesOnThread(0);
        std::vector<float> converted;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (seekTo_ >= 0) {
                const double target = seekTo_;
                lock.unlock();
                const auto ts = static_cast<int64_t>(target / timeBase_);
                av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(codec_);
                swr_convert(swr_, nullptr, 0, nullptr, 0);
                ended_ = false;
                lock.lock();
                head_ = count_ = 0;
                frac_ = 0;
                headTime_ = target;
                skipUntil_ = target;
                seekTo_ = -1;
                continue;
            }
            const size_t capacity = ring_.size() / 2;
            if (ended_ || capacity - count_ < capacity / 4) {
                wake_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            lock.unlock();
            bool got = decode(converted);
            lock.lock();
            if (!got) {
                ended_ = true;
                continue;
            }
            push(converted);
        }
        media::ExitMoviesOnThread();
    }

    // One decoded audio frame as stereo floats at the output rate, samples
    // before a seek's target dropped.
    bool decode(std::vector<float>& out) {
        out.clear();
        for (int bad = 0; bad < 64;) {
            int r = avcodec_receive_frame(codec_, frame_);
            if (r == 0) {
                double t = frame_->best_effort_timestamp != AV_NOPTS_VALUE
                               ? frame_->best_effort_timestamp * timeBase_
                               : -1.0;
                const int capacity = swr_get_out_samples(swr_, frame_->nb_samples);
                if (capacity <= 0) {
                    return false;
                }
                out.resize(static_cast<size_t>(capacity) * 2);
                uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
                const int n = swr_convert(swr_, dst, capacity,
                                          const_cast<const uint8_t**>(frame_->extended_data),
                                          frame_->nb_samples);
                av_frame_unref(frame_);
                if (n < 0) {
                    return false;
                }
                out.resize(static_cast<size_t>(n) * 2);
                double skip = skipUntil_;
                if (t >= 0 && skip > t) {
                    const auto drop = std::min<size_t>(out.size() / 2,
                                                       static_cast<size_t>((skip - t) * outRate_));
                    out.erase(out.begin(), out.begin() + static_cast<long>(drop * 2));
                }
                if (out.empty()) {
                    continue;
                }
                skipUntil_ = -1;
                return true;
            }
            if (r == AVERROR_EOF) {
                return false;
            }
            r = av_read_frame(fmt_, packet_);
            if (r < 0) {
                if (avcodec_send_packet(codec_, nullptr) < 0) {
                    return false;
                }
                continue;
            }
            if (packet_->stream_index == stream_ && avcodec_send_packet(codec_, packet_) < 0) {
                ++bad;
            }
            av_packet_unref(packet_);
        }
        return false;
    }

    void push(const std::vector<float>& samples) {
        const size_t capacity = ring_.size() / 2;
        const size_t n = std::min(samples.size() / 2, capacity - count_);
        for (size_t i = 0; i < n; ++i) {
            const size_t at = (head_ + count_ + i) % capacity;
            ring_[2 * at] = samples[2 * i];
            ring_[2 * at + 1] = samples[2 * i + 1];
        }
        count_ += n;
    }

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int stream_ = -1;
    double timeBase_ = 0;
    unsigned outRate_ = 44100;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stop_ = false;
    bool ended_ = false;
    std::vector<float> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    double frac_ = 0;
    double headTime_ = 0;
    double seekTo_ = -1;
    double skipUntil_ = -1;
    std::atomic<float> rate_{0.0f};
    std::atomic<float> volume_{1.0f};
};

int SoundOutput::callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus,
                          void* user) {
    auto* self = static_cast<SoundOutput*>(user);
    auto* samples = static_cast<float*>(out);
    std::fill(samples, samples + frames * 2, 0.0f);
    std::lock_guard<std::mutex> lock(self->tracksMutex_);
    for (FFmpegSoundTrack* track : self->tracks_) {
        track->Mix(samples, frames);
    }
    for (unsigned i = 0; i < frames * 2; ++i) {
        samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
    }
    return 0;
}

void SoundOutput::open() {
    // The API is chosen, never guessed: JACK when a server runs, else
    // PulseAudio, else ALSA.
    std::string why = "no audio device";
    for (RtAudio::Api api : {RtAudio::UNIX_JACK, RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
        RtAudio* audio = nullptr;
        try {
            audio = new RtAudio(api);
            audio->showWarnings(false);
            if (audio->getDeviceCount() == 0) {
                delete audio;
                continue;
            }
            RtAudio::StreamParameters params;
            params.deviceId = audio->getDefaultOutputDevice();
            params.nChannels = 2;
            RtAudio::DeviceInfo info = audio->getDeviceInfo(params.deviceId);
            if (!info.probed || info.outputChannels < 2) {
                delete audio;
                continue;
            }
            unsigned rate = info.preferredSampleRate ? info.preferredSampleRate : 44100;
            RtAudio::StreamOptions options;
            options.streamName = name_;
            unsigned frames = 512;
            audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames, &callback, this,
                              &options);
            audio->startStream();
            audio_ = audio;
            api_ = api;
            rate_ = rate;
            Trace::UserLog("Movie sound plays through %s at %u Hz",
                           RtAudio::getApiDisplayName(api).c_str(), rate);
            return;
        } catch (const RtAudioError& e) {
            why = e.getMessage();
            delete audio;
        }
    }
    failed_ = true;
    Trace::UserLog("Movies play silent: %s", why.c_str());
}

} // namespace

std::unique_ptr<MovieSoundTrack> MovieSoundTrack::Open(const std::string& path, float volume) {
    SoundOutput& output = SoundOutput::Get();
    if (!output.Acquire()) {
        return nullptr;
    }
    auto track = std::make_unique<FFmpegSoundTrack>();
    if (!track->Open(path, output.Rate())) {
        Trace::Dump("No playable sound in %s", path.c_str());
        return nullptr;
    }
    track->SetVolume(volume);
    output.Add(track.get());
    return track;
}

void MovieSoundOutput::SetName(const std::string& name) {
    SoundOutput::Get().name_ = name;
}

void MovieSoundOutput::Shutdown() {
    SoundOutput::Get().Shutdown();
}

bool MovieSoundOutput::IsOpen() {
    return SoundOutput::Get().IsOpen();
}

const char* MovieSoundOutput::ApiName() {
    return SoundOutput::Get().ApiName();
}
