// HAP movies played as compressed textures: packets unpacked (plain,
// Snappy, chunked) and damaged ones refused; clips made by the ffmpeg
// command drawn on the GPU and compared with FFmpeg's own RGBA decode of
// the same frame; the RGBA path when compressed textures are not allowed;
// and a HAP clip on a deck of the whole engine.
#include <gtest/gtest.h>
#include <snappy-c.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MovieFixtures.h"
#include "engine/LMGraph.h"
#include "gpu/CompressedFrame.h"
#include "model/Cell.h"
#include "model/VisualLibrary.h"
#include "sources/FolderPlayer.h"
#include "sources/HapFrames.h"
#include "sources/MovieDecoder.h"
#include "sources/QTMoviePlayer.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/gpu/GpuTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the 32-bit value low byte first, the byte order that every length, size and offset in
// these packets uses; 9600, for instance, is written as 0x80, 0x25, 0, 0.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A section: a 24-bit length and the type, or the long form (length 0, the
// type, a 32-bit length).
Bytes Section(uint8_t type, const Bytes& body, bool longForm = false) {
    Bytes s;
    if (longForm) {
        s = {0, 0, 0, type};
        put32(s, static_cast<uint32_t>(body.size()));
    } else {
        const auto n = static_cast<uint32_t>(body.size());
        s = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), type};
    }
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// The buffer is first sized to Snappy's worst case and then cut back to the length the compressor
// reports in `n`. If compression fails, the EXPECT records it but the function still returns a
// buffer, so the case then fails on its own unpack result.
Bytes Snappy(const Bytes& in) {
    size_t n = snappy_max_compressed_length(in.size());
    Bytes out(n);
    EXPECT_EQ(snappy_compress(reinterpret_cast<const char*>(in.data()), in.size(),
                              reinterpret_cast<char*>(out.data()), &n),
              SNAPPY_OK);
    out.resize(n);
    return out;
}

// Serialises a table as consecutive little-endian 32-bit words, the form the size and offset
// tables take inside the decode instructions.
Bytes Table32(const std::vector<uint32_t>& values) {
    Bytes b;
    for (uint32_t v : values) {
        put32(b, v);
    }
    return b;
}

// A chunked DXT1 texture: decode instructions with the given tables, then
// the chunk data.
Bytes Chunked(const Bytes& compressors, const Bytes* sizes, const Bytes* offsets,
              const Bytes& data) {
    Bytes instructions = Section(0x02, compressors);
    if (sizes) {
        const Bytes s = Section(0x03, *sizes);
        instructions.insert(instructions.end(), s.begin(), s.end());
    }
    if (offsets) {
        const Bytes o = Section(0x04, *offsets);
        instructions.insert(instructions.end(), o.begin(), o.end());
    }
    Bytes body = Section(0x01, instructions);
    body.insert(body.end(), data.begin(), data.end());
    return Section(0xCB, body);
}

// Frame pixels as 0xAARRGGBB words.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Mean and largest difference of any channel over the two pictures.
void Compare(const Picture& a, const Picture& b, double& mean, int& worst) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    double sum = 0;
    worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int d =
                std::abs(int((a.pixels[i] >> shift) & 0xFF) - int((b.pixels[i] >> shift) & 0xFF));
            sum += d;
            worst = std::max(worst, d);
        }
    }
    mean = sum / (a.pixels.size() * 4.0);
}

// FFmpeg's own decode of the frame, to RGBA.
Picture FfmpegFrame(const std::string& file, int64_t index) {
    Picture p;
    MovieDecoder d;
    if (!d.Open(file)) {
        return p;
    }
    MovieFramePtr f = d.DecodeFrame(index, nullptr, nullptr);
    if (!f || f->texture != 0) {
        return p;
    }
    p.width = f->width;
    p.height = f->height;
    p.pixels.resize(size_t(p.width) * p.height);
    std::memcpy(p.pixels.data(), f->pixels.data(), p.pixels.size() * 4);
    return p;
}

// Every valid storage must rebuild the same 32 bytes, and every damaged packet must fail with a
// reason. The texture's bytes come from a fixed seed, so each run builds the same packets.
TEST(HapPackets, UnpacksEveryStorageAndRefusesDamagedPackets) {
    // An 8x8 DXT1 texture: four blocks of 8 bytes.
    Bytes texture(32);
    std::mt19937 random(7);
    for (auto& b : texture) {
        b = static_cast<uint8_t>(random());
    }
    // The texture is split at byte 12: the first 12 bytes are Snappy-packed and the last 20 are
    // stored as they are, matching the compressor bytes 0x0B then 0x0A used below.
    const Bytes first(texture.begin(), texture.begin() + 12);
    const Bytes rest(texture.begin() + 12, texture.end());
    const Bytes firstPacked = Snappy(first);
    auto concat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Each bad table breaks one rule. sizes3 has three entries for two compressors. farOffsets
    // points almost 2^32 bytes in. hugeOffsets makes offset plus size overflow 32 bits. bigSizes
    // gives the second chunk 0x7FFFFFFF bytes. shortSizes gives 12 + 4 bytes for a 32-byte
    // texture.
    const Bytes sizes2 = Table32({uint32_t(firstPacked.size()), uint32_t(rest.size())});
    const Bytes sizes3 = Table32({1, 2, 3});
    // Chunks stored in the other order, found by the offset table.
    const Bytes swapped = concat(rest, firstPacked);
    const Bytes offsets = Table32({uint32_t(rest.size()), 0});
    const Bytes farOffsets = Table32({0xFFFFFFF0u, 0});
    const Bytes hugeOffsets = Table32({0xFFFFFFFFu, 0xFFFFFFFFu});
    const Bytes bigSizes = Table32({uint32_t(firstPacked.size()), 0x7FFFFFFFu});
    const Bytes shortSizes = Table32({uint32_t(firstPacked.size()), 4});
    // 40 bytes of 0xFF are not a valid Snappy stream. tooBig unpacks to 33 bytes, one more than
    // the 8x8 texture holds.
    Bytes garbage(40, 0xFF);
    Bytes tooBig = Section(0xBB, Snappy(Bytes(33, 1)));
    // `cut` loses the body's last byte while its header still says 32. `lengthOver` raises the
    // length's low byte from 32 to 33, one past the packet's end.
    Bytes cut = Section(0xAB, texture);
    cut.pop_back();
    Bytes lengthOver = Section(0xAB, texture);
    lengthOver[0] += 1;

    struct Case {
        const char* name;
        Bytes packet;
        hap::TextureFormat expected;
        bool ok;
    };
    const hap::TextureFormat dxt1 = hap::TextureFormat::kDXT1;
    // Every case expects DXT1 at 8x8. The failures differ from a valid packet in one respect each:
    // the header, the length, the body, the type byte, or one of the chunk tables.
    const std::vector<Case> cases = {
        {"plain", Section(0xAB, texture), dxt1, true},
        {"plain, long header", Section(0xAB, texture, true), dxt1, true},
        {"Snappy", Section(0xBB, Snappy(texture)), dxt1, true},
        {"chunks in order", Chunked({0x0B, 0x0A}, &sizes2, nullptr, concat(firstPacked, rest)),
         dxt1, true},
        {"chunks by offsets", Chunked({0x0B, 0x0A}, &sizes2, &offsets, swapped), dxt1, true},
        {"empty", Bytes(), dxt1, false},
        {"header cut short", Bytes{32, 0, 0}, dxt1, false},
        {"long header cut short", Bytes{0, 0, 0, 0xAB, 32}, dxt1, false},
        {"length past the packet", lengthOver, dxt1, false},
        {"body cut short", cut, dxt1, false},
        {"texture too short", Section(0xAB, Bytes(texture.begin(), texture.end() - 1)), dxt1,
         false},
        {"texture too long", Section(0xAB, concat(texture, Bytes{0})), dxt1, false},
        {"other format than the stream's", Section(0xAE, Bytes(64)), dxt1, false},
        {"unknown format", Section(0xA7, texture), dxt1, false},
        {"unknown compressor", Section(0xDB, texture), dxt1, false},
        {"Snappy garbage", Section(0xBB, garbage), dxt1, false},
        {"Snappy larger than the texture", tooBig, dxt1, false},
        {"no decode instructions", Section(0xCB, Section(0x02, Bytes{0x0A})), dxt1, false},
        {"tables disagree", Chunked({0x0A, 0x0A}, &sizes3, nullptr, texture), dxt1, false},
        {"no size table", Chunked({0x0A}, nullptr, nullptr, texture), dxt1, false},
        {"chunk past the data", Chunked({0x0B, 0x0A}, &bigSizes, nullptr, swapped), dxt1, false},
        {"offset past the data", Chunked({0x0B, 0x0A}, &sizes2, &farOffsets, swapped), dxt1, false},
        {"offset and size overflow", Chunked({0x0A, 0x0A}, &sizes2, &hugeOffsets, swapped), dxt1,
         false},
        {"unknown chunk compressor", Chunked({0x0C, 0x0A}, &sizes2, nullptr, swapped), dxt1, false},
        {"chunks short of the texture",
         Chunked({0x0B, 0x0A}, &shortSizes, nullptr, concat(firstPacked, rest)), dxt1, false},
        {"too many chunks", Chunked(Bytes(70000, 0x0A), nullptr, nullptr, texture), dxt1, false},
    };
    // Each packet is unpacked with the stream's size (8x8) and expected format. On success the
    // output must equal `texture` byte for byte; on failure `why` must not be empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The packet alone in a buffer of its size, so that a read past it
        // is caught by the address sanitizer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(1, c.packet.size())]);
        // The buffer holds at least one byte, so the empty case still gets a real allocation to
        // point at while passing a length of 0.
        std::copy(c.packet.begin(), c.packet.end(), exact.get());
        Bytes out;
        std::string why;
        const bool ok = hap::Unpack(exact.get(), c.packet.size(), 8, 8, c.expected, out, why);
        EXPECT_EQ(ok, c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(out, texture);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(HapPackets, TextureSizesAreWholeBlocks) {
    // Sizes round up to whole 4x4 blocks. 9x5 becomes 3 × 2 blocks of 8 bytes, 48 in all. DXT5
    // blocks hold 16 bytes, so 1920x1080 is 480 × 270 × 16, which equals 1920 × 1080. A zero
    // dimension or no format gives 0.
    EXPECT_EQ(hap::TextureBytes(hap::TextureFormat::kDXT1, 8, 8), 32u);
    EXPECT_EQ(hap::TextureBytes(hap::TextureFormat::kDXT1, 9, 5), 3u * 2u * 8u);
    EXPECT_EQ(hap::TextureBytes(hap::TextureFormat::kDXT5, 1920, 1080), 1920u * 1080u);
    EXPECT_EQ(hap::TextureBytes(hap::TextureFormat::kYCoCgDXT5, 4, 4), 16u);
    EXPECT_EQ(hap::TextureBytes(hap::TextureFormat::kNone, 4, 4), 0u);
    EXPECT_EQ(hap::TextureBytes(hap::TextureFormat::kDXT1, 0, 4), 0u);
}

class HapOnGpu : public gputest::GpuTest {
protected:
    static void SetUpTestSuite() { moviefixtures::BootMediaHandlers(); }
    void SetUp() override {
        gputest::GpuTest::SetUp();
        // llvmpipe decodes blocks slower than the CPU, so the automatic
        // choice there is RGBA: the blocks' path is asked for.
        GPU::SetCompressedTextures(GPU::kCompressedAlways);
    }
    // The setting is shared by the whole process, so it goes back to automatic before the GPU
    // fixture is torn down, and later tests start from the default.
    void TearDown() override {
        GPU::SetCompressedTextures(GPU::kCompressedAuto);
        gputest::GpuTest::TearDown();
    }

    // The movie at frame `index`, as the engine would get it.
    struct Shown {
        Picture picture;
        int64_t index = -1;
        bool compressed = false;
    };
    // One trigger after seeking is enough: the wait lets the decoder deliver the frame for
    // `seconds`. At 25 fps, 0.4 s is frame 10, which the callers assert. The picture is read back
    // from the GPU when the texture is a render target. Otherwise it is copied from the bitmap row
    // by row, so any padding beyond width × 4 bytes is dropped.
    Shown Play(const std::string& file, double seconds) {
        Shown s;
        QTMoviePlayer movie(file.c_str());
        EXPECT_TRUE(movie.Init());
        movie.Start();
        movie.SetPosition(seconds);
        double t = 1.0;
        movie.Trigger(t);
        EXPECT_TRUE(movie.WaitForFrame(10000));
        s.index = movie.ShownFrame();
        GPU::Texture2D* texture = movie.GetFrameTexture(*renderer_);
        s.compressed = movie.CompressedFramesDrawn() > 0;
        if (texture) {
            s.picture.width = texture->GetSize().x;
            s.picture.height = texture->GetSize().y;
            s.picture.pixels.resize(size_t(s.picture.width) * s.picture.height);
            if (texture->IsRenderTarget()) {
                EXPECT_EQ(renderer_->ReadTargetPixels(*static_cast<GPU::RenderTarget2D*>(texture),
                                                      GPU::Vector2DI(0, 0), texture->GetSize(),
                                                      s.picture.pixels.data()),
                          0);
            } else {
                // An upload of the bitmap: its pixels are the frame.
                VelBitmap* b = movie.GetBitmap();
                for (int y = 0; b && y < b->GetHeight(); ++y) {
                    std::memcpy(s.picture.pixels.data() + size_t(y) * b->GetWidth(),
                                b->GetDataPtr() + size_t(y) * b->GetRowBytes(), b->GetWidth() * 4);
                }
            }
        }
        movie.Stop();
        return s;
    }

    // Every file a test makes is placed under this directory.
    TempDir dir_;
};

// Every HAP variant is built from the same 160x120, 25 fps, one-second test source. Each must be
// drawn from its blocks and come within a mean of 1 and a worst of 6 of FFmpeg's RGBA decode of
// the same frame.
TEST_F(HapOnGpu, EveryKindDrawsAsFfmpegDecodesIt) {
    ASSERT_TRUE(GPU::CompressedTexturesOffered()) << "Mesa offers S3TC";
    ASSERT_TRUE(GPU::CompressedTexturesAvailable());
    struct Kind {
        const char* name;
        std::vector<std::string> args;
        double meanTolerance;
        int worstTolerance;
    };
    // Alpha: a left-to-right ramp over the test picture.
    const std::string alpha = "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'";
    const std::vector<Kind> kinds = {
        {"hap", {"-c:v", "hap", "-format", "hap"}, 1.0, 6},
        {"hap_alpha", {"-vf", alpha, "-c:v", "hap", "-format", "hap_alpha"}, 1.0, 6},
        {"hap_q", {"-c:v", "hap", "-format", "hap_q"}, 1.0, 6},
        {"hap chunked", {"-c:v", "hap", "-format", "hap", "-chunks", "4"}, 1.0, 6},
        {"hap_q chunked", {"-c:v", "hap", "-format", "hap_q", "-chunks", "4"}, 1.0, 6},
        {"hap uncompressed", {"-c:v", "hap", "-format", "hap", "-compressor", "none"}, 1.0, 6},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        // The path is the kind's name plus ".mov", so names containing spaces give file names
        // containing spaces.
        const std::string file = (dir_ / std::string(k.name) + ".mov");
        // The source comes first, then the kind's codec options, and the output path goes last, as
        // ffmpeg expects.
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                         "-t", "1"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back(file);
        ASSERT_TRUE(moviefixtures::RunFFmpeg(args));
        const Shown shown = Play(file, 0.4);
        EXPECT_TRUE(shown.compressed) << "drawn from its texture blocks";
        ASSERT_EQ(shown.index, 10);
        const Picture expected = FfmpegFrame(file, shown.index);
        ASSERT_EQ(expected.width, 160);
        double mean = 0;
        int worst = 0;
        Compare(shown.picture, expected, mean, worst);
        EXPECT_LE(mean, k.meanTolerance);
        EXPECT_LE(worst, k.worstTolerance);
        // The picture moves: another frame differs from this one far more.
        const Picture other = FfmpegFrame(file, 20);
        double otherMean = 0;
        int otherWorst = 0;
        Compare(shown.picture, other, otherMean, otherWorst);
        EXPECT_GT(otherWorst, 64);
    }
}

// With compressed textures forbidden, the frame goes through the same RGBA decode as FfmpegFrame,
// so the two must match exactly rather than within a tolerance.
TEST_F(HapOnGpu, WithoutCompressedTexturesFramesAreDecodedToRgba) {
    const std::string file = (dir_ / "q.mov");
    ASSERT_TRUE(moviefixtures::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                          "-t", "1", "-c:v", "hap", "-format", "hap_q", file}));
    // Forbidden, and the automatic choice on a software renderer.
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // A null renderer name counts as hardware, so in that case automatic mode is expected to offer
    // compressed textures.
    const bool software = name && (strstr(name, "llvmpipe") || strstr(name, "softpipe"));
    GPU::SetCompressedTextures(GPU::kCompressedAuto);
    EXPECT_EQ(GPU::CompressedTexturesAvailable(), !software) << name;
    GPU::SetCompressedTextures(GPU::kCompressedNever);
    EXPECT_FALSE(GPU::CompressedTexturesAvailable());
    const Shown shown = Play(file, 0.4);
    EXPECT_FALSE(shown.compressed);
    ASSERT_EQ(shown.index, 10);
    const Picture expected = FfmpegFrame(file, shown.index);
    double mean = 0;
    int worst = 0;
    Compare(shown.picture, expected, mean, worst);
    EXPECT_EQ(worst, 0) << "the same decode";
}

// The original is copied before damaging so that shown pictures can be matched against clean
// decodes. The bytes are written back at the same offsets, so the file keeps its length and
// layout.
TEST_F(HapOnGpu, DamagedFramesAreSkippedAndTheRestPlays) {
    // Uncompressed HAP: each packet is a section header and the blocks.
    // Damage the section headers of some frames in the file.
    const std::string file = (dir_ / "damaged.mov");
    ASSERT_TRUE(moviefixtures::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                          "-t", "1", "-c:v", "hap", "-compressor", "none", file}));
    const std::string original = dir_ / "original.mov";
    std::filesystem::copy_file(file, original);
    FILE* f = fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes;
    int c;
    while ((c = fgetc(f)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    // The header of an uncompressed 160x120 DXT1 frame as FFmpeg writes it:
    // the long form, 0xAB and a length of 9600.
    const uint8_t header[8] = {0, 0, 0, 0xAB, 0x80, 0x25, 0, 0};
    int damaged = 0;
    // Every offset is tested for the 8-byte header. The 1st, 3rd, 5th and later headers found get
    // byte 6 set to 0x7F, which makes the length 0x007F2580, far past the packet. With 25 matches,
    // that is 13 damaged headers.
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (std::equal(header, header + 8, bytes.begin() + i)) {
            if (damaged % 2 == 0) {
                bytes[i + 6] = 0x7F; // a length far past the packet
            }
            ++damaged;
        }
    }
    ASSERT_EQ(damaged, 25) << "one header a frame";
    fseek(f, 0, SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    QTMoviePlayer movie(file.c_str());
    ASSERT_TRUE(movie.Init()) << "its first picture is FFmpeg's business";
    movie.Start();
    // Each picture shown is one of the undamaged (odd) frames: a damaged
    // frame's place is taken by another one, never by what it holds.
    int drawn = 0;
    // Positions k/25 s step through frames 1 to 23, and the time moves on one second each pass, so
    // every trigger is later than the last. A frame that gives no render-target texture is
    // skipped, not failed.
    for (int k = 1; k < 24; ++k) {
        SCOPED_TRACE(k);
        movie.SetPosition(k / 25.0);
        double t = 1.0 + k;
        movie.Trigger(t);
        movie.WaitForFrame(2000);
        GPU::Texture2D* texture = movie.GetFrameTexture(*renderer_);
        if (!texture || !texture->IsRenderTarget()) {
            continue;
        }
        ++drawn;
        Picture shown;
        shown.width = texture->GetSize().x;
        shown.height = texture->GetSize().y;
        shown.pixels.resize(size_t(shown.width) * shown.height);
        ASSERT_EQ(renderer_->ReadTargetPixels(*static_cast<GPU::RenderTarget2D*>(texture),
                                              GPU::Vector2DI(0, 0), texture->GetSize(),
                                              shown.pixels.data()),
                  0);
        // The shown picture is matched against every clean frame, and the one with the lowest mean
        // wins. That frame must be close (mean at most 1) and odd-numbered.
        int best = -1;
        double bestMean = 1e9;
        for (int i = 0; i < 25; ++i) {
            double mean = 0;
            int worst = 0;
            Compare(shown, FfmpegFrame(original, i), mean, worst);
            if (mean < bestMean) {
                bestMean = mean;
                best = i;
            }
        }
        EXPECT_LE(bestMean, 1.0) << "best " << best << " index " << movie.ShownFrame();
        EXPECT_EQ(best % 2, 1) << "frame " << best << " was damaged and cannot show";
    }
    movie.Stop();
    // At least 20 of the 23 positions must show a matching picture, and at least 10 frames must
    // come from the blocks, so skipping frames cannot pass the test alone.
    EXPECT_GE(drawn, 20);
    EXPECT_GE(movie.CompressedFramesDrawn(), 10);
}

// The folder's only file is a two-second HAP Q clip, so it is the current source right after
// Start.
TEST_F(HapOnGpu, AFolderPassesOnItsHapMoviesTextureBlocks) {
    const std::string folder = dir_ / "folder";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/clip.mov";
    ASSERT_TRUE(moviefixtures::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                          "-t", "2", "-c:v", "hap", "-format", "hap_q", file}));
    std::unique_ptr<VisualSource> source(
        VisualSourceService::Instance()->GetSource(Path(folder.c_str())));
    auto* player = dynamic_cast<FolderPlayer*>(source.get());
    ASSERT_NE(player, nullptr);
    player->Start();
    auto* movie = dynamic_cast<QTMoviePlayer*>(player->GetCurrentSource());
    ASSERT_NE(movie, nullptr);
    GPU::Texture2D* texture = nullptr;
    double t = 1.0;
    // This gives up to 40 ticks of 40 ms, stopping once the movie has drawn a frame from its
    // blocks; the folder's texture is fetched on every tick.
    for (int k = 0; k < 40 && movie->CompressedFramesDrawn() == 0; ++k) {
        t += 0.04;
        player->Trigger(t);
        movie->WaitForFrame(2000);
        texture = player->GetFrameTexture(*renderer_);
    }
    ASSERT_GT(movie->CompressedFramesDrawn(), 0) << "the folder asks its movie for the blocks";
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->IsRenderTarget());
    // The folder hands over the movie's own compressed-frame texture object, not a copy.
    EXPECT_EQ(texture, movie->CompressedTexture(*renderer_));
    player->Stop();
}

class HapOnEngine : public enginetest::EngineTest {
protected:
    // The media handlers are booted before the engine suite is set up.
    static void SetUpTestSuite() {
        moviefixtures::BootMediaHandlers();
        EngineTest::SetUpTestSuite();
    }
    void SetUp() override {
        EngineTest::SetUp();
        GPU::SetCompressedTextures(GPU::kCompressedAlways);
    }
    // Unlike HapOnGpu, the setting is restored after the engine is torn down.
    void TearDown() override {
        EngineTest::TearDown();
        GPU::SetCompressedTextures(GPU::kCompressedAuto);
    }
};

// A solid-colour clip. The reference colour is FFmpeg's decode at the middle of frame 0: row 48,
// column 64, which is index 48 × 128 + 64 = 6208.
TEST_F(HapOnEngine, AHapQClipPlaysOnADeckInItsColours) {
    const std::string file = (dir_ / "solid.mov");
    ASSERT_TRUE(moviefixtures::RunFFmpeg({"-f", "lavfi", "-i", "color=c=0x3080C0:s=128x96:r=25:d=4",
                                          "-c:v", "hap", "-format", "hap_q", file}));
    const Picture expected = FfmpegFrame(file, 0);
    ASSERT_EQ(expected.width, 128);
    const uint32_t colour = expected.pixels[48 * 128 + 64];
    cells_.emplace_back(new Lumivo::Cell);
    auto* movie =
        dynamic_cast<QTMoviePlayer*>(VisualLibrary::Instance()->GetVisual(Path(file.c_str())));
    ASSERT_NE(movie, nullptr);
    cells_.back()->SetVisual(*movie);
    // The cell goes to deck 0, and with the mix at 0.0 both deck A and the output are expected to
    // show its colour.
    engine().TriggerCell(0, *cells_.back());
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    StartEngine();
    enginetest::Shot shot;
    // Engine frames are probed, at most 2000 of them, until five of the movie's frames have been
    // drawn from blocks.
    for (int frame = 0; frame < 2000 && movie->CompressedFramesDrawn() < 5; ++frame) {
        shot = probe_.Next();
    }
    EXPECT_GE(movie->CompressedFramesDrawn(), 5) << "frames drawn from their blocks";
    shot = probe_.Next();
    // Alpha is forced to 0xFF on both sides, so only the colour channels are compared, each within
    // 3.
    EXPECT_TRUE(gputest::PixelNear(shot.deckA | 0xFF000000u, colour | 0xFF000000u, 3));
    EXPECT_TRUE(gputest::PixelNear(shot.output | 0xFF000000u, colour | 0xFF000000u, 3));
}

} // namespace

namespace {

// Each deck gets its own 1920x1080 two-second HAP clip: deck 0 plays `a` and deck 1 plays `b`.
TEST_F(HapOnEngine, TwoHdHapMoviesMixOnBothDecks) {
    const std::string a = dir_ / "a.mov", b = dir_ / "b.mov";
    for (const std::string& file : {a, b}) {
        ASSERT_TRUE(moviefixtures::RunFFmpeg({"-f", "lavfi", "-i",
                                              "testsrc2=size=1920x1080:rate=25:duration=2", "-c:v",
                                              "hap", file}));
    }
    QTMoviePlayer* movies[2] = {nullptr, nullptr};
    for (int deck = 0; deck < 2; ++deck) {
        cells_.emplace_back(new Lumivo::Cell);
        movies[deck] = dynamic_cast<QTMoviePlayer*>(
            VisualLibrary::Instance()->GetVisual(Path((deck ? b : a).c_str())));
        ASSERT_NE(movies[deck], nullptr);
        cells_.back()->SetVisual(*movies[deck]);
        engine().TriggerCell(deck, *cells_.back());
    }
    // With the mix at 0.5 the output uses both decks. The loop runs until each movie has drawn
    // five frames from blocks, or 3000 probes have passed.
    room_->SetVariable(ControlCodes::kMixAB, 0.5f);
    StartEngine();
    for (int frame = 0; frame < 3000 && (movies[0]->CompressedFramesDrawn() < 5 ||
                                         movies[1]->CompressedFramesDrawn() < 5);
         ++frame) {
        probe_.Next();
    }
    EXPECT_GE(movies[0]->CompressedFramesDrawn(), 5);
    EXPECT_GE(movies[1]->CompressedFramesDrawn(), 5);
    // The engine is stopped here, while the movies the test holds pointers to are still in use.
    engine().Stop();
}

} // namespace
