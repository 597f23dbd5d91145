/*
 * Turns BGRA pictures and interleaved 16-bit sound into a container file through FFmpeg, and can
 * later copy a finished file into a new one with its index at the front. Open allocates the muxer,
 * opens the video encoder and, when a sound rate is given, the sound encoder, then opens the file
 * and writes a header set up to flush often. WritePicture, WriteSound and WriteSilence feed the
 * encoders through sendVideo and sendAudio, whose drain moves every ready packet into the muxer.
 * The first error is latched by fail, so later calls just return false; Finish flushes both
 * encoders and writes the trailer, and close frees everything. Remux is static and shares no state
 * with the writer.
 */
#include "recorder/MediaWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// The buffer is zeroed so the returned text is terminated even if av_strerror writes nothing.
std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Maps the container setting to an FFmpeg muxer name; any value other than MOV or MKV falls back
// to mp4.
const char* formatName(RecordContainer container) {
    switch (container) {
    case RecordContainer::kMOV:
        return "mov";
    case RecordContainer::kMKV:
        return "matroska";
    default:
        return "mp4";
    }
}

// MJPEG's quantiser from the quality setting (a rate factor, 0 to 51).
int mjpegQuantiser(int quality) {
    // Worked values: quality 0 gives 1, clamped up to 2; quality 20 gives 1 + 2 = 3; quality 51
    // gives 1 + 6 = 7.
    return std::clamp(1 + quality / 8, 2, 31);
}

} // namespace

// Abort tries the trailer and frees everything, so a writer dropped mid-recording still closes its
// file.
MediaWriter::~MediaWriter() {
    Abort();
}

// Keeps the first message only, so a cascade of later failures cannot hide the cause; a code of 0
// adds no FFmpeg text. It returns false so callers can write `return fail(...)`.
bool MediaWriter::fail(const std::string& what, int code) {
    if (!failed_) {
        failed_ = true;
        error_ = code ? what + ": " + averror(code) : what;
    }
    return false;
}

// Resets the latched error so the writer can be opened again; each failure path calls close, which
// frees whatever was allocated up to that point.
bool MediaWriter::Open(const Params& params, std::string& error) {
    params_ = params;
    failed_ = false;
    error_.clear();
    // The muxer is chosen by name from the container setting, not from the path's extension.
    int r = avformat_alloc_output_context2(&format_, nullptr, formatName(params.container),
                                           params.path.c_str());
    if (r < 0 || !format_) {
        error = "cannot make the container: " + averror(r);
        close();
        return false;
    }
    // openVideo and openAudio report through `error` rather than fail, so their messages reach the
    // caller directly.
    if (!openVideo(params, error) || (params.audioRate > 0 && !openAudio(params, error))) {
        close();
        return false;
    }
    // One packet is reused by drain for every encoded packet of both streams.
    packet_ = av_packet_alloc();
    r = avio_open(&format_->pb, params.path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) {
        error = "cannot write " + params.path + ": " + averror(r);
        close();
        return false;
    }
    // Every packet goes to the file at once: a killed program leaves what
    // the last closed fragment or cluster holds.
    format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary* options = nullptr;
    if (params.container == RecordContainer::kMKV) {
        // Matroska's cluster limit is in milliseconds: 1000 closes a cluster every second.
        av_dict_set(&options, "cluster_time_limit", "1000", 0);
    } else {
        // Fragments of at most a second that play without the index the
        // final remux writes.
        av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
        // frag_duration is in microseconds: 1000000 is one second.
        av_dict_set(&options, "frag_duration", "1000000", 0);
    }
    r = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (r < 0) {
        error = "cannot write " + params.path + ": " + averror(r);
        close();
        // avio_open has already created the file, so a header failure removes it after close has
        // released the handle.
        unlink(params.path.c_str());
        return false;
    }
    return true;
}

// Picks the encoder by name, configures and opens it, then creates the stream from its parameters,
// a reusable frame and a BGRA-to-encoder converter. On failure the objects made so far stay in
// members for Open's close to free.
bool MediaWriter::openVideo(const Params& p, std::string& error) {
    const char* name = p.codec == RecordCodec::kH264   ? "libx264"
                       : p.codec == RecordCodec::kHapQ ? "hap"
                                                       : "mjpeg";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        error = std::string("this FFmpeg has no ") + name + " encoder";
        return false;
    }
    video_ = avcodec_alloc_context3(codec);
    video_->width = p.width;
    video_->height = p.height;
    // With a time base of 1/fps a pts counts frames: at 30 fps, pts 45 is 1.5 s.
    video_->time_base = AVRational{1, p.fps};
    video_->framerate = AVRational{p.fps, 1};
    video_->sample_aspect_ratio = AVRational{1, 1};
    // A thread count of 0 lets libavcodec choose how many threads to use.
    video_->thread_count = 0;
    AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
    switch (p.codec) {
    case RecordCodec::kH264:
        // A keyframe every two seconds, for example every 60 frames at 30 fps.
        video_->gop_size = p.fps * 2;
        // No reordered frames: every picture leaves the encoder in order,
        // so the first one sits at time 0 in fragments (which carry no edit
        // list) and the encoder holds fewer pictures back.
        video_->max_b_frames = 0;
        video_->color_range = AVCOL_RANGE_MPEG;
        video_->colorspace = AVCOL_SPC_SMPTE170M;
        // libx264's rate factor runs from 0 to 51, hence the clamp.
        av_opt_set_int(video_->priv_data, "crf", std::clamp(p.quality, 0, 51), 0);
        av_opt_set(video_->priv_data, "preset", p.preset.c_str(), 0);
        break;
    case RecordCodec::kHapQ:
        pixels = AV_PIX_FMT_RGBA;
        av_opt_set(video_->priv_data, "format", "hap_q", 0);
        break;
    case RecordCodec::kMJPEG:
        pixels = AV_PIX_FMT_YUVJ420P;
        video_->color_range = AVCOL_RANGE_JPEG;
        video_->flags |= AV_CODEC_FLAG_QSCALE;
        // With AV_CODEC_FLAG_QSCALE the encoder reads global_quality in lambda units; FF_QP2LAMBDA
        // converts the quantiser to them.
        video_->global_quality = FF_QP2LAMBDA * mjpegQuantiser(p.quality);
        break;
    }
    video_->pix_fmt = pixels;
    // Containers that want global headers get the codec's setup in extradata instead of in the
    // stream.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
        video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int r = avcodec_open2(video_, codec, nullptr);
    if (r < 0) {
        error = std::string("the ") + RecordCodecName(p.codec) +
                " encoder refused the picture: " + averror(r);
        return false;
    }
    videoStream_ = avformat_new_stream(format_, nullptr);
    // Copied after avcodec_open2 so the stream's parameters include the extradata the open
    // produced.
    avcodec_parameters_from_context(videoStream_->codecpar, video_);
    videoStream_->time_base = video_->time_base;
    videoStream_->avg_frame_rate = AVRational{p.fps, 1};

    // One frame is reused for every picture; WritePicture makes it writable before converting into
    // it.
    picture_ = av_frame_alloc();
    picture_->format = pixels;
    picture_->width = p.width;
    picture_->height = p.height;
    if (av_frame_get_buffer(picture_, 0) < 0) {
        error = "out of memory";
        return false;
    }
    // Source and destination have the same size, so only the pixel format changes and point
    // sampling is enough.
    scaler_ = sws_getContext(p.width, p.height, AV_PIX_FMT_BGRA, p.width, p.height, pixels,
                             SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler_) {
        error = "no conversion of the picture to the encoder's pixels";
        return false;
    }
    if (pixels != AV_PIX_FMT_RGBA) {
        // BT.601, limited range for H.264, full range for JPEG.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        // The source is full range (1); the destination is full range for JPEG pixels and limited
        // for H.264; brightness 0, contrast and saturation 1 << 16, which is 1.0 in 16.16 fixed
        // point.
        sws_setColorspaceDetails(scaler_, coefficients, 1, coefficients,
                                 pixels == AV_PIX_FMT_YUVJ420P ? 1 : 0, 0, 1 << 16, 1 << 16);
    }
    return true;
}

bool MediaWriter::openAudio(const Params& p, std::string& error) {
    // AAC beside H.264; plain 16-bit samples beside the editing codecs.
    const bool aac = p.codec == RecordCodec::kH264;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
    if (!codec) {
        error = "this FFmpeg has no sound encoder";
        return false;
    }
    audio_ = avcodec_alloc_context3(codec);
    // The AAC encoder takes planar float; the PCM encoder takes the interleaved 16-bit samples as
    // they come.
    audio_->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    audio_->sample_rate = p.audioRate;
    av_channel_layout_default(&audio_->ch_layout, p.audioChannels);
    // With a time base of 1/rate a sound pts counts sample frames.
    audio_->time_base = AVRational{1, p.audioRate};
    if (aac) {
        // 96 kbit/s per channel: 192000 for stereo.
        audio_->bit_rate = 96000 * p.audioChannels;
    }
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) {
        audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    int r = avcodec_open2(audio_, codec, nullptr);
    if (r < 0) {
        error = "the sound encoder refused the sound: " + averror(r);
        return false;
    }
    audioStream_ = avformat_new_stream(format_, nullptr);
    avcodec_parameters_from_context(audioStream_->codecpar, audio_);
    audioStream_->time_base = audio_->time_base;
    // An encoder that reports no fixed frame size gets chunks of 1024 frames.
    soundFrameSize_ = audio_->frame_size > 0 ? audio_->frame_size : 1024;
    sound_ = av_frame_alloc();
    sound_->format = audio_->sample_fmt;
    sound_->sample_rate = p.audioRate;
    av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout);
    // The buffer holds a whole chunk; encodeSoundFrames lowers nb_samples for a shorter last one.
    sound_->nb_samples = soundFrameSize_;
    if (av_frame_get_buffer(sound_, 0) < 0) {
        error = "out of memory";
        return false;
    }
    return true;
}

// Pulls packets until the encoder wants input (EAGAIN) or is fully flushed (EOF), both success.
// Each packet is rescaled, tagged with its stream and interleaved into the file; a muxer error or
// a pending I/O error latches the failure.
bool MediaWriter::drain(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
        int r = avcodec_receive_packet(codec, packet_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            return true;
        }
        if (r < 0) {
            return fail("the encoder failed", r);
        }
        // The muxer may have given the stream another time base when writing the header, so
        // packets are rescaled from the encoder's.
        av_packet_rescale_ts(packet_, codec->time_base, stream->time_base);
        packet_->stream_index = stream->index;
        r = av_interleaved_write_frame(format_, packet_);
        if (r < 0) {
            return fail("cannot write " + params_.path, r);
        }
        // Write errors can be held in the I/O context rather than returned by the muxer call, so
        // it is checked after each packet.
        if (format_->pb && format_->pb->error < 0) {
            return fail("cannot write " + params_.path, format_->pb->error);
        }
    }
}

// A null frame starts the flush; EOF is tolerated so a flush after a flush is not an error.
bool MediaWriter::sendVideo(AVFrame* frame) {
    int r = avcodec_send_frame(video_, frame);
    if (r < 0 && r != AVERROR_EOF) {
        return fail("the picture encoder failed", r);
    }
    return drain(video_, videoStream_);
}

bool MediaWriter::sendAudio(AVFrame* frame) {
    int r = avcodec_send_frame(audio_, frame);
    if (r < 0 && r != AVERROR_EOF) {
        return fail("the sound encoder failed", r);
    }
    return drain(audio_, audioStream_);
}

// Converts the picture once and sends it `count` times with consecutive pts, so one picture fills
// several frames: first 10 and count 3 give pts 10, 11 and 12. After a failure it returns false
// without a new message.
bool MediaWriter::WritePicture(const uint8_t* bgra, int64_t first, int64_t count) {
    if (failed_ || !video_ || count <= 0) {
        return false;
    }
    if (av_frame_make_writable(picture_) < 0) {
        return fail("out of memory", 0);
    }
    const int stride = params_.width * 4;
    // Starting at the last row with a negative stride makes the scaler read bottom-up: at 1920
    // wide and 1080 high it starts 1079 × 7680 bytes in and steps back 7680 a row.
    const uint8_t* rows[1] = {bgra + (size_t)(params_.height - 1) * stride};
    const int strides[1] = {-stride}; // rows come from the bottom
    sws_scale(scaler_, rows, strides, 0, params_.height, picture_->data, picture_->linesize);
    for (int64_t i = 0; i < count; ++i) {
        picture_->pts = first + i;
        if (!sendVideo(picture_)) {
            return false;
        }
    }
    // Counted only once every copy has been sent.
    pictureFrames_ += count;
    return true;
}

// Sends pending sound in chunks of soundFrameSize_ frames; without `flush` a partial chunk waits
// for more, with it the rest goes as a shorter frame. With 2500 frames pending and chunks of 1024:
// two chunks now, 452 left, which a flush sends. The consumed prefix is erased once, at the end.
bool MediaWriter::encodeSoundFrames(bool flush) {
    const int channels = params_.audioChannels;
    size_t used = 0;
    for (;;) {
        const size_t available = (pending_.size() - used) / channels;
        if (available == 0 || (available < (size_t)soundFrameSize_ && !flush)) {
            break;
        }
        const int n = (int)std::min(available, (size_t)soundFrameSize_);
        if (av_frame_make_writable(sound_) < 0) {
            return fail("out of memory", 0);
        }
        sound_->nb_samples = n;
        const short* in = pending_.data() + used;
        if (audio_->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < channels; ++c) {
                float* out = reinterpret_cast<float*>(sound_->data[c]);
                for (int i = 0; i < n; ++i) {
                    // Deinterleaves into one plane per channel and scales to -1..1: -32768 becomes
                    // -1.0, 16384 becomes 0.5.
                    out[i] = in[i * channels + c] / 32768.0f;
                }
            }
        } else {
            std::copy(in, in + (size_t)n * channels, reinterpret_cast<short*>(sound_->data[0]));
        }
        // The pts is the count of frames sent before this chunk, matching the 1/rate time base.
        sound_->pts = soundEncoded_;
        soundEncoded_ += n;
        used += (size_t)n * channels;
        if (!sendAudio(sound_)) {
            return false;
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + used);
    return true;
}

// An absent sound track or an empty call is a no-op that reports success unless a failure is
// latched; soundFrames_ counts frames handed in, which the session compares with where sound
// should be.
bool MediaWriter::WriteSound(const short* samples, int frames) {
    if (failed_ || !audio_ || frames <= 0) {
        return !failed_;
    }
    pending_.insert(pending_.end(), samples, samples + (size_t)frames * params_.audioChannels);
    soundFrames_ += frames;
    return encodeSoundFrames(false);
}

bool MediaWriter::WriteSilence(int64_t frames) {
    if (failed_ || !audio_ || frames <= 0) {
        return !failed_;
    }
    // Silence goes through the same pending buffer as sound, so chunking and pts stay continuous.
    pending_.insert(pending_.end(), (size_t)frames * params_.audioChannels, (short)0);
    soundFrames_ += frames;
    return encodeSoundFrames(false);
}

// Order matters: leftover sound is encoded before the sound encoder is flushed, then the picture
// encoder is flushed, and the trailer is written only when nothing failed. The send results are
// not checked because failures latch in failed_; close runs either way.
bool MediaWriter::Finish() {
    if (!format_) {
        return false;
    }
    if (failed_) {
        Abort();
        return false;
    }
    if (audio_) {
        encodeSoundFrames(true);
        sendAudio(nullptr);
    }
    sendVideo(nullptr);
    if (!failed_) {
        int r = av_write_trailer(format_);
        if (r < 0) {
            fail("cannot write " + params_.path, r);
        }
    }
    close();
    return !failed_;
}

// The trailer's result is ignored; close follows either way.
void MediaWriter::Abort() {
    if (format_ && format_->pb) {
        // A trailer closes the last fragment when there is still room.
        av_write_trailer(format_);
    }
    close();
}

// While open, the file's current write position; after close, the size close recorded. A position
// of 0 or an error falls back to it.
int64_t MediaWriter::GetBytes() const {
    if (format_ && format_->pb) {
        const int64_t at = avio_tell(format_->pb);
        return at > 0 ? at : lastBytes_;
    }
    return lastBytes_;
}

// Each pointer is nulled after freeing, so close can run more than once.
void MediaWriter::close() {
    if (format_) {
        if (format_->pb) {
            // Recorded before closing so GetBytes still answers for a closed file.
            lastBytes_ = avio_tell(format_->pb);
            avio_closep(&format_->pb);
        }
        avformat_free_context(format_);
        format_ = nullptr;
    }
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_frame_free(&picture_);
    av_frame_free(&sound_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    videoStream_ = audioStream_ = nullptr;
}

// Opens `from`, gives `to` one stream per input stream with the same parameters, copies every
// packet with rescaled timestamps and writes the trailer. Every exit goes through the finish
// lambda, which releases what was made and removes `to` on error.
bool MediaWriter::Remux(const std::string& from, const std::string& to, std::string& error) {
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVPacket* packet = nullptr;
    AVDictionary* options = nullptr;
    std::vector<int> map;
    int r = avformat_open_input(&in, from.c_str(), nullptr, nullptr);
    // A negative code sets the message and deletes `to`; finish("", 0) is the success exit.
    auto finish = [&](const std::string& what, int code) {
        if (code < 0) {
            error = what + ": " + averror(code);
        }
        av_packet_free(&packet);
        av_dict_free(&options);
        avformat_close_input(&in);
        if (out) {
            if (out->pb) {
                avio_closep(&out->pb);
            }
            avformat_free_context(out);
        }
        if (code < 0) {
            unlink(to.c_str());
        }
        return code >= 0;
    };
    if (r < 0) {
        return finish("cannot read " + from, r);
    }
    if ((r = avformat_find_stream_info(in, nullptr)) < 0) {
        return finish("cannot read " + from, r);
    }
    if ((r = avformat_alloc_output_context2(&out, nullptr, nullptr, to.c_str())) < 0) {
        return finish("cannot make " + to, r);
    }
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = in->streams[i];
        AVStream* o = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(o->codecpar, s->codecpar);
        // Keep the tag when the new container knows it (HAP's variants share
        // one codec), else let the container choose.
        const unsigned tag = o->codecpar->codec_tag;
        // Cleared first so the muxer chooses a tag; restored only when the output container maps
        // that tag back to the same codec.
        o->codecpar->codec_tag = 0;
        if (tag && out->oformat->codec_tag &&
            av_codec_get_id(out->oformat->codec_tag, tag) == o->codecpar->codec_id) {
            o->codecpar->codec_tag = tag;
        }
        o->time_base = s->time_base;
        o->avg_frame_rate = s->avg_frame_rate;
        // Maps each input stream index to its output stream, used for every packet read.
        map.push_back(o->index);
    }
    if ((r = avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE)) < 0) {
        return finish("cannot write " + to, r);
    }
    if (strcmp(out->oformat->name, "matroska") != 0) {
        // For MP4 and MOV, +faststart makes the muxer move the index to the front when the trailer
        // is written.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    if ((r = avformat_write_header(out, &options)) < 0) {
        return finish("cannot write " + to, r);
    }
    packet = av_packet_alloc();
    // Reads until an error; EOF is the normal end and is checked after the loop.
    while ((r = av_read_frame(in, packet)) >= 0) {
        AVStream* s = in->streams[packet->stream_index];
        AVStream* o = out->streams[map[packet->stream_index]];
        av_packet_rescale_ts(packet, s->time_base, o->time_base);
        packet->stream_index = o->index;
        // The input's byte position means nothing in the new file.
        packet->pos = -1;
        r = av_interleaved_write_frame(out, packet);
        if (r < 0) {
            return finish("cannot write " + to, r);
        }
    }
    if (r != AVERROR_EOF) {
        return finish("cannot read " + from, r);
    }
    if ((r = av_write_trailer(out)) < 0) {
        return finish("cannot write " + to, r);
    }
    // Catches a buffered write error the trailer call did not report.
    if (out->pb->error < 0) {
        return finish("cannot write " + to, out->pb->error);
    }
    return finish("", 0);
}
