/*
 * Plays movie soundtracks through one process-wide output. Each track decodes its audio stream
 * with FFmpeg on its own thread, resamples it to stereo floats at the output's rate and fills a
 * one-second ring, and the output callback mixes every registered track from those rings. Opening,
 * adding and disposing of tracks run as jobs on the output's single worker thread, so a track is
 * opened before it is added and is torn down there. The movie steers each track through Sync,
 * which sets the playback rate and asks for a seek when the sound drifts more than 0.25 s from the
 * picture. The output tries JACK first, then PulseAudio, then ALSA.
 */
#include "sources/MovieSound.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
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

#include "audio/linux/JackAudioPorts.h"
#include "foundation/Platform.h"
#include "medialayer/MediaLayer.h"

namespace {

class FFmpegSoundTrack;

// A time base is used only when both parts are positive; a zero denominator would make av_q2d
// divide by zero.
bool validTimeBase(AVRational r) {
    return r.num > 0 && r.den > 0;
}

// The one output of the process: opened with the first movie that has
// sound, and mixing every registered track in its callback.
class SoundOutput {
public:
    // A function-local static: it is built on first use and destroyed at process exit, when its
    // destructor stops the worker and closes the device.
    static SoundOutput& Get() {
        static SoundOutput output;
        return output;
    }
    // Sets quit_ under the jobs lock so the worker's wait predicate sees it. The worker still runs
    // every queued job before leaving, since it breaks only once jobs_ is empty, and the device is
    // closed only after the join.
    ~SoundOutput() {
        {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            quit_ = true;
        }
        jobsWake_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
        std::lock_guard<std::mutex> lock(openMutex_);
        close();
    }

    // Runs the job on the output's background thread, after those posted
    // before it; false once the process is going down (nothing runs then).
    bool Post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        if (quit_) {
            return false;
        }
        // The worker is started lazily on the first post, under the jobs lock, so at most one is
        // started.
        if (!worker_.joinable()) {
            worker_ = std::thread([this] { work(); });
        }
        jobs_.push_back(std::move(job));
        jobsWake_.notify_one();
        return true;
    }
    // Blocks until every job posted before it has run, by queueing a job that fulfils a promise.
    // When Post refuses because the output is going down, it returns at once rather than waiting
    // for a job that never runs.
    void WaitIdle() {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        if (Post([done] { done->set_value(); })) {
            finished.wait();
        }
    }

    // True when an output runs (opening it on first use, and again after
    // the JACK server it played through went away).
    bool Acquire() {
        std::lock_guard<std::mutex> lock(openMutex_);
        // A JACK client whose server died is dropped and failed_ is cleared, so the open below
        // starts over and may reach a restarted server or fall back to PulseAudio or ALSA.
        if (jack_ && jack_->Dead()) {
            close();
            failed_ = false;
        }
        if (audio_ || jack_) {
            return true;
        }
        // After one failed open, later calls return false without retrying until Shutdown or a
        // dead JACK client clears failed_.
        if (failed_) {
            return false;
        }
        open();
        return audio_ != nullptr || jack_ != nullptr;
    }
    void Add(FFmpegSoundTrack* track) {
        std::lock_guard<std::mutex> lock(tracksMutex_);
        tracks_.push_back(track);
    }
    // mix holds tracksMutex_ for the whole mix, so once Remove returns no callback is inside this
    // track's Mix; the track's destructor relies on that. The erase-remove drops every copy of the
    // pointer, and removing a track never added does nothing.
    void Remove(FFmpegSoundTrack* track) {
        std::lock_guard<std::mutex> lock(tracksMutex_);
        tracks_.erase(std::remove(tracks_.begin(), tracks_.end(), track), tracks_.end());
    }
    // The device's sample rate, 44100 until a device reports its own; a track reads it once, when
    // it opens.
    unsigned Rate() const { return rate_; }
    // Waits for queued jobs first, so a pending track Open does not run against a closed device.
    // Clearing failed_ lets a later Acquire try again.
    void Shutdown() {
        WaitIdle();
        std::lock_guard<std::mutex> lock(openMutex_);
        close();
        failed_ = false;
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> lock(openMutex_);
        return audio_ != nullptr || jack_ != nullptr;
    }
    const char* ApiName() {
        std::lock_guard<std::mutex> lock(openMutex_);
        if (jack_) {
            return "jack";
        }
        if (!audio_) {
            return "none";
        }
        // A JACK client reports jack; otherwise the RtAudio API that opened is named, and none
        // when nothing is open.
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
    // The client or stream name handed to JACK and RtAudio; only opens made after a change use it.
    std::string name_ = "Lumivo movies";

private:
    SoundOutput() = default;
    // Takes one job at a time and runs it with the lock released, so Post can queue more
    // meanwhile. It leaves only when quit_ is set and the queue is empty.
    void work() {
        media::EnterMoviesOnThread(0);
        std::unique_lock<std::mutex> lock(jobsMutex_);
        for (;;) {
            jobsWake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                break;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr; // what it held goes on this thread too
            lock.lock();
        }
        media::ExitMoviesOnThread();
    }
    static int callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus, void* user);
    static void jackCallback(void* user, float* const* buffers, int ports, unsigned frames);
    void mix(float* samples, unsigned frames);
    bool openJack();
    void open();
    void close() {
        jack_.reset(); // a client of a server that died is let go unclosed
        if (audio_) {
            try {
                // Aborted, not drained: RtAudio's JACK drain waits on a
                // condition with a mutex it never locked.
                if (audio_->isStreamRunning()) {
                    audio_->abortStream();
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
    std::unique_ptr<JackAudioPorts> jack_; // in place of audio_ on JACK
    RtAudio::Api api_ = RtAudio::UNSPECIFIED;
    // Atomic because Rate() reads it without openMutex_.
    std::atomic<unsigned> rate_{44100};
    bool failed_ = false;

    std::mutex jobsMutex_;
    std::condition_variable jobsWake_;
    std::deque<std::function<void()>> jobs_;
    std::thread worker_;
    // Guarded by jobsMutex_ and read in the worker's wait predicate.
    bool quit_ = false;
};

// One movie's sound. Open sets up decoding and starts run() on the track's own thread; run() keeps
// the ring topped up and performs seeks, and Mix, called from the output callback, drains the ring
// at the movie's rate. mutex_ guards the ring, seek and position state that these threads share.
class FFmpegSoundTrack : public MovieSoundTrack {
public:
    // Unregisters first so the output callback stops reading this track, then stops and joins the
    // decode thread before freeing the FFmpeg objects it uses. The free calls accept nulls, so a
    // track whose Open failed partway is torn down the same way.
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

    // Runs on the output's worker thread. Any false return comes before the thread starts and
    // leaves playing_ false, so the track stays silent and is never added to the output.
    bool Open(const std::string& path, unsigned outRate) {
        outRate_ = outRate;
        AVDictionary* options = nullptr;
        // Only the file protocol is allowed and the path is given with a file: prefix, so the path
        // cannot be read as another protocol.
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
        // Movie time 0 is the first picture: streams that do not start at
        // stamp 0 (MPEG transport and program streams) are played and
        // sought relative to the video's start.
        const int video = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, stream_, nullptr, 0);
        // With no video stream, the audio stream's own start is movie time 0.
        const AVStream* origin = fmt_->streams[video >= 0 ? video : stream_];
        if (origin->start_time != AV_NOPTS_VALUE && validTimeBase(origin->time_base)) {
            origin_ = origin->start_time * av_q2d(origin->time_base);
        }
        // The other streams are discarded so the demuxer can skip their packets; decode still
        // checks each packet's stream index.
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
        // Sample rates outside 1 to 768000 Hz are refused as damaged.
        if (codec_->sample_rate <= 0 || codec_->sample_rate > 768000) {
            return false;
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout in{}; // copy() frees what it overwrites
        // A stream that reports no channels is taken as mono.
        if (codec_->ch_layout.nb_channels > 0) {
            av_channel_layout_copy(&in, &codec_->ch_layout);
        } else {
            av_channel_layout_default(&in, 1);
        }
        // Converts whatever sample format and layout the decoder gives into interleaved stereo
        // 32-bit floats at the output rate, which is what the mix adds up.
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
        if (!validTimeBase(fmt_->streams[stream_]->time_base)) {
            return false;
        }
        timeBase_ = av_q2d(fmt_->streams[stream_]->time_base);
        // The capacity is outRate_ stereo frames, e.g. 88200 floats at 44100 Hz; Mix and push
        // index it modulo ring_.size() / 2.
        ring_.assign(static_cast<size_t>(outRate_) * 2, 0.0f); // one second, stereo
        {
            // Start where the movie is now (it may have played on while the
            // file opened), trimmed to the sample.
            std::lock_guard<std::mutex> lock(mutex_);
            // Sync may already have stored position_ while playing_ was still false; in that case
            // it requests no seek, so the seek is requested here.
            seekTo_ = std::max(0.0, position_);
        }
        thread_ = std::thread([this] { run(); });
        playing_ = true;
        return true;
    }

    // Called by the movie with its position and speed. A non-finite rate becomes 0, which silences
    // Mix, and a non-finite position keeps the last one. The sound's place is the pending seek
    // target if there is one, else the time at the ring's head. For example, a movie at 10.0 s
    // against a head at 9.7 s differs by 0.3 s and requests a seek to 10.0, while a head at 9.8 s
    // plays on.
    void Sync(double position, float rate) override {
        rate_ = std::isfinite(rate) ? rate : 0.0f;
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::isfinite(position)) {
            position_ = position;
        }
        if (rate_ <= 0.0f || !playing_) {
            return;
        }
        const double playing = seekTo_ >= 0 ? seekTo_ : headTime_;
        if (std::fabs(playing - position) > 0.25) {
            seekTo_ = position;
            wake_.notify_all();
        }
    }

    void SetVolume(float volume) override { volume_ = volume; }
    float Volume() const override { return volume_; }
    bool Playing() const override { return playing_; }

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
        // Frames wholly passed are released. For example, rate 1.5 over 4 output frames takes
        // frac_ from 0 to 6.0, so 6 frames leave the head (fewer if the ring held fewer), frac_
        // returns to 0 and headTime_ advances by 6 / outRate_ seconds.
        const auto used = std::min(static_cast<size_t>(frac_), count_);
        head_ = (head_ + used) % capacity;
        count_ -= used;
        frac_ -= static_cast<double>(used);
        headTime_ += static_cast<double>(used) / outRate_;
        // Wakes the decode thread, which may be waiting for room in the ring.
        wake_.notify_all();
    }

private:
    // A seek takes priority. Otherwise the thread waits while the stream has ended or less than a
    // quarter of the ring is free; else it decodes one frame with the lock released and appends it
    // under the lock.
    void run() {
        media::EnterMoviesOnThread(0);
        std::vector<float> converted;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (seekTo_ >= 0) {
                const double target = seekTo_;
                lock.unlock();
                // The movie time plus origin_, converted to time-base units. AVSEEK_FLAG_BACKWARD
                // lands at or before the target, and decode drops the samples before skipUntil_.
                const auto ts = static_cast<int64_t>((target + origin_) / timeBase_);
                av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(codec_);
                swr_convert(swr_, nullptr, 0, nullptr, 0);
                ended_ = false;
                lock.lock();
                // The ring and its timing are reset under the lock in the same step that clears
                // seekTo_, so Mix resumes only on samples decoded after the seek.
                head_ = count_ = 0;
                frac_ = 0;
                headTime_ = target;
                skipUntil_ = target;
                seekTo_ = -1;
                continue;
            }
            const size_t capacity = ring_.size() / 2;
            // At 44100 Hz, for example, the thread decodes on while at least 11025 frames are
            // free. Otherwise it sleeps up to 20 ms, or until Mix or a seek wakes it.
            if (ended_ || capacity - count_ < capacity / 4) {
                wake_.wait_for(lock, std::chrono::milliseconds(20));
                continue;
            }
            lock.unlock();
            bool got = decode(converted);
            lock.lock();
            // End of stream or an error it cannot get past: ended_ stops decoding until the next
            // seek clears it.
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
                // The frame's time in movie seconds; -1 when the frame has no stamp, which turns
                // trimming off for that frame.
                double t = frame_->best_effort_timestamp != AV_NOPTS_VALUE
                               ? frame_->best_effort_timestamp * timeBase_ - origin_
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
                // Drops the part before the seek target, at most the whole frame. For example, a
                // target of 10.0 s, a frame at 9.98 s and 48000 Hz output drop 960 stereo frames.
                if (t >= 0 && skip > t) {
                    const auto drop = std::min<size_t>(out.size() / 2,
                                                       static_cast<size_t>((skip - t) * outRate_));
                    out.erase(out.begin(), out.begin() + static_cast<long>(drop * 2));
                }
                // A frame trimmed to nothing is not a result, so the loop goes on to the next one.
                if (out.empty()) {
                    continue;
                }
                // Once a frame reaches the target, later frames are no longer trimmed.
                skipUntil_ = -1;
                return true;
            }
            if (r == AVERROR_EOF) {
                return false;
            }
            r = av_read_frame(fmt_, packet_);
            if (r < 0) {
                // At end of file or on a read error, a null packet puts the decoder into draining;
                // once drained, avcodec_receive_frame returns AVERROR_EOF.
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

    // Called by run with mutex_ held. Writes after the last held frame, wrapping at capacity;
    // samples beyond the free space are dropped.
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
    double origin_ = 0; // seconds of stream time at movie time 0
    unsigned outRate_ = 44100;
    std::atomic<bool> playing_{false};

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
    double position_ = 0; // the movie's, at the last Sync
    std::atomic<float> rate_{0.0f};
    std::atomic<float> volume_{1.0f};
};

// Interleaved stereo.
void SoundOutput::mix(float* samples, unsigned frames) {
    std::fill(samples, samples + frames * 2, 0.0f);
    std::lock_guard<std::mutex> lock(tracksMutex_);
    for (FFmpegSoundTrack* track : tracks_) {
        track->Mix(samples, frames);
    }
    for (unsigned i = 0; i < frames * 2; ++i) {
        samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
    }
}

// The RtAudio output callback; user is the SoundOutput, and returning 0 keeps the stream running.
int SoundOutput::callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus,
                          void* user) {
    static_cast<SoundOutput*>(user)->mix(static_cast<float*>(out), frames);
    return 0;
}

void SoundOutput::jackCallback(void* user, float* const* buffers, int ports, unsigned frames) {
    // In pieces through a buffer on the stack: nothing is allocated here.
    constexpr unsigned kPiece = 256;
    float piece[kPiece * 2];
    for (unsigned done = 0; done < frames;) {
        const unsigned n = std::min(frames - done, kPiece);
        static_cast<SoundOutput*>(user)->mix(piece, n);
        // Deinterleaves: port c takes channel c of each frame.
        for (unsigned i = 0; i < n; ++i) {
            for (int c = 0; c < ports; ++c) {
                buffers[c][done + i] = piece[2 * i + c];
            }
        }
        done += n;
    }
}

// Opens a two-port JACK client. When opening or activating fails, e.g. because no server runs,
// jack_ stays empty and open falls back to RtAudio.
bool SoundOutput::openJack() {
    auto jack = std::make_unique<JackAudioPorts>();
    if (!jack->Open(name_, false, 2, &jackCallback, this) || !jack->Activate()) {
        return false;
    }
    jack->ConnectDevice("");
    // The output adopts the server's rate, and tracks resample to it.
    rate_ = jack->Rate();
    jack_ = std::move(jack);
    api_ = RtAudio::UNIX_JACK;
    Trace::UserLog("Movie sound plays through JACK at %u Hz", rate_.load());
    return true;
}

void SoundOutput::open() {
    // The API is chosen, never guessed: JACK when a server runs, else
    // PulseAudio, else ALSA.
    if (openJack()) {
        return;
    }
    std::string why = "no audio device";
    // Each API is tried in turn. One with no devices, or whose default device has fewer than two
    // output channels, is skipped; an RtAudio error records its message and moves on to the next.
    for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA}) {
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
            // A device that reports no preferred rate is opened at 44100 Hz.
            unsigned rate = info.preferredSampleRate ? info.preferredSampleRate : 44100;
            RtAudio::StreamOptions options;
            options.streamName = name_;
            // The requested buffer size in frames; RtAudio may change it.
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
    // Makes Acquire stop retrying until something clears it.
    failed_ = true;
    Trace::UserLog("Movies play silent: %s", why.c_str());
}

} // namespace

// Returns the track at once; opening the file and registering the track happen later on the worker
// thread. Until then, or when either step fails, the track is silent and Playing() is false. The
// job holds a shared_ptr, so the track lives at least until the job ends.
std::shared_ptr<MovieSoundTrack> MovieSoundTrack::Open(const std::string& path, float volume) {
    auto track = std::make_shared<FFmpegSoundTrack>();
    track->SetVolume(volume);
    SoundOutput& output = SoundOutput::Get();
    output.Post([track, path, &output] {
        if (!output.Acquire()) {
            return;
        }
        if (!track->Open(path, output.Rate())) {
            Trace::Dump("No playable sound in %s", path.c_str());
            return;
        }
        output.Add(track.get());
    });
    return track;
}

// Hands the last reference to the worker thread, so the track's destructor, which joins its decode
// thread, runs there rather than on the caller's thread. When the worker no longer takes jobs, the
// reference is let go here.
void MovieSoundTrack::Dispose(std::shared_ptr<MovieSoundTrack>&& track) {
    if (!track) {
        return;
    }
    auto held = std::make_shared<std::shared_ptr<MovieSoundTrack>>(std::move(track));
    if (!SoundOutput::Get().Post([held] { held->reset(); })) {
        held->reset();
    }
}

// Takes effect the next time the output opens.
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

void MovieSoundOutput::WaitIdle() {
    SoundOutput::Get().WaitIdle();
}
