// Preparing clips: movies made with the ffmpeg command are transcoded to HAP
// and the new files decoded back with FFmpeg's own HAP decoder: codec, size,
// aspect, every frame in order, colours and sound. Then the names that must
// not be overwritten, cancelling, the files and folders that cannot be
// prepared, and the lumivo-prepare program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include "../support/SmallDisk.h"
#include "../support/TempDir.h"
#include "MovieFixtures.h"
#include "sources/Prepare.h"

using moviefixtures::CountingSource;
using moviefixtures::RunFFmpeg;

namespace {

// What a prepared file holds, read back with FFmpeg.
struct Decoded {
    // Hap1 for plain HAP, Hap5 for a clip with alpha and HapY for HAP Q, as the cases below
    // expect.
    std::string tag; // the HAP kind: "Hap1", "Hap5", "HapY"
    int width = 0, height = 0;
    AVRational aspect{0, 1};
    std::vector<int> numbers; // the counting picture's number on each frame
    // Taken from the first frame only, before any number is pushed.
    uint32_t centre = 0;      // 0xRRGGBB at the middle of the first frame
    // The highest score of any frame, not an average.
    double combing = 0;       // the most any frame's lines zig-zag (green)
    double rotation = 0;      // degrees, counter-clockwise, as FFmpeg says
    int soundRate = 0;
    AVCodecID soundCodec = AV_CODEC_ID_NONE;
    double soundSeconds = 0;
};

// Reads the counting picture's number as eight bits along the middle row, bit k at the centre of
// the k-th of eight equal columns: at width 320 those are x = 20, 60, ..., 300. Green above 170 is
// a 1 and at most 85 a 0; anything between is no clean bit and makes the whole reading -1. Stride
// is in bytes, four per RGBA pixel, and the +1 picks green.
int numberOf(const uint8_t* rgba, int stride, int width, int height) {
    int n = 0;
    for (int k = 0; k < 8; ++k) {
        const int x = (2 * k + 1) * width / 16;
        const int green = rgba[(height / 2) * stride + x * 4 + 1];
        if (green > 170) {
            n |= 1 << k;
        } else if (green > 85) {
            return -1;
        }
    }
    return n;
}

// How much the lines of a picture zig-zag: the mean distance of each line's
// green from the middle of its neighbours'. Fields of different moments
// woven into one picture score high.
double combing(const uint8_t* rgba, int width, int height) {
    // Divides by the pixels of every row but the first and last, which have only one neighbour and
    // are skipped.
    double sum = 0;
    auto at = [&](int x, int y) { return rgba[(static_cast<size_t>(y) * width + x) * 4 + 1]; };
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 0; x < width; ++x) {
            sum += std::fabs(at(x, y) - (at(x, y - 1) + at(x, y + 1)) / 2.0);
        }
    }
    return sum / (static_cast<double>(width) * (height - 2));
}

// Opens the file, requires the best video stream to be HAP, and decodes every frame to RGBA to
// record its number, the first centre colour and the worst combing. Sound is not decoded: its
// length is counted from packet sizes, which only works for codecs with a fixed sample size.
// Returns false when the file cannot be opened, has no HAP video or a packet is refused.
bool Decode(const std::string& file, Decoded& d) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    bool ok = avformat_find_stream_info(in, nullptr) >= 0;
    // Both indexes stay -1 when stream info could not be read, which then fails the HAP check
    // below.
    const int v = ok ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    const int a = ok ? av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    AVCodecContext* dec = nullptr;
    // Any other codec, or no video at all, makes Decode fail.
    if (v >= 0 && in->streams[v]->codecpar->codec_id == AV_CODEC_ID_HAP) {
        const AVCodecParameters* par = in->streams[v]->codecpar;
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, par->codec_tag);
        d.tag = tag;
        d.width = par->width;
        d.height = par->height;
        // QuickTime keeps the aspect in the stream's own box; none means
        // square pixels.
        d.aspect = av_guess_sample_aspect_ratio(in, in->streams[v], nullptr);
        if (!d.aspect.num) {
            d.aspect = AVRational{1, 1};
        }
        size_t size = 0;
        // The display matrix, when present, holds the turn a player should apply.
        if (const uint8_t* m =
                av_stream_get_side_data(in->streams[v], AV_PKT_DATA_DISPLAYMATRIX, &size)) {
            d.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        }
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HAP);
        dec = avcodec_alloc_context3(codec);
        ok =
            avcodec_parameters_to_context(dec, par) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0;
    } else {
        ok = false;
    }
    if (a >= 0) {
        const AVStream* s = in->streams[a];
        d.soundRate = s->codecpar->sample_rate;
        d.soundCodec = s->codecpar->codec_id;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rgba;
    int64_t soundSamples = 0;
    // Drains every frame the decoder has ready; it runs after each video packet and once more
    // after the final flush.
    auto receive = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            rgba.assign(static_cast<size_t>(frame->width) * frame->height * 4, 0);
            // Same size in and out; the cached context is reused while the frames' size and format
            // stay the same.
            sws = sws_getCachedContext(
                sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {rgba.data()};
            int stride[4] = {frame->width * 4};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
            // numbers is still empty only for the first frame, so centre is that frame's middle
            // pixel as 0xRRGGBB.
            if (d.numbers.empty()) {
                const uint8_t* c =
                    &rgba[((frame->height / 2) * frame->width + frame->width / 2) * 4];
                d.centre = (c[0] << 16) | (c[1] << 8) | c[2];
            }
            d.numbers.push_back(numberOf(rgba.data(), stride[0], frame->width, frame->height));
            d.combing = std::max(d.combing, combing(rgba.data(), frame->width, frame->height));
        }
    };
    // Stops at the end of the file or at the first packet the decoder refuses, which also makes
    // the result false.
    while (ok && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == v) {
            ok = avcodec_send_packet(dec, packet) >= 0;
            receive();
        } else if (packet->stream_index == a) {
            // Fixed bytes per sample, 2 for 16-bit PCM; compressed codecs give 0 here and add
            // nothing. A 4096-byte packet of 16-bit stereo holds 4096 / (2 × 2) = 1024 samples.
            const int bytes = av_get_bits_per_sample(in->streams[a]->codecpar->codec_id) / 8;
            const int channels = in->streams[a]->codecpar->ch_layout.nb_channels;
            soundSamples += bytes && channels ? packet->size / (bytes * channels) : 0;
        }
        av_packet_unref(packet);
    }
    if (ok) {
        // A null packet flushes the decoder so the frames it still holds are received too.
        avcodec_send_packet(dec, nullptr);
        receive();
    }
    // 88200 samples at 44100 Hz come to 2.0 s; without a sound stream it stays 0.
    d.soundSeconds = d.soundRate ? static_cast<double>(soundSamples) / d.soundRate : 0;
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
    return ok;
}

// The turn a movie's first video stream asks for, in FFmpeg's degrees.
double RotationOf(const std::string& file) {
    // Reads the source clip's turn so the prepared file can be compared with FFmpeg's own reading
    // of the tag; 0 when the file cannot be read or has no matrix.
    AVFormatContext* in = nullptr;
    double rotation = 0;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) >= 0 &&
        avformat_find_stream_info(in, nullptr) >= 0) {
        const int v = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        size_t size = 0;
        if (const uint8_t* m =
                v >= 0 ? av_stream_get_side_data(in->streams[v], AV_PKT_DATA_DISPLAYMATRIX, &size)
                       : nullptr) {
            rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        }
    }
    avformat_close_input(&in);
    return rotation;
}

// The names in a folder.
std::set<std::string> Listing(const std::string& dir) {
    // A set, so listings compare without regard to order; only the folder's own entries are named.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// Shift 16 picks red, 8 green and 0 blue from 0xRRGGBB.
int Channel(uint32_t rgb, int shift) {
    return (rgb >> shift) & 0xFF;
}

// ffmpeg input arguments for the counting picture at 25 frames a second; the default 2 s makes 50
// frames.
std::vector<std::string> Counting(int width, int height, double seconds = 2.0) {
    return {"-f", "lavfi", "-i", CountingSource(width, height, 25, seconds)};
}

} // namespace

// Each row: a clip made with ffmpeg, prepared, and what the new file must
// hold.
TEST(Prepare, MoviesBecomeHapFilesThatDecodeFrameForFrame) {
    struct Case {
        const char* what;
        std::vector<std::string> make; // ffmpeg's arguments before the output
        const char* name;
        PrepareQuality quality;
        const char* tag;
        int width, height;
        // {0, 1} leaves the aspect unchecked.
        AVRational aspect;
        int frames;   // -1: the counting picture is not used
        uint32_t rgb; // the first frame's centre, when the picture is a colour
        // 0 when the result must have no sound stream.
        int soundRate;
    };
    // Joins two argument lists; the first is taken by value and extended.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> sine = {"-f", "lavfi", "-i",
                                           "sine=frequency=440:sample_rate=44100:duration=2"};
    // The 318 by 238 clip comes back as 320 by 240, and the PAL clip keeps its 16:15 pixel aspect.
    // The alpha and red cases check a colour instead of frame numbers.
    const std::vector<Case> cases = {
        {"H.264 with AAC sound, a size that is no multiple of 4",
         with(with(Counting(318, 238), sine),
              {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}),
         "sound.mp4",
         PrepareQuality::kHap,
         "Hap1",
         320,
         240,
         {1, 1},
         50,
         0,
         44100},
        {"MJPEG as HAP Q",
         with(Counting(320, 240), {"-c:v", "mjpeg", "-q:v", "3"}),
         "clip.avi",
         PrepareQuality::kHapQ,
         "HapY",
         320,
         240,
         {1, 1},
         50,
         0,
         0},
        {"an anamorphic PAL clip keeps its pixels' aspect",
         with(Counting(720, 576, 1.0), {"-vf", "setsar=16/15", "-c:v", "mpeg2video", "-q:v", "2"}),
         "pal.mpg",
         PrepareQuality::kHap,
         "Hap1",
         720,
         576,
         {16, 15},
         25,
         0,
         0},
        {"a clip with alpha becomes HAP Alpha",
         {"-f", "lavfi", "-i", "color=c=red@0.5:s=64x48:r=10:d=1,format=rgba", "-c:v", "png"},
         "alpha.mov",
         PrepareQuality::kHap,
         "Hap5",
         64,
         48,
         {0, 1},
         -1,
         0xFF0000,
         0},
        // Untagged HD is BT.709, untagged SD BT.601: the wrong matrix shifts
        // this red by more than the tolerance.
        {"untagged HD red",
         {"-f", "lavfi", "-i", "color=c=0xE61414:s=1280x720:r=25:d=0.4", "-vf",
          "scale=out_color_matrix=bt709", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         "red709.mp4",
         PrepareQuality::kHap,
         "Hap1",
         1280,
         720,
         {1, 1},
         -1,
         0xE61414,
         0},
        {"untagged SD red",
         {"-f", "lavfi", "-i", "color=c=0xE61414:s=640x480:r=25:d=0.4", "-vf",
          "scale=out_color_matrix=bt601", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         "red601.mp4",
         PrepareQuality::kHap,
         "Hap1",
         640,
         480,
         {1, 1},
         -1,
         0xE61414,
         0},
    };
    TempDir dir;
    // All cases share one folder; their source names differ, so no output name clashes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = dir / c.name;
        ASSERT_TRUE(RunFFmpeg(with(c.make, {source})));
        std::vector<double> progress;
        // Each progress fraction the call reports is kept to check its order and its end.
        const PrepareResult r =
            PrepareClip(source, {c.quality, 0}, [&](double f) { progress.push_back(f); });
        ASSERT_EQ(r.status, PrepareResult::kPrepared) << r.error;
        const std::string stem = source.substr(0, source.rfind('.'));
        // The output sits beside the source with its extension replaced: sound.mp4 becomes
        // sound.hap.mov, and clip.avi at HAP Q becomes clip.hapq.mov.
        EXPECT_EQ(r.output, stem + (c.quality == PrepareQuality::kHapQ ? ".hapq.mov" : ".hap.mov"));
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.sound, c.soundRate != 0);
        EXPECT_EQ(r.warning, "") << "the whole clip was read";
        ASSERT_FALSE(progress.empty());
        // Progress never goes back and ends at exactly 1.0.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);

        Decoded d;
        ASSERT_TRUE(Decode(r.output, d)) << "the new file decodes as HAP";
        EXPECT_EQ(d.tag, c.tag);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        if (c.aspect.num) {
            EXPECT_EQ(av_cmp_q(d.aspect, c.aspect), 0) << d.aspect.num << ":" << d.aspect.den;
        }
        // The i-th decoded frame must show number i, so no frame was dropped, repeated or
        // reordered; the result's frame count agrees.
        if (c.frames >= 0) {
            ASSERT_EQ(static_cast<int>(d.numbers.size()), c.frames);
            EXPECT_EQ(r.frames, c.frames);
            for (int i = 0; i < c.frames; ++i) {
                ASSERT_EQ(d.numbers[i], i) << "frame " << i;
            }
        } else {
            EXPECT_FALSE(d.numbers.empty());
            // Colour clips are checked at the first frame's centre, each channel within 14 of the
            // expected value.
            for (int shift : {16, 8, 0}) {
                EXPECT_NEAR(Channel(d.centre, shift), Channel(c.rgb, shift), 14)
                    << std::hex << d.centre;
            }
        }
        EXPECT_EQ(d.soundRate, c.soundRate);
        // The sound comes out as 16-bit PCM, whatever it was in the source, and keeps about its 2
        // s.
        if (c.soundRate) {
            EXPECT_EQ(d.soundCodec, AV_CODEC_ID_PCM_S16LE);
            EXPECT_NEAR(d.soundSeconds, 2.0, 0.1);
        }
        // Preparing the prepared file changes nothing.
        const PrepareResult again = PrepareClip(r.output, {});
        EXPECT_EQ(again.status, PrepareResult::kAlreadyHap);
        EXPECT_TRUE(IsHapMovie(r.output));
        EXPECT_FALSE(IsHapMovie(source));
    }
}

TEST(Prepare, InterlacedClipsBecomeWholePicturesFrameForFrame) {
    // The counting picture at 50 a second woven into 25 interlaced frames:
    // frame N holds pictures 2N and 2N+1 in its two fields.
    TempDir dir;
    const std::string source = dir / "interlaced.mkv";
    ASSERT_TRUE(
        RunFFmpeg({"-f", "lavfi", "-i", CountingSource(320, 240, 50, 2.0), "-vf",
                   "tinterlace=interleave_top,setfield=tff,setpts=N/(25*TB)", "-r", "25", "-c:v",
                   "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "4M", source}));
    // With default options the woven frames come out as 50 whole frames.
    const PrepareResult r = PrepareClip(source, {});
    ASSERT_EQ(r.status, PrepareResult::kPrepared) << r.error;
    Decoded d;
    ASSERT_TRUE(Decode(r.output, d));
    ASSERT_EQ(d.numbers.size(), 50u);
    // Woven as stored, the bars of two pictures alternate line by line
    // (about 30 here); whole pictures hardly comb.
    EXPECT_LT(d.combing, 10.0);
    // Each prepared frame shows one of the two pictures its source frame wove together, with a
    // readable number.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(d.numbers[i] == 2 * i || d.numbers[i] == 2 * i + 1)
            << "frame " << i << " shows " << d.numbers[i];
    }
}

TEST(Prepare, PhoneClipsKeepTheirRotation) {
    TempDir dir;
    const std::string plain = dir / "plain.mp4";
    ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.2",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", plain}));
    // Each copy only tags the same stream with a turn; the pixels are not touched.
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const std::string turned = dir / ("turned" + std::to_string(rotate) + ".mp4");
        ASSERT_TRUE(RunFFmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0",
                               "rotate=" + std::to_string(rotate), turned}));
        const PrepareResult r = PrepareClip(turned, {});
        ASSERT_EQ(r.status, PrepareResult::kPrepared) << r.error;
        Decoded d;
        ASSERT_TRUE(Decode(r.output, d));
        // The same turn as the clip's (FFmpeg's reading of the tag).
        EXPECT_NEAR(d.rotation, RotationOf(turned), 0.01);
        // rotate=270 reads back as a quarter turn the other way, so only the size of the turn is
        // compared: 90 for both 90 and 270.
        EXPECT_NEAR(std::fabs(d.rotation), rotate == 270 ? 90 : rotate, 0.01) << d.rotation;
        EXPECT_EQ(d.width, 160) << "the pictures are stored as they were";
    }
}

TEST(Prepare, NamesAreFreeNamesBesideTheClip) {
    TempDir dir;
    // Cases share the folder, and files written for one stay for the next. The first free name of
    // name.hap.mov, name.hap-2.mov, name.hap-3.mov and on is chosen; a name without extension gets
    // the suffix added, and the dot in the folder v1.2 is not taken for an extension.
    struct Case {
        const char* source;
        PrepareQuality quality;
        std::vector<const char*> taken;
        const char* expected;
    } cases[] = {
        {"clip.mp4", PrepareQuality::kHap, {}, "clip.hap.mov"},
        {"clip.mp4", PrepareQuality::kHapQ, {}, "clip.hapq.mov"},
        {"take.mp4", PrepareQuality::kHap, {"take.hap.mov"}, "take.hap-2.mov"},
        {"two.mov", PrepareQuality::kHap, {"two.hap.mov", "two.hap-2.mov"}, "two.hap-3.mov"},
        {"noext", PrepareQuality::kHap, {}, "noext.hap.mov"},
        {"v1.2/clip", PrepareQuality::kHap, {}, "v1.2/clip.hap.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        for (const char* t : c.taken) {
            dir.Write(t, "x");
        }
        // PreparedName only picks the name, checked against the files written so far.
        EXPECT_EQ(PreparedName(dir / c.source, c.quality), dir / c.expected);
    }
}

TEST(Prepare, AnExistingFileOfTheNameIsNeverOverwritten) {
    TempDir dir;
    const std::string source = dir / "clip.avi";
    ASSERT_TRUE(
        RunFFmpeg({"-f", "lavfi", "-i", CountingSource(64, 48, 25, 0.4), "-c:v", "mjpeg", source}));
    // A file already at the first name makes preparing choose clip.hap-2.mov and leave that file's
    // contents as they are.
    dir.Write("clip.hap.mov", "the VJ's own file");
    const PrepareResult r = PrepareClip(source, {});
    ASSERT_EQ(r.status, PrepareResult::kPrepared) << r.error;
    EXPECT_EQ(r.output, dir / "clip.hap-2.mov");
    EXPECT_EQ(TempDir::Read(dir / "clip.hap.mov"), "the VJ's own file");
    // The listing shows nothing else, such as a half-written file, was left in the folder.
    EXPECT_EQ(Listing(dir.path()),
              (std::set<std::string>{"clip.avi", "clip.hap.mov", "clip.hap-2.mov"}));
}

TEST(Prepare, CancellingLeavesNoFile) {
    TempDir dir;
    const std::string source = dir / "long.avi";
    ASSERT_TRUE(RunFFmpeg(
        {"-f", "lavfi", "-i", CountingSource(320, 240, 25, 4.0), "-c:v", "mjpeg", source}));
    // Cancelled before it starts, and a third of the way through.
    for (double at : {0.0, 0.33}) {
        SCOPED_TRACE(at);
        // At 0.0 the flag is set before the call; at 0.33 the callback sets it when progress first
        // reaches a third.
        std::atomic<bool> cancel{at == 0.0};
        double reached = 0;
        const PrepareResult r = PrepareClip(
            source, {},
            [&](double f) {
                reached = f;
                if (f >= at) {
                    cancel = true;
                }
            },
            &cancel);
        EXPECT_EQ(r.status, PrepareResult::kCancelled);
        EXPECT_TRUE(r.output.empty());
        // Progress reported after the cancel stays below 0.6, so the work stops soon after.
        EXPECT_LT(reached, 0.6) << "it stopped soon after the cancel";
        // The partial output is removed, leaving only the source.
        EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"long.avi"});
    }
}

// Files and folders that cannot be prepared: a message naming the file, and
// nothing left beside it.
TEST(Prepare, WhatCannotBePreparedSaysWhyAndLeavesNothing) {
    TempDir dir;
    const std::string sound = dir / "tone.wav";
    ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", sound}));
    // A text file with a movie extension must still be refused as unreadable.
    const std::string text = dir.Write("notes.mov", "not a movie at all");
    const std::string truncated = dir / "cut.mp4";
    ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", CountingSource(160, 120, 25, 1.0), "-c:v",
                           "libx264", "-pix_fmt", "yuv420p", truncated}));
    // The sample tables sit at the end of this file: half of it is no movie.
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    struct Case {
        std::string file;
        const char* why;
    } cases[] = {
        {dir / "missing.mp4", "cannot be opened"},
        {text, "is not a movie that can be read"},
        {sound, "has no video stream"},
        {truncated, "is not a movie that can be read"},
    };
    const std::set<std::string> before = Listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const PrepareResult r = PrepareClip(c.file, {});
        EXPECT_EQ(r.status, PrepareResult::kFailed);
        // The error must begin with the file's own name followed by ": ", and contain the reason.
        const std::string name = c.file.substr(c.file.rfind('/') + 1);
        // rfind from position 0 only matches at the start, so a 0 result checks a prefix.
        EXPECT_EQ(r.error.rfind(name + ": ", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
        EXPECT_TRUE(r.output.empty());
    }
    // No failure leaves any file behind.
    EXPECT_EQ(Listing(dir.path()), before);
}

// A clip whose end is missing (its index first, then cut) plays as far as
// it goes: it is prepared that far, with a warning that says so.
TEST(Prepare, ACutClipIsPreparedAsFarAsItGoesWithAWarning) {
    TempDir dir;
    const std::string whole = dir / "whole.mp4";
    ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", CountingSource(160, 120, 25, 2.0), "-c:v",
                           "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", whole}));
    const std::string cut = dir / "cut.mp4";
    const std::string bytes = TempDir::Read(whole);
    dir.Write("cut.mp4", bytes.substr(0, bytes.size() * 6 / 10));
    const PrepareResult r = PrepareClip(cut, {});
    ASSERT_EQ(r.status, PrepareResult::kPrepared) << r.error;
    EXPECT_GT(r.frames, 0);
    // Fewer than the clip's 50 frames, but at least one.
    EXPECT_LT(r.frames, 50);
    // What was read, to its last picture's end, against the clip's 2 s.
    char covered[16];
    // The covered time is frames / 25 to one decimal: 30 frames read give "1.2".
    snprintf(covered, sizeof(covered), "%.1f", r.frames / 25.0);
    EXPECT_EQ(r.warning, "cut.mp4: only " + std::string(covered) +
                             " s of its 2.0 s could be read (the file is damaged or cut short)");
    Decoded d;
    ASSERT_TRUE(Decode(r.output, d));
    // Everything that was read is in the output, in order from frame 0.
    ASSERT_EQ(static_cast<int>(d.numbers.size()), r.frames);
    for (int i = 0; i < r.frames; ++i) {
        EXPECT_EQ(d.numbers[i], i);
    }
    // A whole clip has no warning.
    EXPECT_EQ(PrepareClip(whole, {}).warning, "");
}

// A folder that cannot be written and a disk that fills up half way: the
// clip stays, nothing else is left.
TEST(Prepare, AReadOnlyFolderOrAFullDiskFailsCleanly) {
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only folder" : "full disk");
        // A fresh small disk for each pass; when one cannot be made the test is skipped, which
        // ends both passes.
        SmallDisk disk(200);
        if (!disk.ok()) {
            GTEST_SKIP() << disk.why();
        }
        const std::string source = disk / "clip.avi";
        ASSERT_TRUE(RunFFmpeg(
            {"-f", "lavfi", "-i", CountingSource(64, 48, 25, 0.4), "-c:v", "mjpeg", source}));
        if (readOnly) {
            ASSERT_TRUE(disk.MakeReadOnly());
        } else {
            // Fill leaves a file named filler taking the free space, so writing fails part way.
            disk.Fill();
        }
        const std::string folder = source.substr(0, source.rfind('/'));
        const PrepareResult r = PrepareClip(source, {});
        EXPECT_EQ(r.status, PrepareResult::kFailed);
        EXPECT_EQ(r.error.rfind("clip.avi: ", 0), 0u) << r.error;
        // The system's own error text for the failure is part of the message.
        EXPECT_NE(r.error.find(readOnly ? "Read-only file system" : "No space left on device"),
                  std::string::npos)
            << r.error;
        // On the full disk the filler stays too; in both passes no partial prepared file is left.
        const std::set<std::string> left = readOnly ? std::set<std::string>{"clip.avi"}
                                                    : std::set<std::string>{"clip.avi", "filler"};
        EXPECT_EQ(Listing(folder), left);
    }
}

namespace {

// Runs a program with the arguments; its exit status, what it wrote to
// standard output and to standard error.
int RunProgram(const std::vector<std::string>& args, std::string& out, std::string& err) {
    // Standard output and error of the child go to files in a temporary folder and are read back
    // once it exits. The first argument must be a path, since posix_spawn does not search PATH.
    // Returns the exit code, or -1 when the program could not be started or did not exit normally.
    TempDir capture;
    const std::string outFile = capture / "out", errFile = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT, 0644);
    // A copy whose buffers give the non-const char pointers argv needs.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    // The child gets this process's environment.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    out = TempDir::Read(outFile);
    err = TempDir::Read(errFile);
    // status stays -1 when the spawn failed, and WIFEXITED is false for that value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Prepare, TheCommandPreparesEachFileAndFailsWhenOneFails) {
    const std::string program = std::string(LUMIVO_TEST_BIN_DIR) + "/lumivo-prepare";
    TempDir dir;
    const std::string clip = dir / "clip.avi";
    ASSERT_TRUE(
        RunFFmpeg({"-f", "lavfi", "-i", CountingSource(64, 48, 25, 0.4), "-c:v", "mjpeg", clip}));
    std::string out, err;

    // --help prints the usage on standard output and exits 0; no file or an unknown option exits
    // 2.
    EXPECT_EQ(RunProgram({program, "--help"}, out, err), 0);
    EXPECT_EQ(out.rfind("usage: lumivo-prepare", 0), 0u) << out;
    EXPECT_EQ(RunProgram({program}, out, err), 2) << "no file";
    EXPECT_EQ(RunProgram({program, "--bogus", clip}, out, err), 2);

    // --quality applies to every file, even one named before it, so both runs on the clip give HAP
    // Q, the second under a -2 name. The missing file makes the exit status 1 while the others are
    // still prepared.
    EXPECT_EQ(RunProgram({program, clip, dir / "missing.avi", "--quality", clip}, out, err), 1);
    EXPECT_EQ(out, dir / "clip.hapq.mov\n" + dir / "clip.hapq-2.mov\n")
        << "each new file on standard output";
    // Progress on standard error numbers each file out of the total, the failed one included.
    EXPECT_NE(err.find("[1/3] " + clip + ": done"), std::string::npos) << err;
    EXPECT_NE(err.find("missing.avi: cannot be opened (No such file or directory)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[3/3] " + clip + ": done"), std::string::npos) << err;

    // A HAP clip given alone exits 0 with nothing on standard output.
    EXPECT_EQ(RunProgram({program, dir / "clip.hapq.mov"}, out, err), 0) << err;
    EXPECT_EQ(out, "") << "a HAP clip is left as it is";
    EXPECT_NE(err.find("already HAP"), std::string::npos) << err;

    // A file-size limit stops the writing half way, as a full disk does.
    const std::string busy = dir / "busy.avi";
    ASSERT_TRUE(RunFFmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4", "-c:v", "mjpeg", busy}));
    // prlimit caps the size of any file the program writes at 4000 bytes, so the writing fails
    // part way with EFBIG.
    EXPECT_EQ(RunProgram({"/usr/bin/prlimit", "--fsize=4000", program, busy}, out, err), 1) << err;
    EXPECT_NE(err.find("busy.avi: could not be written (File too large)"), std::string::npos)
        << err;
    // The cut-off output of busy.avi is removed; only the files of earlier steps remain.
    EXPECT_EQ(Listing(dir.path()),
              (std::set<std::string>{"clip.avi", "clip.hapq.mov", "clip.hapq-2.mov", "busy.avi"}));
}
