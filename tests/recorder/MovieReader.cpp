/*
 * Reads a movie back with FFmpeg for tests: it opens the container, picks the best video stream
 * and an optional audio stream, and feeds each packet to its decoder. Decoded frames add a
 * timestamp in frame units, optionally a BGRA picture, and interleaved 16-bit samples. After the
 * packets run out, both decoders are flushed and every FFmpeg object is freed. MeanDifference and
 * BlockDifference score how far apart two decoded pictures are.
 */
#include "tests/recorder/MovieReader.h"

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace movietest {

namespace {

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Owns the codec context; the destructor frees it on every path, including a failed Open.
struct Decoder {
    AVCodecContext* codec = nullptr;
    int stream = -1;
    ~Decoder() { avcodec_free_context(&codec); }
    bool Open(AVFormatContext* format, AVMediaType type) {
        stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (stream < 0) {
            return false;
        }
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* c = avcodec_find_decoder(par->codec_id);
        codec = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(codec, par);
        // Gives false when no decoder exists for the stream's codec or opening it fails.
        return c && avcodec_open2(codec, c, nullptr) == 0;
    }
};

} // namespace

Movie ReadMovie(const std::string& path, bool keepPictures) {
    Movie m;
    AVFormatContext* format = nullptr;
    int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        m.error = "cannot open: " + averror(r);
        return m;
    }
    // Fills in stream details that some container headers lack; its result is ignored.
    avformat_find_stream_info(format, nullptr);
    m.container = format->iformat->name;
    Decoder video, audio;
    if (!video.Open(format, AVMEDIA_TYPE_VIDEO)) {
        m.error = "no picture stream";
        avformat_close_input(&format);
        return m;
    }
    AVStream* vs = format->streams[video.stream];
    m.videoCodec = avcodec_get_name(vs->codecpar->codec_id);
    m.width = vs->codecpar->width;
    m.height = vs->codecpar->height;
    m.fps = av_q2d(vs->avg_frame_rate);
    // The negated test also catches a NaN from a 0/0 average rate, falling back to r_frame_rate.
    if (!(m.fps > 0)) {
        m.fps = av_q2d(vs->r_frame_rate);
    }
    const bool sound = audio.Open(format, AVMEDIA_TYPE_AUDIO);
    SwrContext* resampler = nullptr;
    if (sound) {
        m.audioCodec = avcodec_get_name(format->streams[audio.stream]->codecpar->codec_id);
        m.rate = audio.codec->sample_rate;
        m.channels = audio.codec->ch_layout.nb_channels;
        // Input and output keep the same layout and rate, so only the sample format changes, to
        // packed 16-bit.
        swr_alloc_set_opts2(&resampler, &audio.codec->ch_layout, AV_SAMPLE_FMT_S16, m.rate,
                            &audio.codec->ch_layout, audio.codec->sample_fmt, m.rate, 0, nullptr);
        swr_init(resampler);
    }
    SwsContext* scaler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto takeVideo = [&]() {
        while (avcodec_receive_frame(video.codec, frame) == 0) {
            const int64_t ts = frame->best_effort_timestamp;
            // Without a timestamp the frame's index is used; otherwise seconds times fps, e.g. ts
            // 1024 with time base 1/12800 at 25 fps gives 0.08 s, which is frame 2.
            m.pts.push_back(ts == AV_NOPTS_VALUE
                                ? (int64_t)m.pts.size()
                                : std::llround(ts * av_q2d(vs->time_base) * m.fps));
            if (keepPictures) {
                // The cached context is reused while frame size and format stay the same; point
                // sampling at equal size converts only the pixel format.
                scaler = sws_getCachedContext(
                    scaler, frame->width, frame->height, (AVPixelFormat)frame->format, frame->width,
                    frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
                std::vector<uint32_t> pixels((size_t)frame->width * frame->height);
                uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(pixels.data())};
                int dstStride[1] = {frame->width * 4};
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                m.pictures.push_back(std::move(pixels));
            }
        }
    };
    auto takeAudio = [&]() {
        while (avcodec_receive_frame(audio.codec, frame) == 0) {
            // swr_convert returns samples per channel, so only n times channels values of the
            // buffer are appended.
            std::vector<short> out((size_t)frame->nb_samples * m.channels);
            uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
            const int n = swr_convert(resampler, dst, frame->nb_samples,
                                      (const uint8_t**)frame->extended_data, frame->nb_samples);
            if (n > 0) {
                m.sound.insert(m.sound.end(), out.begin(), out.begin() + (size_t)n * m.channels);
            }
        }
    };
    // Packets of other streams are skipped; each packet is unreferenced before the next read.
    while ((r = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == video.stream) {
            avcodec_send_packet(video.codec, packet);
            takeVideo();
        } else if (sound && packet->stream_index == audio.stream) {
            avcodec_send_packet(audio.codec, packet);
            takeAudio();
        }
        av_packet_unref(packet);
    }
    // End of file is the normal stop; any other error is recorded but the frames decoded so far
    // are kept.
    if (r != AVERROR_EOF) {
        m.error = "reading stopped: " + averror(r);
    }
    // A null packet flushes the decoder so frames it still holds, such as reordered ones, come
    // out.
    avcodec_send_packet(video.codec, nullptr);
    takeVideo();
    if (sound) {
        avcodec_send_packet(audio.codec, nullptr);
        takeAudio();
    }
    // Success means at least one picture, even when an error was recorded.
    m.ok = !m.pts.empty();
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scaler);
    swr_free(&resampler);
    avformat_close_input(&format);
    return m;
}

// Compares the three low bytes of each word (blue, green and red), ignoring alpha; 1e9 marks a
// size mismatch or empty input. Example: one pixel 0xFF000000 against 0xFF0000FF differs by 255 in
// one channel, giving 85.
double MeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 1e9;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift <= 16; shift += 8) {
            sum += std::abs((int)((a[i] >> shift) & 0xFF) - (int)((b[i] >> shift) & 0xFF));
        }
    }
    return sum / (a.size() * 3.0);
}

// Sums each channel over each whole block, divides the absolute difference of the sums by block
// squared, and averages over all block and channel pairs. With width 10 and block 4, columns 8 and
// 9 are never compared.
double BlockDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
                       int block) {
    if (a.size() != b.size() || a.empty() || width < block) {
        return 1e9;
    }
    const int height = (int)(a.size() / width);
    double sum = 0;
    int count = 0;
    for (int by = 0; by + block <= height; by += block) {
        for (int bx = 0; bx + block <= width; bx += block) {
            for (int shift = 0; shift <= 16; shift += 8) {
                int sa = 0, sb = 0;
                for (int y = by; y < by + block; ++y) {
                    for (int x = bx; x < bx + block; ++x) {
                        sa += (a[(size_t)y * width + x] >> shift) & 0xFF;
                        sb += (b[(size_t)y * width + x] >> shift) & 0xFF;
                    }
                }
                sum += std::abs(sa - sb) / (double)(block * block);
                ++count;
            }
        }
    }
    // A count of 0 means the picture has fewer rows than one block.
    return count ? sum / count : 1e9;
}

} // namespace movietest
