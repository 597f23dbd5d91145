#include "sources/MovieDecoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>
#include <utility>

#include "foundation/Platform.h"
#include "sources/HapFrames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Going forward this far is cheaper than a seek even on intra-frame codecs.
constexpr int64_t kSequentialReach = 48;
// Packets a broken stream may refuse in a row before it counts as ended.
constexpr int kMaxBadPackets = 64;

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

bool validRate(AVRational r) {
    return r.num > 0 && r.den > 0;
}

} // namespace

std::atomic<int> MovieDecoder::openCount_{0};

MovieDecoder::MovieDecoder() = default;

MovieDecoder::~MovieDecoder() {
    CloseFile();
}

void MovieDecoder::CloseFile() {
    if (counted_) {
        --openCount_;
        counted_ = false;
    }
    deint_.Close();
    if (sws_) {
        sws_freeContext(sws_);
        sws_ = nullptr;
    }
    av_frame_free(&frame_);
    av_frame_free(&scaled_);
    av_frame_free(&spare_);
    av_frame_free(&prev_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&fmt_);
    stream_ = -1;
    audioStream_ = -1;
    lastIndex_ = -1;
    draining_ = drained_ = false;
    lastGood_.reset();
}

const char* MovieDecoder::CodecName() const {
    return codec_ && codec_->codec ? codec_->codec->name : "none";
}

bool MovieDecoder::Open(const std::string& path) {
    CloseFile();
    SetCompressedOutput(false);
    path_ = path;
    error_.clear();
    if (!openInput(path)) {
        CloseFile();
        return false;
    }
    picturesProbed_ = 0;
    MovieFramePtr first = DecodeFrame(0, nullptr, nullptr);
    if (!first) {
        if (error_.empty()) {
            error_ = "no picture decodes";
        }
        CloseFile();
        return false;
    }
    picturesProbed_ = 1;
    if (!countExact_) {
        findEnd();
    }
    if (frameCount_ > 1) {
        int64_t idx = 0;
        if (decodeNext(idx)) {
            picturesProbed_ = 2;
        }
    }
    return true;
}

bool MovieDecoder::openInput(const std::string& path) {
    // Only plain files: a name never selects a network or pipe protocol, and
    // playlists inside a file can only reach other files.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + path;
    int r = avformat_open_input(&fmt_, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
        error_ = "cannot open (" + errorText(r) + ")";
        fmt_ = nullptr;
        return false;
    }
    ++openCount_;
    counted_ = true;
    r = avformat_find_stream_info(fmt_, nullptr);
    if (r < 0) {
        error_ = "unreadable streams (" + errorText(r) + ")";
        return false;
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ == AVERROR_DECODER_NOT_FOUND) {
        error_ = "no decoder for its video";
        return false;
    }
    if (stream_ < 0 || !decoder) {
        error_ = "no video";
        return false;
    }
    audioStream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, stream_, nullptr, 0);
    AVStream* st = fmt_->streams[stream_];
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        if (static_cast<int>(i) != stream_) {
            fmt_->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    width_ = st->codecpar->width;
    height_ = st->codecpar->height;
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) {
        error_ =
            "picture size " + std::to_string(width_) + "x" + std::to_string(height_) + " refused";
        return false;
    }
    // Anamorphic pixels: shown wider (or taller) than they are stored.
    AVRational sar = st->sample_aspect_ratio;
    if (!validRate(sar)) {
        sar = st->codecpar->sample_aspect_ratio;
    }
    if (validRate(sar) && sar.num != sar.den) {
        const double aspect = av_q2d(sar);
        if (aspect > 1.0) {
            width_ = static_cast<int>(std::min<double>(kMaxSide, std::lround(width_ * aspect)));
        } else if (aspect > 0.0) {
            height_ = static_cast<int>(std::min<double>(kMaxSide, std::lround(height_ / aspect)));
        }
        width_ = std::max(1, width_);
        height_ = std::max(1, height_);
    }
    turns_ = 0;
    if (const auto* matrix = reinterpret_cast<const int32_t*>(
            av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        // The matrix gives the turn anticlockwise; only quarter turns occur.
        const double degrees = -av_display_rotation_get(matrix);
        if (std::isfinite(degrees)) {
            turns_ = static_cast<int>(((std::lround(degrees / 90.0) % 4) + 4) % 4);
        }
    }
    if (turns_ % 2) {
        std::swap(width_, height_);
    }
    AVRational rate = validRate(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
    fps_ = validRate(rate) ? av_q2d(rate) : 25.0;
    if (!(fps_ > 0.0) || fps_ > kMaxFrameRate || !std::isfinite(fps_)) {
        error_ = "frame rate " + std::to_string(fps_) + " refused";
        return false;
    }
    if (!validRate(st->time_base)) {
        error_ = "no time base";
        return false;
    }
    timeBase_ = av_q2d(st->time_base);
    startPts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;

    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0) {
        error_ = "decoder set-up failed";
        return false;
    }
    // Every core: frames in flight where the codec has frame threads
    // (H.264, HEVC, ProRes...), slices of a frame where it has those.
    codec_->thread_count = 0;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    r = avcodec_open2(codec_, decoder, nullptr);
    if (r < 0) {
        error_ = std::string("decoder ") + decoder->name + " refused (" + errorText(r) + ")";
        return false;
    }
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec_->codec_id);
    intraOnly_ = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    frame_ = av_frame_alloc();
    spare_ = av_frame_alloc();
    prev_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !spare_ || !prev_ || !packet_) {
        error_ = "out of memory";
        return false;
    }
    if (outWidth_ <= 0 || outHeight_ <= 0) {
        outWidth_ = width_;
        outHeight_ = height_;
    }

    frameCount_ = 0;
    countExact_ = false;
    if (st->nb_frames > 0) {
        frameCount_ = st->nb_frames;
        countExact_ = true;
    } else {
        double seconds = -1.0;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
            seconds = st->duration * timeBase_;
        } else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0) {
            seconds = fmt_->duration / static_cast<double>(AV_TIME_BASE);
        }
        if (seconds > 0 && std::isfinite(seconds)) {
            frameCount_ = std::max<int64_t>(1, std::llround(seconds * fps_));
        }
    }
    if (frameCount_ <= 0) {
        // Nothing says how long it is: count the pictures once.
        int64_t n = 0;
        while (av_read_frame(fmt_, packet_) >= 0) {
            n += packet_->stream_index == stream_;
            av_packet_unref(packet_);
        }
        frameCount_ = std::max<int64_t>(1, n);
        countExact_ = true;
        if (av_seek_frame(fmt_, stream_, startPts_, AVSEEK_FLAG_BACKWARD) < 0) {
            seekable_ = false;
        }
    }
    int64_t end = 0;
    const double grid = variableGrid(st, end);
    variableRate_ = grid > 0;
    if (variableRate_) {
        fps_ = grid;
        frameCount_ = std::max<int64_t>(1, std::llround((end - startPts_) * timeBase_ * fps_));
        countExact_ = true;
    }
    prevIndex_ = -1;
    // A day of frames at most: larger counts come from damaged headers and
    // only stretch the timeline; the end is found when decoding meets it.
    frameCount_ = std::min<int64_t>(frameCount_, static_cast<int64_t>(fps_ * 86400.0));
    // The longest group of pictures, from the index where the container has
    // one (MP4, MOV, MKV); otherwise learnt as decoding meets key frames.
    keyInterval_ = intraOnly_ ? 1 : 0;
    lastKey_ = -1;
    if (!intraOnly_) {
        int64_t previous = -1;
        const int n = avformat_index_get_entries_count(st);
        for (int i = 0; i < n; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            if (e && (e->flags & AVINDEX_KEYFRAME) && e->timestamp != AV_NOPTS_VALUE) {
                const int64_t at = indexOf(e->timestamp);
                if (previous >= 0 && at > previous) {
                    keyInterval_ = std::max(keyInterval_, at - previous);
                }
                previous = at;
            }
        }
        if (previous >= 0 && frameCount_ > previous && keyInterval_ > 0) {
            keyInterval_ = std::max(keyInterval_, frameCount_ - previous);
        }
    }
    lastIndex_ = -1;
    draining_ = drained_ = false;
    return true;
}

double MovieDecoder::variableGrid(AVStream* st, int64_t& end) {
    // A finer grid costs conversions of held pictures: no finer than this.
    constexpr double kMaxGrid = 120.0;
    constexpr size_t kMaxStamps = 200000;
    std::vector<int64_t> stamps;
    int64_t lastDuration = 0;
    const std::string format = fmt_->iformat->name;
    if (format == "gif") {
        // GIF delays are only in the picture headers: read them once with
        // a context of its own, so this one stays at the start.
        AVFormatContext* scan = nullptr;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const std::string url = "file:" + path_;
        if (avformat_open_input(&scan, url.c_str(), fmt_->iformat, &options) >= 0) {
            AVPacket* packet = av_packet_alloc();
            while (packet && stamps.size() < kMaxStamps && av_read_frame(scan, packet) >= 0) {
                if (packet->stream_index == stream_ && packet->pts != AV_NOPTS_VALUE) {
                    stamps.push_back(packet->pts);
                    lastDuration = packet->duration;
                }
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
            avformat_close_input(&scan);
        }
        av_dict_free(&options);
    } else if (format.find("mp4") != std::string::npos) {
        // The sample table holds every picture's stamp.
        const int n = avformat_index_get_entries_count(st);
        for (int i = 0; i < n && stamps.size() < kMaxStamps; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(st, i);
            if (e && !(e->flags & AVINDEX_DISCARD_FRAME)) {
                stamps.push_back(e->timestamp);
            }
        }
    }
    if (stamps.size() < 2) {
        return 0.0;
    }
    std::sort(stamps.begin(), stamps.end());
    int64_t step = 0;
    int64_t smallest = INT64_MAX;
    int64_t largest = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        const int64_t d = stamps[i] - stamps[i - 1];
        if (d > 0) {
            step = std::gcd(step, d);
            smallest = std::min(smallest, d);
            largest = std::max(largest, d);
        }
    }
    if (step <= 0 || smallest == largest) {
        return 0.0; // even
    }
    double grid = 1.0 / (static_cast<double>(step) * timeBase_);
    if (!std::isfinite(grid) || grid <= 0) {
        return 0.0;
    }
    grid = std::min(grid, kMaxGrid);
    if (std::fabs(grid - fps_) <= fps_ * 0.01) {
        return 0.0; // a few frames dropped from an even stream
    }
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && format != "gif") {
        end = startPts_ + st->duration;
    } else {
        end = stamps.back() + (lastDuration > 0 ? lastDuration : smallest);
    }
    end = std::max(end, stamps.back() + 1);
    return grid;
}

void MovieDecoder::SetOutputSize(int width, int height) {
    if (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
        (width != outWidth_ || height != outHeight_)) {
        outWidth_ = width;
        outHeight_ = height;
        lastGood_.reset(); // of the old size
    }
}

int64_t MovieDecoder::indexOf(int64_t pts) const {
    return std::llround((pts - startPts_) * timeBase_ * fps_);
}

bool MovieDecoder::rewind() {
    // Some demuxers cannot seek at all: opening the file again is the way
    // back to its start.
    const int outW = outWidth_;
    const int outH = outHeight_;
    const int64_t count = frameCount_;
    const int64_t interval = keyInterval_;
    CloseFile();
    if (!openInput(path_)) {
        CloseFile();
        return false;
    }
    outWidth_ = outW;
    outHeight_ = outH;
    keyInterval_ = std::max(keyInterval_, interval);
    frameCount_ = std::min(frameCount_, count);
    ++seeks_;
    return true;
}

bool MovieDecoder::seekTo(int64_t index, int64_t backoffFrames) {
    int64_t target = std::max<int64_t>(0, index - backoffFrames);
    lastIndex_ = -1;
    lastKey_ = -1;
    ++seeks_;
    if (seekable_) {
        const int64_t ts = startPts_ + static_cast<int64_t>(std::floor(target / fps_ / timeBase_));
        if (av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(codec_);
            draining_ = drained_ = false;
            return true;
        }
        if (target > 0 && av_seek_frame(fmt_, stream_, startPts_, AVSEEK_FLAG_BACKWARD) >= 0) {
            avcodec_flush_buffers(codec_);
            draining_ = drained_ = false;
            return true;
        }
    }
    return rewind();
}

bool MovieDecoder::seekExact(int64_t index, int64_t& landed) {
    // Demuxers land on a key frame at or before the target, except MPEG
    // streams, which may land after it: seek earlier until the first
    // picture is not past the frame. A seek that finds nothing (past the
    // real end) backs off too.
    int64_t backoff = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (index - backoff <= 0) {
            return seekStart(index, landed);
        }
        if (!seekTo(index, backoff)) {
            return false;
        }
        if (decodeNext(landed) && landed <= index) {
            return true;
        }
        backoff = backoff ? backoff * 2 : std::max<int64_t>(1, std::llround(fps_));
    }
    return false;
}

bool MovieDecoder::seekStart(int64_t index, int64_t& landed) {
    // By time stamp, then by byte 0 (streams whose stamps mislead the
    // seek), then by opening the file again.
    for (int how = 0; how < 2 && seekable_; ++how) {
        const int r = how == 0 ? av_seek_frame(fmt_, stream_, startPts_, AVSEEK_FLAG_BACKWARD)
                      : (fmt_->iformat->flags & AVFMT_NO_BYTE_SEEK)
                          ? -1
                          : av_seek_frame(fmt_, -1, 0, AVSEEK_FLAG_BYTE);
        if (r < 0) {
            continue;
        }
        avcodec_flush_buffers(codec_);
        lastIndex_ = -1;
        lastKey_ = -1;
        draining_ = drained_ = false;
        ++seeks_;
        if (decodeNext(landed) && landed <= index) {
            return true;
        }
    }
    lastIndex_ = -1;
    return rewind() && decodeNext(landed);
}

void MovieDecoder::findEnd() {
    // Lengths estimated from time stamps or bit rates are often a frame or
    // two off: decode the last stretch once and count.
    const int64_t from = std::max<int64_t>(0, frameCount_ - 1);
    int64_t idx = -1;
    if (!seekExact(from, idx)) {
        return;
    }
    int64_t last = idx;
    while (decodeNext(idx)) {
        last = idx;
    }
    if (last >= 0) {
        frameCount_ = last + 1;
    }
    lastIndex_ = -1;
    draining_ = true; // the next decode seeks
}

bool MovieDecoder::decodeNext(int64_t& index) {
    if (hapFormat_) {
        return nextHapPacket(index);
    }
    int bad = 0;
    for (;;) {
        if (abort_ && *abort_) {
            return false;
        }
        int r = avcodec_receive_frame(codec_, spare_);
        if (r == 0) {
            if (spare_->width <= 0 || spare_->height <= 0 || spare_->width > kMaxSide ||
                spare_->height > kMaxSide) {
                av_frame_unref(spare_);
                if (++bad > kMaxBadPackets) {
                    return false;
                }
                continue;
            }
            // The picture before stays at hand: on a variable-rate stream it
            // is the one to show until this one's time.
            std::swap(prev_, frame_);
            std::swap(frame_, spare_);
            av_frame_unref(spare_);
            prevIndex_ = lastIndex_;
            const int64_t pts = frame_->best_effort_timestamp;
            int64_t idx = pts != AV_NOPTS_VALUE ? indexOf(pts) : lastIndex_ + 1;
            if (lastIndex_ >= 0 && idx <= lastIndex_) {
                // Irregular stamps (variable-rate GIF, damaged files): keep
                // the order of the pictures.
                idx = lastIndex_ + 1;
            }
            lastIndex_ = idx;
            index = idx;
            // Where a seek can land: key frames, and the intra pictures of
            // streams without an index (MPEG).
            if (frame_->key_frame || frame_->pict_type == AV_PICTURE_TYPE_I) {
                if (lastKey_ >= 0 && idx > lastKey_) {
                    keyInterval_ = std::max(keyInterval_, idx - lastKey_);
                }
                lastKey_ = idx;
            }
            return true;
        }
        if (r == AVERROR_EOF) {
            draining_ = drained_ = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            if (++bad > kMaxBadPackets) {
                return false;
            }
        }
        if (draining_) {
            return false;
        }
        r = av_read_frame(fmt_, packet_);
        if (r < 0) {
            // End of the file (or of what is readable): let the decoder hand
            // out what it holds.
            draining_ = true;
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_);
            continue;
        }
        r = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (r < 0 && r != AVERROR(EAGAIN) && ++bad > kMaxBadPackets) {
            return false;
        }
    }
}

std::shared_ptr<MovieFrame> MovieFramePool::Make(const std::shared_ptr<MovieFramePool>& pool,
                                                 size_t bytes) {
    std::vector<uint8_t> pixels;
    if (pool) {
        std::lock_guard<std::mutex> lock(pool->mutex_);
        // Buffers of another size (the output size changed) are not kept.
        while (!pool->free_.empty() && pixels.size() != bytes) {
            pixels = std::move(pool->free_.back());
            pool->free_.pop_back();
        }
    }
    if (pixels.size() != bytes) {
        pixels = std::vector<uint8_t>(bytes);
    }
    std::weak_ptr<MovieFramePool> owner = pool;
    std::shared_ptr<MovieFrame> frame(new MovieFrame, [owner](MovieFrame* f) {
        if (auto p = owner.lock()) {
            p->give(std::move(f->pixels));
        }
        delete f;
    });
    frame->pixels = std::move(pixels);
    return frame;
}

size_t MovieFramePool::Kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
}

void MovieFramePool::Clear() {
    std::vector<std::vector<uint8_t>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(free_); // freed after the lock
}

void MovieFramePool::give(std::vector<uint8_t>&& pixels) {
    std::vector<uint8_t> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < keep_ && !pixels.empty()) {
        free_.push_back(std::move(pixels));
    } else {
        dropped = std::move(pixels); // freed after the lock
    }
}

bool MovieDecoder::scale(const AVFrame* pic, uint8_t* target, int width, int height) {
    // The frame API is the one that runs the converter's slice threads; it
    // writes into a frame that holds a reference, here to our own pixels.
    if (!scaled_ && !(scaled_ = av_frame_alloc())) {
        return false;
    }
    AVBufferRef* buffer = av_buffer_create(
        target, static_cast<size_t>(width) * height * 4, [](void*, uint8_t*) {}, nullptr, 0);
    if (!buffer) {
        return false;
    }
    scaled_->buf[0] = buffer;
    scaled_->data[0] = target;
    scaled_->linesize[0] = width * 4;
    scaled_->format = AV_PIX_FMT_RGB32;
    scaled_->width = width;
    scaled_->height = height;
    const int r = sws_scale_frame(sws_, scaled_, pic);
    av_frame_unref(scaled_);
    return r >= 0;
}

bool MovieDecoder::makeConverter(const AVFrame* pic, int format, int width, int height,
                                 bool fullRange) {
    const int space = pictures::ColourspaceOf(pic);
    const int range = fullRange ? 1 : 0;
    if (sws_ && format == swsFormat_ && pic->width == swsSrcWidth_ &&
        pic->height == swsSrcHeight_ && width == swsWidth_ && height == swsHeight_ &&
        space == colourspace_ && range == colourRange_) {
        return true;
    }
    if (sws_) {
        sws_freeContext(sws_);
        sws_ = nullptr;
    }
    // The range is set before the converter is initialised: changed
    // afterwards, the scaling paths ignore it.
    SwsContext* c = sws_alloc_context();
    if (!c) {
        return false;
    }
    av_opt_set_int(c, "srcw", pic->width, 0);
    av_opt_set_int(c, "srch", pic->height, 0);
    av_opt_set_int(c, "src_format", format, 0);
    av_opt_set_int(c, "dstw", width, 0);
    av_opt_set_int(c, "dsth", height, 0);
    av_opt_set_int(c, "dst_format", AV_PIX_FMT_RGB32, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(c, "src_range", range, 0);
    av_opt_set_int(c, "dst_range", 1, 0);
    // Slices converted on threads of the converter's own while the
    // decoder's frame threads decode on, as the ffmpeg command scales; a few
    // are enough for one picture (and every decoder held has its own).
    av_opt_set_int(c, "threads", std::clamp<int>(std::thread::hardware_concurrency(), 1, 4), 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return false;
    }
    int* inTable = nullptr;
    int* outTable = nullptr;
    int inRange = 0, outRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(c, &inTable, &inRange, &outTable, &outRange, &brightness,
                                 &contrast, &saturation) >= 0) {
        sws_setColorspaceDetails(c, sws_getCoefficients(space), inRange, outTable, outRange,
                                 brightness, contrast, saturation);
    }
    sws_ = c;
    swsFormat_ = format;
    swsSrcWidth_ = pic->width;
    swsSrcHeight_ = pic->height;
    swsWidth_ = width;
    swsHeight_ = height;
    colourspace_ = space;
    colourRange_ = range;
    return true;
}

MovieFramePtr MovieDecoder::convert(const AVFrame* pic, int64_t index) {
    if (hapFormat_) {
        return hapFrameAt(pic == prev_ ? hapPrev_ : hapFrame_, index);
    }
    if (!pic || pic->width <= 0 || !pic->data[0]) {
        return nullptr;
    }
    pic = deint_.Apply(pic);
    // The JPEG flavours of YUV are plain YUV at full range.
    auto format = static_cast<AVPixelFormat>(pic->format);
    bool fullRange = pic->color_range == AVCOL_RANGE_JPEG;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        format = AV_PIX_FMT_YUV420P;
        fullRange = true;
        break;
    case AV_PIX_FMT_YUVJ422P:
        format = AV_PIX_FMT_YUV422P;
        fullRange = true;
        break;
    case AV_PIX_FMT_YUVJ444P:
        format = AV_PIX_FMT_YUV444P;
        fullRange = true;
        break;
    case AV_PIX_FMT_YUVJ440P:
        format = AV_PIX_FMT_YUV440P;
        fullRange = true;
        break;
    default:
        break;
    }
    // A turned picture is converted at its stored orientation, then turned.
    const bool sideways = turns_ % 2 != 0;
    const int convWidth = sideways ? outHeight_ : outWidth_;
    const int convHeight = sideways ? outWidth_ : outHeight_;
    if (!makeConverter(pic, format, convWidth, convHeight, fullRange)) {
        error_ = "no conversion from pixel format";
        return nullptr;
    }
    auto out = MovieFramePool::Make(pool_, static_cast<size_t>(outWidth_) * outHeight_ * 4);
    out->index = index;
    out->width = outWidth_;
    out->height = outHeight_;
    uint8_t* target = out->pixels.data();
    if (turns_ != 0) {
        unturned_.resize(static_cast<size_t>(convWidth) * convHeight * 4);
        target = unturned_.data();
    }
    if (!scale(pic, target, convWidth, convHeight)) {
        return nullptr;
    }
    if (turns_ != 0) {
        // Source pixel (x, y) of the stored picture lands where a clockwise
        // quarter, half or three-quarter turn takes it.
        const auto* src = reinterpret_cast<const uint32_t*>(unturned_.data());
        auto* dstPx = reinterpret_cast<uint32_t*>(out->pixels.data());
        const int w = convWidth;
        const int h = convHeight;
        for (int y = 0; y < h; ++y) {
            const uint32_t* row = src + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                size_t at;
                switch (turns_) {
                case 1:
                    at = static_cast<size_t>(x) * outWidth_ + (h - 1 - y);
                    break;
                case 2:
                    at = static_cast<size_t>(h - 1 - y) * outWidth_ + (w - 1 - x);
                    break;
                default:
                    at = static_cast<size_t>(w - 1 - x) * outWidth_ + y;
                    break;
                }
                dstPx[at] = row[x];
            }
        }
    }
    return out;
}

MovieFramePtr MovieDecoder::DecodeFrame(int64_t index, const std::function<bool(int64_t)>& keep,
                                        const std::function<void(const MovieFramePtr&)>& sink) {
    if (!fmt_ || frameCount_ <= 0) {
        return nullptr;
    }
    index = std::clamp<int64_t>(index, 0, frameCount_ - 1);
    if (lastGood_ && lastGood_->index == index && lastIndex_ == index &&
        lastGood_->width == outWidth_ && lastGood_->height == outHeight_) {
        return lastGood_;
    }
    if (variableRate_ && lastIndex_ >= 0) {
        // Held pictures of a variable-rate stream, already at hand (the
        // last one lasts to the end).
        if (index == lastIndex_ || (drained_ && index > lastIndex_)) {
            MovieFramePtr f = convert(frame_, index);
            return f ? (lastGood_ = f) : lastGood_;
        }
        if (prevIndex_ >= 0 && index >= prevIndex_ && index < lastIndex_) {
            MovieFramePtr f = convert(prev_, index);
            return f ? (lastGood_ = f) : lastGood_;
        }
    }
    int64_t idx = -1;
    bool holding = false;
    // Once the file is read to its end the decoder still holds the last
    // pictures (frame threads, reordering): those come by draining it, not
    // by a seek that decodes their whole group again.
    const bool sequential = !drained_ && lastIndex_ >= 0 && index > lastIndex_ &&
                            index - lastIndex_ <= kSequentialReach;
    if (!sequential) {
        // Seek, and seek earlier again while the demuxer lands after the
        // frame (MPEG streams do).
        if (!seekExact(index, idx)) {
            if (abort_ && *abort_) {
                lastIndex_ = -1;
                return nullptr;
            }
            if (index > 0 && frameCount_ > 1 && lastIndex_ < 0) {
                // Nothing after any seek: the file is shorter than it said.
                frameCount_ = std::max<int64_t>(1, std::min(frameCount_, index));
            }
            return lastGood_;
        }
        holding = true;
    }
    for (;;) {
        if (!holding) {
            const int64_t before = lastIndex_;
            if (!decodeNext(idx)) {
                if (abort_ && *abort_) {
                    lastIndex_ = -1; // the next decode seeks
                    return nullptr;
                }
                // The file ends (or breaks) before the frame: its last good
                // picture stands in, and the movie is as long as it really is.
                if (variableRate_ && before >= 0 && before <= index && drained_) {
                    // The last picture lasts to the end of the movie.
                    if (MovieFramePtr f = convert(frame_, index)) {
                        lastGood_ = f;
                    }
                    return lastGood_;
                }
                if (before >= 0 && before + 1 < frameCount_) {
                    frameCount_ = before + 1;
                }
                if (before >= 0 && (!lastGood_ || lastGood_->index != before)) {
                    if (MovieFramePtr f = convert(frame_, before)) {
                        lastGood_ = f;
                    }
                }
                return lastGood_;
            }
            holding = true;
        }
        if (idx > index && variableRate_ && prevIndex_ >= 0 && prevIndex_ < index) {
            // Between two pictures of a variable-rate stream: the earlier
            // one is on show until the later one's time.
            MovieFramePtr f = convert(prev_, index);
            if (f) {
                lastGood_ = f;
            }
            return f ? f : lastGood_;
        }
        if (idx >= index) {
            // A frame missing from the stream: the next one stands in.
            MovieFramePtr f = convert(frame_, idx);
            if (f) {
                lastGood_ = f;
            }
            return f ? f : lastGood_;
        }
        if (keep && sink && keep(idx)) {
            if (MovieFramePtr f = convert(frame_, idx)) {
                sink(f);
            }
        }
        holding = false;
    }
}

bool MovieDecoder::SetCompressedOutput(bool on) {
    hapFrame_.reset();
    hapPrev_.reset();
    hapFormat_ = 0;
    lastIndex_ = -1; // the next decode seeks
    lastGood_.reset();
    if (!on || !fmt_ || stream_ < 0) {
        return false;
    }
    const AVCodecParameters* par = fmt_->streams[stream_]->codecpar;
    const auto format = hap::FormatOfTag(par->codec_tag);
    if (par->codec_id != AV_CODEC_ID_HAP || format == hap::TextureFormat::kNone || turns_ != 0) {
        return false;
    }
    hapFormat_ = static_cast<int>(format);
    hapWidth_ = par->width;
    hapHeight_ = par->height;
    return true;
}

bool MovieDecoder::nextHapPacket(int64_t& index) {
    int bad = 0;
    for (;;) {
        if ((abort_ && *abort_) || draining_) {
            drained_ = draining_;
            return false;
        }
        if (av_read_frame(fmt_, packet_) < 0) {
            draining_ = drained_ = true;
            return false;
        }
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_);
            continue;
        }
        const auto format = static_cast<hap::TextureFormat>(hapFormat_);
        auto frame = MovieFramePool::Make(pool_, hap::TextureBytes(format, hapWidth_, hapHeight_));
        std::string why;
        const bool ok = hap::Unpack(packet_->data, static_cast<size_t>(packet_->size), hapWidth_,
                                    hapHeight_, format, frame->pixels, why);
        const int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        av_packet_unref(packet_);
        if (!ok) {
            // The frame is left out; the one before stays on show.
            if (hapDropped_++ < 8) {
                Trace::UserLog("Movie %s: a damaged HAP frame is skipped (%s)", path_.c_str(),
                               why.c_str());
            }
            if (++bad > kMaxBadPackets) {
                return false;
            }
            continue;
        }
        frame->width = outWidth_;
        frame->height = outHeight_;
        frame->texture = hapFormat_;
        frame->textureWidth = hapWidth_;
        frame->textureHeight = hapHeight_;
        hapPrev_ = std::move(hapFrame_);
        hapFrame_ = std::move(frame);
        prevIndex_ = lastIndex_;
        int64_t idx = pts != AV_NOPTS_VALUE ? indexOf(pts) : lastIndex_ + 1;
        if (lastIndex_ >= 0 && idx <= lastIndex_) {
            idx = lastIndex_ + 1;
        }
        lastIndex_ = idx;
        hapFrame_->index = idx;
        index = idx;
        return true;
    }
}

MovieFramePtr MovieDecoder::hapFrameAt(const std::shared_ptr<MovieFrame>& frame, int64_t index) {
    if (!frame) {
        return nullptr;
    }
    if (frame->index == index) {
        return frame;
    }
    // The same picture standing for another frame (the end of a short file,
    // a held picture of a variable-rate stream).
    auto copy = std::make_shared<MovieFrame>(*frame);
    copy->index = index;
    return copy;
}
