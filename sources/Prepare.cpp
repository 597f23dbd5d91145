/*
 * Converts a movie into a HAP-compressed QuickTime file beside it, keeping its sound as 16-bit
 * PCM. PrepareClip builds a Transcoder and calls Run. Run opens the source and its decoders, then
 * sets up the encoders and a hidden temporary file. It reads packets to the end, turning each
 * decoded picture into RGBA and each sound frame into PCM, and encodes and writes them. Last, it
 * writes the trailer, syncs the file and renames it to a free name. Each step fills the result and
 * returns false on failure, which stops the chain; the destructor then frees whatever was made and
 * removes the temporary file unless it was renamed.
 */
#include "sources/Prepare.h"
#include "sources/PictureRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Beyond this a frame is refused before anything is allocated for it: the
// player takes no more.
constexpr int kMaxSide = 8192;

// Turns an FFmpeg error code into its message for the error texts below.
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Everything after the last slash, or the whole path when there is none: "a/b.mp4" gives "b.mp4".
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "." for a bare name and "/" for a file in the root: "/clip.mp4" gives "/", "a/b/c.mp4" gives
// "a/b".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path without its extension (a dot in a folder's name is no extension).
std::string stemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot that starts the file's name belongs to a hidden name, not an extension: ".clip" and
    // "a/.clip" come back whole, while "a/b.c.mp4" gives "a/b.c".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return path;
    }
    return path.substr(0, dot);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link counts as taken; any error other than ENOENT
    // (no permission, say) is also taken as taken, so such a name is passed over.
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// FFmpeg reads a name with a colon as a protocol ("concat:", "http:"): the
// clips are files, whatever their names.
std::string fileUrl(const std::string& path) {
    return "file:" + path;
}

// A hidden file of our own beside the target, made exclusively.
int makeTemporary(const std::string& target, std::string& name) {
    // The atomic counter, the process id and a random number together make clashes between threads
    // and processes unlikely.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const std::string folder = folderOf(target);
    // For the target "/m/clip.hap.mov" the names start "/m/.clip.hap.mov.part-"; a file in the
    // root gets "/." rather than "//.".
    const std::string prefix = (folder == "/" ? "" : folder) + "/." + baseName(target) + ".part-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        snprintf(suffix, sizeof(suffix), "%d-%u-%u", static_cast<int>(getpid()), counter++,
                 random() % 100000u);
        name = prefix + suffix;
        // O_EXCL fails with EEXIST when the name exists, so only a file made here is ever opened.
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        // Success, or any error other than a clash, ends the search with errno as open left it;
        // 100 clashes in a row end it with EEXIST.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Renames without replacing what may have appeared at `to` meanwhile.
bool renameNoReplace(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE the call fails with EEXIST when `to` exists, instead of replacing it.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL and ENOSYS mean the flag is not supported; any other error, EEXIST among them, goes
    // back with errno for the caller.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link fails as well when the
    // name is taken.
    if (link(from.c_str(), to.c_str()) != 0) {
        // link also fails with EEXIST when `to` is taken, which finish treats like a taken name.
        return false;
    }
    // Both names now point at the one file; dropping the temporary name completes the move.
    unlink(from.c_str());
    return true;
}

// HapQ has no alpha variant here; otherwise alpha picks hap_alpha.
const char* hapFormat(PrepareQuality quality, bool alpha) {
    if (quality == PrepareQuality::kHapQ) {
        return "hap_q";
    }
    return alpha ? "hap_alpha" : "hap";
}

// One conversion, used once through Run; it owns every FFmpeg context, frame and packet it makes.
class Transcoder {
public:
    Transcoder(const std::string& source, const PrepareOptions& options,
               const PrepareProgress& progress, const std::atomic<bool>* cancel)
        : source_(source), name_(baseName(source)), options_(options), progress_(progress),
          cancel_(cancel) {}

    // Runs after any step, so every pointer may still be null. The output's I/O is closed before
    // its context is freed, and a temporary file left over from a failed or cancelled run is
    // unlinked.
    ~Transcoder() {
        if (out_) {
            if (out_->pb) {
                avio_closep(&out_->pb);
            }
            avformat_free_context(out_);
        }
        if (!temporary_.empty()) {
            unlink(temporary_.c_str());
        }
        avcodec_free_context(&videoIn_);
        avcodec_free_context(&videoOut_);
        avcodec_free_context(&audioIn_);
        avcodec_free_context(&audioOut_);
        avformat_close_input(&in_);
        sws_freeContext(sws_);
        swr_free(&swr_);
        deint_.Close();
        av_frame_free(&frame_);
        av_frame_free(&rgba_);
        av_frame_free(&pcm_);
        av_packet_free(&packet_);
        av_packet_free(&encoded_);
    }

    PrepareResult Run() {
        PrepareResult result;
        if (!openSource(result) || !openTarget(result) || !transcode(result) || !finish(result)) {
            // kAlreadyHap keeps the source path as its output; every other failure returns no
            // output.
            if (result.status != PrepareResult::kAlreadyHap) {
                result.output.clear();
            }
            return result;
        }
        result.status = PrepareResult::kPrepared;
        result.output = target_;
        result.frames = frames_;
        result.width = videoOut_->width;
        result.height = videoOut_->height;
        result.sound = audioOut_ != nullptr;
        // Times, not counts: edit lists may leave out some of a stream's
        // samples on purpose.
        const AVStream* v = in_->streams[video_];
        // Seconds the video should last: the stream's duration in its time base, else the
        // container's in AV_TIME_BASE units, else 0 (unknown, so no warning).
        const double expected = v->duration > 0 ? v->duration * av_q2d(v->time_base)
                                : in_->duration > 0
                                    ? in_->duration / static_cast<double>(AV_TIME_BASE)
                                    : 0;
        const double step = lastDuration_ * av_q2d(v->time_base);
        // The last frame's start plus the gap before it gives the time the decoded pictures reach.
        const double covered = lastTime_ + step;
        // For a 10 s clip at 25 fps the step is 0.04 s and the tolerance is max(0.25, 0.08) = 0.25
        // s, so a warning comes when the frames cover less than 9.75 s.
        if (expected > 0 && covered < expected - std::max(0.25, 2 * step)) {
            char text[160];
            snprintf(text, sizeof(text),
                     ": only %.1f s of its %.1f s could be read (the file is damaged or cut "
                     "short)",
                     covered, expected);
            result.warning = name_ + text;
        }
        return result;
    }

private:
    // Returns false so a step can end with `return fail(...)`; the file's name leads the error
    // text.
    bool fail(PrepareResult& result, const std::string& why) {
        result.status = PrepareResult::kFailed;
        result.error = name_ + ": " + why;
        return false;
    }
    // A null flag means the run cannot be cancelled; a cancelled run carries no error text.
    bool cancelled(PrepareResult& result) {
        if (cancel_ && cancel_->load()) {
            result.status = PrepareResult::kCancelled;
            return true;
        }
        return false;
    }

    bool openSource(PrepareResult& result) {
        int r = avformat_open_input(&in_, fileUrl(source_).c_str(), nullptr, nullptr);
        // AVERROR_INVALIDDATA means no demuxer recognised the file, which gets a message of its
        // own.
        if (r == AVERROR_INVALIDDATA) {
            return fail(result, "is not a movie that can be read");
        }
        if (r < 0) {
            return fail(result, "cannot be opened (" + avError(r) + ")");
        }
        if ((r = avformat_find_stream_info(in_, nullptr)) < 0) {
            return fail(result, "cannot be read as a movie (" + avError(r) + ")");
        }
        video_ = av_find_best_stream(in_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // A stream marked as an attached picture is a single still image such as cover art, not a
        // video.
        if (video_ < 0 || (in_->streams[video_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            return fail(result, "has no video stream");
        }
        AVStream* v = in_->streams[video_];
        // Not converted: Run returns kAlreadyHap with the source itself as the output.
        if (v->codecpar->codec_id == AV_CODEC_ID_HAP) {
            result.status = PrepareResult::kAlreadyHap;
            result.output = source_;
            return false;
        }
        // Checked on the stream's parameters before a decoder is opened.
        if (v->codecpar->width <= 0 || v->codecpar->height <= 0 || v->codecpar->width > kMaxSide ||
            v->codecpar->height > kMaxSide) {
            return fail(result, "has a picture size of " + std::to_string(v->codecpar->width) +
                                    "x" + std::to_string(v->codecpar->height) +
                                    ", larger than the player takes (8192 on a side)");
        }
        if (!openDecoder(v, videoIn_)) {
            return fail(result, "its video (" +
                                    std::string(avcodec_get_name(v->codecpar->codec_id)) +
                                    ") cannot be decoded");
        }
        // The video stream is passed as the related stream, so the sound chosen belongs with that
        // picture.
        audio_ = av_find_best_stream(in_, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0);
        // A sound that cannot be decoded is left out rather than losing the
        // picture.
        if (audio_ >= 0 && !openDecoder(in_->streams[audio_], audioIn_)) {
            // The decoder failed and audioIn_ is null, so the rest of the run goes without sound.
            audio_ = -1;
        }
        for (unsigned i = 0; i < in_->nb_streams; ++i) {
            // Streams that are not used are discarded, so the demuxer drops their packets instead
            // of handing them to the read loop.
            if (static_cast<int>(i) != video_ && static_cast<int>(i) != audio_) {
                in_->streams[i]->discard = AVDISCARD_ALL;
            }
        }
        return true;
    }

    bool openDecoder(AVStream* stream, AVCodecContext*& context) {
        // The context is assigned inside the condition; on any failure avcodec_free_context frees
        // it and sets it to null, so the caller's pointer is either open or null.
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec || !(context = avcodec_alloc_context3(codec)) ||
            avcodec_parameters_to_context(context, stream->codecpar) < 0) {
            avcodec_free_context(&context);
            return false;
        }
        // The packet time base lets the decoder read packet timestamps in the stream's units.
        context->pkt_timebase = stream->time_base;
        context->thread_count = options_.threads;
        if (avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            return false;
        }
        return true;
    }

    bool openTarget(PrepareResult& result) {
        AVStream* v = in_->streams[video_];
        const AVPixFmtDescriptor* desc =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(v->codecpar->format));
        // The alpha check reads the source's pixel format, before any decoding.
        const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
        const AVCodec* hap = avcodec_find_encoder_by_name("hap");
        if (!hap) {
            return fail(result, "this FFmpeg has no HAP encoder");
        }
        // Only the name is reserved here: the descriptor is closed at once, and avio_open reopens
        // the file below.
        target_ = PreparedName(source_, options_.quality);
        const int fd = makeTemporary(target_, temporary_);
        if (fd < 0) {
            const std::string why = strerror(errno);
            temporary_.clear();
            return fail(result,
                        "nothing can be written in " + folderOf(source_) + " (" + why + ")");
        }
        close(fd);

        int r = avformat_alloc_output_context2(&out_, nullptr, "mov", nullptr);
        if (r < 0) {
            return fail(result, "cannot make a QuickTime file (" + avError(r) + ")");
        }
        videoOut_ = avcodec_alloc_context3(hap);
        if (!videoOut_) {
            return fail(result, "out of memory");
        }
        // HAP's textures are made of 4x4 blocks: the size is rounded up to
        // a multiple of 4, the pixels' aspect kept.
        videoOut_->width = (v->codecpar->width + 3) & ~3;
        // HAP works on 4x4 blocks, so the size is rounded up to a multiple of 4: 1918x1081 becomes
        // 1920x1084, and the scaler stretches the picture to fill it.
        videoOut_->height = (v->codecpar->height + 3) & ~3;
        videoOut_->pix_fmt = AV_PIX_FMT_RGBA;
        videoOut_->sample_aspect_ratio = av_guess_sample_aspect_ratio(in_, v, nullptr);
        // The encoder keeps the source stream's time base, so decoded timestamps carry over
        // without rescaling.
        videoOut_->time_base = v->time_base;
        videoOut_->framerate = av_guess_frame_rate(in_, v, nullptr);
        videoOut_->thread_count = options_.threads;
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) {
            videoOut_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* settings = nullptr;
        av_dict_set(&settings, "format", hapFormat(options_.quality, alpha), 0);
        // Chunks let the player undo the compression on several cores.
        if (videoOut_->width * videoOut_->height >= 1280 * 720) {
            // 1280x720 is 921,600 pixels and reaches the threshold; 1024x576 does not and stays a
            // single chunk.
            av_dict_set(&settings, "chunks", "4", 0);
        }
        r = avcodec_open2(videoOut_, hap, &settings);
        av_dict_free(&settings);
        if (r < 0) {
            return fail(result, "the HAP encoder refused it (" + avError(r) + ")");
        }
        AVStream* vo = avformat_new_stream(out_, nullptr);
        // The stream's parameters are copied after avcodec_open2, so they include what the encoder
        // filled in.
        if (!vo || avcodec_parameters_from_context(vo->codecpar, videoOut_) < 0) {
            return fail(result, "out of memory");
        }
        vo->time_base = videoOut_->time_base;
        vo->avg_frame_rate = videoOut_->framerate;
        vo->sample_aspect_ratio = videoOut_->sample_aspect_ratio;
        // Phone clips keep their rotation.
        size_t size = 0;
        // The rotation is stored as a display matrix of stream side data; its bytes are copied
        // unchanged.
        if (const uint8_t* matrix = av_stream_get_side_data(v, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
            if (uint8_t* copy = av_stream_new_side_data(vo, AV_PKT_DATA_DISPLAYMATRIX, size)) {
                memcpy(copy, matrix, size);
            }
        }
        videoStream_ = vo->index;

        // Every output stream must exist before avformat_write_header, so the sound is set up
        // first.
        if (audio_ >= 0 && !openSound(result)) {
            return false;
        }
        // The temporary file is opened through fileUrl, so a colon in its name is not read as a
        // protocol.
        if ((r = avio_open(&out_->pb, fileUrl(temporary_).c_str(), AVIO_FLAG_WRITE)) < 0) {
            return fail(result, "cannot write " + temporary_ + " (" + avError(r) + ")");
        }
        if ((r = avformat_write_header(out_, nullptr)) < 0) {
            return fail(result, "cannot write the new file (" + avError(r) + ")");
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        encoded_ = av_packet_alloc();
        rgba_ = av_frame_alloc();
        if (!frame_ || !packet_ || !encoded_ || !rgba_) {
            return fail(result, "out of memory");
        }
        // One RGBA frame at the output size is reused for every picture.
        rgba_->format = AV_PIX_FMT_RGBA;
        rgba_->width = videoOut_->width;
        rgba_->height = videoOut_->height;
        if (av_frame_get_buffer(rgba_, 0) < 0) {
            return fail(result, "out of memory");
        }
        // Every stream starts where the file starts.
        origin_ = in_->start_time == AV_NOPTS_VALUE ? 0 : in_->start_time;
        return true;
    }

    // The sound as 16-bit PCM at its own rate and channels.
    bool openSound(PrepareResult& result) {
        // The output keeps the decoder's sample rate and channel layout; only the sample format
        // changes.
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        audioOut_ = pcm ? avcodec_alloc_context3(pcm) : nullptr;
        if (!audioOut_) {
            return fail(result, "out of memory");
        }
        audioOut_->sample_fmt = AV_SAMPLE_FMT_S16;
        audioOut_->sample_rate = audioIn_->sample_rate;
        // A layout of unspecified order, or one that cannot be copied, is replaced by the default
        // for the channel count (two channels become stereo).
        if (audioIn_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            av_channel_layout_copy(&audioOut_->ch_layout, &audioIn_->ch_layout) < 0) {
            av_channel_layout_uninit(&audioOut_->ch_layout);
            av_channel_layout_default(&audioOut_->ch_layout, audioIn_->ch_layout.nb_channels);
        }
        // A time base of one over the sample rate makes each pts a count of samples.
        audioOut_->time_base = AVRational{1, audioOut_->sample_rate};
        // Unlike a sound that cannot be decoded, sound that cannot be encoded fails the whole
        // prepare.
        if (audioOut_->sample_rate <= 0 || audioOut_->ch_layout.nb_channels <= 0 ||
            avcodec_open2(audioOut_, pcm, nullptr) < 0) {
            return fail(result, "its sound cannot be kept");
        }
        AVStream* ao = avformat_new_stream(out_, nullptr);
        if (!ao || avcodec_parameters_from_context(ao->codecpar, audioOut_) < 0) {
            return fail(result, "out of memory");
        }
        ao->time_base = audioOut_->time_base;
        audioStream_ = ao->index;
        pcm_ = av_frame_alloc();
        if (!pcm_) {
            return fail(result, "out of memory");
        }
        return true;
    }

    bool transcode(PrepareResult& result) {
        // The container's duration, from AV_TIME_BASE units to seconds; 0 when unknown, which
        // turns progress reports off.
        const double duration =
            in_->duration > 0 ? in_->duration / static_cast<double>(AV_TIME_BASE) : 0;
        while (true) {
            if (cancelled(result)) {
                return false;
            }
            int r = av_read_frame(in_, packet_);
            if (r == AVERROR_EOF) {
                break;
            }
            if (r < 0) {
                return fail(result, "could not be read to its end (" + avError(r) + ")");
            }
            bool ok = true;
            if (packet_->stream_index == video_) {
                ok = decodeVideo(packet_, result);
                if (duration > 0 && progress_ && lastTime_ > 0) {
                    // Progress is the time of the last picture over the whole duration: a picture
                    // at 12 s of a 30 s clip reports 0.4.
                    progress_(std::min(1.0, lastTime_ / duration));
                }
            } else if (packet_->stream_index == audio_) {
                ok = decodeSound(packet_, result);
            }
            // The packet is released before any return, because packet_ is reused for the next
            // read.
            av_packet_unref(packet_);
            if (!ok) {
                return false;
            }
        }
        // A null packet drains each decoder of the frames it still holds.
        if (!decodeVideo(nullptr, result) || (audioIn_ && !decodeSound(nullptr, result))) {
            return false;
        }
        if (frames_ == 0) {
            return fail(result, "no picture of it could be decoded");
        }
        // Encoding a null frame flushes each encoder, writing the packets it still holds.
        return encode(videoOut_, nullptr, videoStream_, result) &&
               (!audioOut_ || encode(audioOut_, nullptr, audioStream_, result));
    }

    // A packet, or null at the end; damaged packets are skipped as the
    // player skips them.
    bool decodeVideo(AVPacket* packet, PrepareResult& result) {
        // A real packet the decoder refuses with anything but EAGAIN is skipped and the run goes
        // on. When draining, the frames still held are collected whatever the send returned.
        const int sent = avcodec_send_packet(videoIn_, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && packet) {
            return true;
        }
        // Takes every frame the decoder has ready; the loop ends on EAGAIN or at the end of the
        // stream.
        while (avcodec_receive_frame(videoIn_, frame_) >= 0) {
            const bool ok = convertAndEncode(result);
            av_frame_unref(frame_);
            if (!ok) {
                return false;
            }
            if (cancelled(result)) {
                return false;
            }
        }
        return true;
    }

    bool convertAndEncode(PrepareResult& result) {
        // Frames of an impossible size are dropped without being counted.
        if (frame_->width <= 0 || frame_->height <= 0 || frame_->width > kMaxSide ||
            frame_->height > kMaxSide) {
            return true;
        }
        // Interlaced pictures woven frame for frame, as the player does: a HAP
        // file is played as progressive.
        const AVFrame* pic = deint_.Apply(frame_);
        // The JPEG flavours of YUV are plain YUV at full range.
        AVPixelFormat format = static_cast<AVPixelFormat>(pic->format);
        // In swscale's terms a range of 1 is full (JPEG) range and 0 is limited range.
        int range = pic->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            format = AV_PIX_FMT_YUV420P;
            range = 1;
            break;
        case AV_PIX_FMT_YUVJ422P:
            format = AV_PIX_FMT_YUV422P;
            range = 1;
            break;
        case AV_PIX_FMT_YUVJ444P:
            format = AV_PIX_FMT_YUV444P;
            range = 1;
            break;
        case AV_PIX_FMT_YUVJ440P:
            format = AV_PIX_FMT_YUV440P;
            range = 1;
            break;
        default:
            break;
        }
        // The value is passed to sws_getCoefficients below to choose the conversion's
        // coefficients.
        const int space = pictures::ColourspaceOf(pic);
        // The converter is rebuilt only when the source size, format, colour space or range
        // changes, so changes inside a stream are followed.
        if (!sws_ || pic->width != swsWidth_ || pic->height != swsHeight_ || format != swsFormat_ ||
            space != swsSpace_ || range != swsRange_) {
            sws_freeContext(sws_);
            // The range is set before the converter is initialised: changed
            // afterwards, the scaling paths ignore it.
            sws_ = sws_alloc_context();
            if (!sws_) {
                return fail(result, "out of memory");
            }
            av_opt_set_int(sws_, "srcw", pic->width, 0);
            av_opt_set_int(sws_, "srch", pic->height, 0);
            av_opt_set_int(sws_, "src_format", format, 0);
            av_opt_set_int(sws_, "dstw", videoOut_->width, 0);
            av_opt_set_int(sws_, "dsth", videoOut_->height, 0);
            av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_RGBA, 0);
            av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC, 0);
            av_opt_set_int(sws_, "src_range", range, 0);
            // The RGBA output is always full range.
            av_opt_set_int(sws_, "dst_range", 1, 0);
            if (sws_init_context(sws_, nullptr, nullptr) < 0) {
                sws_freeContext(sws_);
                sws_ = nullptr;
                return fail(result, "its pictures (" +
                                        std::string(av_get_pix_fmt_name(format)
                                                        ? av_get_pix_fmt_name(format)
                                                        : "?") +
                                        ") cannot be converted");
            }
            // After initialisation the colour-space coefficients are replaced; the ranges,
            // brightness, contrast and saturation are put back as swscale reports them.
            int* inTable = nullptr;
            int* outTable = nullptr;
            int inRange = 0, outRange = 0, brightness = 0, contrast = 0, saturation = 0;
            if (sws_getColorspaceDetails(sws_, &inTable, &inRange, &outTable, &outRange,
                                         &brightness, &contrast, &saturation) >= 0) {
                sws_setColorspaceDetails(sws_, sws_getCoefficients(space), inRange, outTable,
                                         outRange, brightness, contrast, saturation);
            }
            swsWidth_ = pic->width;
            swsHeight_ = pic->height;
            swsFormat_ = format;
            swsSpace_ = space;
            swsRange_ = range;
        }
        // Makes sure the buffer is not still shared with a reference the encoder holds before it
        // is overwritten.
        if (av_frame_make_writable(rgba_) < 0) {
            return fail(result, "out of memory");
        }
        sws_scale(sws_, pic->data, pic->linesize, 0, pic->height, rgba_->data, rgba_->linesize);

        const AVRational tb = in_->streams[video_]->time_base;
        int64_t pts = frame_->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            // A frame without a timestamp follows the previous one by the last gap, at least 1
            // tick; the first such frame gets 0.
            pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + std::max<int64_t>(1, lastDuration_);
        } else {
            // Timestamps are moved so the file starts at 0: an origin of 1 s in a 1/12800 time
            // base subtracts 12800.
            pts -= av_rescale_q(origin_, AV_TIME_BASE_Q, tb);
        }
        // The muxer wants rising times; a damaged clip may repeat one.
        if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) {
            // A repeated 512 after 512 becomes 513.
            pts = lastPts_ + 1;
        }
        if (lastPts_ != AV_NOPTS_VALUE) {
            // The gap between the last two pictures, used for a missing timestamp and for the
            // covered time in Run.
            lastDuration_ = pts - lastPts_;
        }
        lastPts_ = pts;
        rgba_->pts = pts;
        rgba_->pkt_duration = frame_->pkt_duration;
        // Seconds of the latest picture, for progress and the short-file warning.
        lastTime_ = pts * av_q2d(tb);
        ++frames_;
        return encode(videoOut_, rgba_, videoStream_, result);
    }

    bool decodeSound(AVPacket* packet, PrepareResult& result) {
        const int sent = avcodec_send_packet(audioIn_, packet);
        // The same skipping and draining rules as for the video, without a cancel check per frame.
        if (sent < 0 && sent != AVERROR(EAGAIN) && packet) {
            return true;
        }
        while (avcodec_receive_frame(audioIn_, frame_) >= 0) {
            const bool ok = convertSound(result);
            av_frame_unref(frame_);
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    bool convertSound(PrepareResult& result) {
        // The output rate was fixed from the decoder when it opened; a frame at another rate is
        // dropped rather than resampled, as is an empty one.
        if (frame_->sample_rate != audioOut_->sample_rate || frame_->nb_samples <= 0) {
            return true;
        }
        // The resampler is built once, from the first frame's layout and sample format.
        if (!swr_) {
            AVChannelLayout inLayout{};
            if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
                av_channel_layout_copy(&inLayout, &frame_->ch_layout) < 0) {
                av_channel_layout_uninit(&inLayout);
                av_channel_layout_default(&inLayout, frame_->ch_layout.nb_channels);
            }
            const int r = swr_alloc_set_opts2(&swr_, &audioOut_->ch_layout, audioOut_->sample_fmt,
                                              audioOut_->sample_rate, &inLayout,
                                              static_cast<AVSampleFormat>(frame_->format),
                                              frame_->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&inLayout);
            if (r < 0 || swr_init(swr_) < 0) {
                return fail(result, "its sound cannot be converted");
            }
            // The sound starts where its first sample stands in the file.
            const AVRational tb = in_->streams[audio_]->time_base;
            // The first frame's timestamp in samples, less the origin: sound starting 0.5 s into
            // the file at 48 kHz starts at sample 24000; a negative start becomes 0.
            int64_t start = frame_->best_effort_timestamp;
            start = start == AV_NOPTS_VALUE
                        ? 0
                        : av_rescale_q(start, tb, audioOut_->time_base) -
                              av_rescale_q(origin_, AV_TIME_BASE_Q, audioOut_->time_base);
            samples_ = std::max<int64_t>(0, start);
        }
        av_frame_unref(pcm_);
        pcm_->format = audioOut_->sample_fmt;
        pcm_->sample_rate = audioOut_->sample_rate;
        // An upper bound on the output for this many input samples plus what the resampler holds.
        pcm_->nb_samples = swr_get_out_samples(swr_, frame_->nb_samples);
        // pcm_ was released above, so a new buffer is allocated for each frame.
        if (av_channel_layout_copy(&pcm_->ch_layout, &audioOut_->ch_layout) < 0 ||
            av_frame_get_buffer(pcm_, 0) < 0) {
            return fail(result, "out of memory");
        }
        const int got =
            swr_convert(swr_, pcm_->data, pcm_->nb_samples,
                        const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        // 0 means the resampler kept all of it back for now, leaving nothing to encode.
        if (got <= 0) {
            return true;
        }
        pcm_->nb_samples = got;
        // Sound timestamps count on from the first start without gaps; the source's later
        // timestamps are not used.
        pcm_->pts = samples_;
        samples_ += got;
        return encode(audioOut_, pcm_, audioStream_, result);
    }

    bool encode(AVCodecContext* encoder, AVFrame* frame, int stream, PrepareResult& result) {
        // A null frame starts the flush; AVERROR_EOF means the encoder was already flushed and is
        // not an error.
        int r = avcodec_send_frame(encoder, frame);
        if (r < 0 && r != AVERROR_EOF) {
            return fail(result, "could not be encoded (" + avError(r) + ")");
        }
        while ((r = avcodec_receive_packet(encoder, encoded_)) >= 0) {
            // The muxer may have chosen its own stream time base at avformat_write_header, so
            // packet times are converted.
            av_packet_rescale_ts(encoded_, encoder->time_base, out_->streams[stream]->time_base);
            encoded_->stream_index = stream;
            r = av_interleaved_write_frame(out_, encoded_);
            // The I/O context's error is checked too, as a write failure can be recorded there
            // while the call itself reports success.
            if (r < 0 || out_->pb->error < 0) {
                return fail(result,
                            "could not be written (" + avError(r < 0 ? r : out_->pb->error) + ")");
            }
        }
        return true;
    }

    bool finish(PrepareResult& result) {
        // The trailer writes the QuickTime index; without it the file cannot be played.
        int r = av_write_trailer(out_);
        if (r >= 0) {
            avio_flush(out_->pb);
            r = out_->pb->error;
        }
        const int closed = avio_closep(&out_->pb);
        if (r < 0 || closed < 0) {
            return fail(result, "could not be written (" + avError(r < 0 ? r : closed) + ")");
        }
        // On the disk before it takes its name: a crash leaves the old
        // state or the whole file.
        const int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        // The file is reopened only to fsync it, since the output I/O context is already closed.
        if (fd < 0 || fsync(fd) != 0) {
            const std::string why = strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            return fail(result, "could not be written (" + why + ")");
        }
        close(fd);
        // Another program may have taken the name meanwhile: the next free
        // one is used.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Up to 100 names; after a clash PreparedName looks for the next free one, and any
            // other error ends the attempts.
            if (renameNoReplace(temporary_, target_)) {
                temporary_.clear();
                return true;
            }
            if (errno != EEXIST) {
                break;
            }
            target_ = PreparedName(source_, options_.quality);
        }
        return fail(result, "the new file cannot be named " + baseName(target_) + " (" +
                                strerror(errno) + ")");
    }

    // The constructor's arguments, held for the whole run; cancel_ may be null.
    const std::string source_;
    const std::string name_;
    const PrepareOptions options_;
    const PrepareProgress progress_;
    const std::atomic<bool>* cancel_;

    AVFormatContext* in_ = nullptr;
    AVFormatContext* out_ = nullptr;
    AVCodecContext* videoIn_ = nullptr;
    AVCodecContext* videoOut_ = nullptr;
    AVCodecContext* audioIn_ = nullptr;
    AVCodecContext* audioOut_ = nullptr;
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* rgba_ = nullptr;
    AVFrame* pcm_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* encoded_ = nullptr;
    // Indexes of the source's streams; -1 when there is none.
    int video_ = -1, audio_ = -1;
    // Indexes of the output's streams.
    int videoStream_ = -1, audioStream_ = -1;
    // What the current converter was built for; a change in any of them rebuilds it.
    int swsWidth_ = 0, swsHeight_ = 0, swsSpace_ = -1, swsRange_ = -1;
    AVPixelFormat swsFormat_ = AV_PIX_FMT_NONE;
    pictures::Deinterlacer deint_;
    std::string target_;
    // Removed by the destructor unless renamed to the target.
    std::string temporary_;
    // The file's start time in AV_TIME_BASE units, subtracted from every timestamp so the output
    // starts at 0.
    int64_t origin_ = 0;
    // AV_NOPTS_VALUE until the first picture is encoded.
    int64_t lastPts_ = AV_NOPTS_VALUE;
    // Ticks between the last two pictures, in the source's time base.
    int64_t lastDuration_ = 1;
    double lastTime_ = 0;
    // The pts of the next sound frame, counted in samples.
    int64_t samples_ = 0;
    // Pictures sent to the encoder; 0 at the end of the stream fails the run.
    int frames_ = 0;
};

} // namespace

std::string PreparedName(const std::string& source, PrepareQuality quality) {
    // "/m/clip.mp4" at HapQ gives "/m/clip.hapq.mov", then "/m/clip.hapq-2.mov", "-3" and on while
    // each name exists.
    const std::string stem = stemOf(source) + (quality == PrepareQuality::kHapQ ? ".hapq" : ".hap");
    std::string name = stem + ".mov";
    // Checking the name and renaming onto it are separate steps; finish keeps another file from
    // being replaced by renaming without replacing.
    for (int n = 2; exists(name); ++n) {
        name = stem + "-" + std::to_string(n) + ".mov";
    }
    return name;
}

bool IsHapMovie(const std::string& path) {
    // False when the file cannot be opened or has no video stream; the context is closed in every
    // other case.
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, fileUrl(path).c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    bool hap = false;
    if (avformat_find_stream_info(in, nullptr) >= 0) {
        const int v = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        hap = v >= 0 && in->streams[v]->codecpar->codec_id == AV_CODEC_ID_HAP;
    }
    avformat_close_input(&in);
    return hap;
}

PrepareResult PrepareClip(const std::string& source, const PrepareOptions& options,
                          const PrepareProgress& progress, const std::atomic<bool>* cancel) {
    // The Transcoder is destroyed at the end of this statement, so any temporary file is removed
    // before PrepareClip returns.
    PrepareResult result = Transcoder(source, options, progress, cancel).Run();
    // The read loop reports only picture times, so 1.0 comes here, and only for a file that was
    // prepared.
    if (result.status == PrepareResult::kPrepared && progress) {
        progress(1.0);
    }
    return result;
}
