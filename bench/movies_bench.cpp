// Movie playback figures (a plain program, not a test):
//  (a) decode plus texture upload per codec at 1280x720;
//  (b) the engine mixing two 720p movies, H.264 forward on deck A and MJPEG
//      backwards on deck B, output 640x480: engine frames per second, and
//      per deck the source frames repeated (the frame for the time was not
//      decoded yet) and skipped (never shown) against the movie's own rate;
//  (c) one warm reverse step of 720p H.264 (the cost per frame of playing it
//      backwards, groups of pictures decoded forward and served from the
//      cache), and the worst single step.
//  (d) decode speed against the ffmpeg command decoding and scaling the same
//      file in one run, per codec at 1280x720 and 1920x1080;
//  (e) two 1080p HAP movies mixed at 1280x720 output (the way the player
//      takes HAP on this renderer, then with its texture blocks drawn
//      whatever the renderer), and two 720p H.264;
//  (f) the reverse step at 1080p;
//  (g) the resident memory of a project of 144 short 1080p clips, two of
//      them playing.
// "movies_bench SECONDS memory" measures (g) alone, "movies_bench SECONDS
// reverse" (c) and (f), "movies_bench SECONDS decode" (d), "movies_bench 0
// file FILE WxH" (d) for one file.
// Last lines: "decode CODEC WxH fps=F ffmpeg_fps=G ratio=R" per codec and
// size (hap_s3tc: HAP drawn from its texture blocks), "movies fps=F
// repeated=P% skipped=P%" (two 1080p HAP), "movies_s3tc ..." (the same,
// texture blocks),
// "movies_h264 ...", "movies_h264_mjpeg_reverse ...", "reverse_step ms=N",
// "reverse_step_1080 ms=N" and "project_memory cells=144 playing=2 rss_mb=M".
#include <spawn.h>
#include <sys/wait.h>

#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "display/Displayer.h"
#include "effects/EffectLibrary.h"
#include "engine/EngineAdapter.h"
#include "engine/FixedControlRoom.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/CompressedFrame.h"
#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Cell.h"
#include "model/Preferences.h"
#include "sources/MovieDecoder.h"
#include "sources/MovieStandby.h"
#include "sources/QTMoviePlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSizers.h"
#include "sources/linux/LinuxQuicktimeSystem.h"
#include "transitions/TransitionLibrary.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-nostdin", "-y"});
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A 720p clip of ffmpeg's moving test pattern with noise, so the codecs
// have work to do.
bool makeClip(const std::string& file, double seconds, const std::vector<std::string>& codec,
              const char* size = "1280x720") {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     std::string("testsrc2=size=") + size + ":rate=25:duration=" +
                                         std::to_string(seconds) + ",noise=alls=12:allf=t"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file);
    return ffmpeg(args);
}

struct Codec {
    const char* name;
    const char* file;
    std::vector<std::string> args;
};

const std::vector<Codec> kCodecs = {
    {"h264", "h264.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-g", "25"}},
    {"mjpeg", "mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "4"}},
    {"hap", "hap.mov", {"-c:v", "hap"}},
    {"mpeg2", "mpeg2.mpg", {"-c:v", "mpeg2video", "-b:v", "8M", "-g", "12"}},
    {"wmv2", "wmv2.wmv", {"-c:v", "wmv2", "-b:v", "8M"}},
    {"vp8",
     "vp8.webm",
     {"-c:v", "libvpx", "-b:v", "4M", "-deadline", "realtime", "-cpu-used", "8"}},
};

// (a) Every frame decoded in order, converted and uploaded.
void decodeAndUpload(const std::string& dir, GPU::Renderer& renderer) {
    printf("decode + upload at 1280x720 (frames per second):\n");
    for (const Codec& c : kCodecs) {
        MovieDecoder d;
        if (!d.Open(dir + "/" + c.file)) {
            printf("  %-6s cannot open: %s\n", c.name, d.Error().c_str());
            continue;
        }
        std::unique_ptr<VelBitmap> bitmap(VelBitmap::CreateBitmap(1280, 720, kVelBitmap32));
        std::unique_ptr<GPU::BitmapTexture2D> texture(GPU::BitmapTexture2D::CreateFromBitmap(
            renderer, *bitmap, static_cast<GPU::TextureColorFormat>(2)));
        // HAP as the movie player plays it: texture blocks drawn on the GPU.
        d.SetOutputSize(1280, 720);
        std::unique_ptr<GPU::CompressedFrame> blocks;
        if (GPU::CompressedTexturesAvailable() && d.SetCompressedOutput(true)) {
            blocks.reset(GPU::CompressedFrame::Create(renderer, GPU::Vector2DI(1280, 720)));
        }
        const auto t0 = Clock::now();
        double uploadMs = 0;
        int64_t n = 0;
        for (int64_t i = 0; i < d.FrameCount(); ++i) {
            MovieFramePtr f = d.DecodeFrame(i, nullptr, nullptr);
            if (!f) {
                break;
            }
            const auto u0 = Clock::now();
            if (f->texture != 0 && blocks) {
                blocks->Draw(static_cast<GPU::CompressedFormat>(f->texture), f->textureWidth,
                             f->textureHeight, f->pixels.data(), f->pixels.size());
            } else {
                std::memcpy(bitmap->GetDataPtr(), f->pixels.data(), f->pixels.size());
                texture->Update();
            }
            glFinish();
            uploadMs += msSince(u0);
            ++n;
        }
        const double ms = msSince(t0);
        printf("  %-6s %6.1f fps (%5.2f ms a frame, upload %4.2f ms), %lld frames%s\n", c.name,
               n * 1000.0 / ms, ms / n, uploadMs / n, static_cast<long long>(n),
               blocks ? ", compressed textures" : "");
    }
}

// (c) Backwards through a 720p H.264 clip as fast as frames come: the mean
// step once going (the first, cold step left out), groups of pictures
// decoded included; the median (steps served from the cache) is printed too.
double reverseStep(const std::string& file, double& worst) {
    QTMoviePlayer p(file.c_str());
    worst = 0;
    if (!p.Init()) {
        return -1;
    }
    p.SetSpeed(-1.0f);
    p.Start();
    double t = 1.0;
    p.Trigger(t);
    p.WaitForFrame(10000);
    const int steps = static_cast<int>(std::min<int64_t>(p.FrameCount() - 2, 200));
    std::vector<double> each;
    const auto t0 = Clock::now();
    for (int k = 1; k <= steps; ++k) {
        const auto s0 = Clock::now();
        t += 1.0 / p.FrameRate();
        p.Trigger(t);
        p.WaitForFrame(10000);
        each.push_back(msSince(s0));
        worst = std::max(worst, each.back());
    }
    const double ms = msSince(t0) / steps;
    std::sort(each.begin(), each.end());
    printf("  %s backwards: %d steps, mean %.2f ms, median %.3f ms, worst %.1f ms\n", file.c_str(),
           steps, ms, each.empty() ? 0.0 : each[each.size() / 2], worst);
    p.Stop();
    p.Close();
    return ms;
}

// (d) Frames a second of our decoder converting to the size, and of the
// ffmpeg command decoding and scaling the same file with every thread.
struct Speed {
    double fps = 0, ffmpegFps = 0;
    int64_t seeks = 0;       // made by our decoder, opening included
    bool compressed = false; // HAP drawn from its texture blocks
};
// HAP goes the way the movie player takes it: where the player draws
// texture blocks (S3TC on a GPU, or forced as for "hap_s3tc"), the packets
// are unpacked and their blocks drawn at the size on the GPU, finished.
Speed decodeSpeed(const std::string& file, int width, int height, GPU::Renderer* renderer = nullptr,
                  bool forceBlocks = false) {
    Speed s;
    GPU::SetCompressedTextures(forceBlocks ? GPU::kCompressedAlways : GPU::kCompressedAuto);
    {
        MovieDecoder d;
        if (!d.Open(file)) {
            return s;
        }
        d.SetOutputSize(width, height);
        std::unique_ptr<GPU::CompressedFrame> blocks;
        if (renderer && GPU::CompressedTexturesAvailable() && d.SetCompressedOutput(true)) {
            blocks.reset(GPU::CompressedFrame::Create(*renderer, GPU::Vector2DI(width, height)));
        }
        const auto t0 = Clock::now();
        int64_t n = 0;
        for (int64_t i = 0; i < d.FrameCount(); ++i) {
            MovieFramePtr f = d.DecodeFrame(i, nullptr, nullptr);
            if (!f) {
                break;
            }
            if (f->texture != 0 && blocks) {
                blocks->Draw(static_cast<GPU::CompressedFormat>(f->texture), f->textureWidth,
                             f->textureHeight, f->pixels.data(), f->pixels.size());
                glFinish();
            }
            ++n;
        }
        s.compressed = blocks != nullptr;
        s.fps = n * 1000.0 / msSince(t0);
        s.seeks = d.SeekCount();
        const auto t1 = Clock::now();
        if (ffmpeg(
                {"-threads", "0", "-i", file, "-vf",
                 "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",format=bgra",
                 "-f", "null", "-"})) {
            s.ffmpegFps = n * 1000.0 / msSince(t1);
        }
    }
    GPU::SetCompressedTextures(GPU::kCompressedAuto);
    return s;
}

long residentMb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f)) {
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            break;
        }
    }
    fclose(f);
    return kb / 1024;
}

// (g) 144 cells of a short 1080p clip loaded at the working size, the 18
// of the two banks the decks show opened ahead, two of them played for a
// while as the engine would.
long projectMemory(const std::string& file, double seconds) {
    std::vector<std::unique_ptr<VisualSource>> cells;
    for (int i = 0; i < 144; ++i) {
        VisualSource* s = VisualSourceService::Instance()->GetSource(Path(file));
        if (!s) {
            return -1;
        }
        cells.emplace_back(s);
    }
    auto* a = dynamic_cast<QTMoviePlayer*>(cells[0].get());
    auto* b = dynamic_cast<QTMoviePlayer*>(cells[77].get());
    if (!a || !b) {
        return -1;
    }
    // Deck A shows bank 0 (cells 0 to 8), deck B bank 8 (cells 72 to 80).
    std::vector<const VisualSource*> shown;
    for (int i = 0; i < 9; ++i) {
        shown.push_back(cells[i].get());
        shown.push_back(cells[72 + i].get());
    }
    QTMoviePlayer::SetWantedMovies(shown);
    MovieStandby::WaitIdle(120000);
    a->Start();
    b->Start();
    const auto t0 = Clock::now();
    while (msSince(t0) < seconds * 1000) {
        double t = TimeService::Instance()->GetTime();
        a->Trigger(t);
        b->Trigger(t);
        a->GetBitmap();
        b->GetBitmap();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const long rss = residentMb();
    printf("project: %d decoders open, %ld MB resident\n", MovieDecoder::OpenCount(), rss);
    a->Stop();
    b->Stop();
    QTMoviePlayer::SetWantedMovies({});
    return rss;
}

class FrameCounter : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph&, GPU::Renderer&) override { ++frames_; }
    std::atomic<long> frames_{0};
};

struct DeckFigures {
    double repeatedPct = 0, skippedPct = 0;
    long expected = 0;
};

DeckFigures deckFigures(QTMoviePlayer& p, int64_t shown0, int64_t repeated0, double seconds) {
    DeckFigures f;
    f.expected = static_cast<long>(seconds * p.FrameRate());
    const int64_t shown = p.ShownFrames() - shown0;
    const int64_t repeated = p.RepeatedFrames() - repeated0;
    f.repeatedPct = 100.0 * repeated / f.expected;
    f.skippedPct = 100.0 * std::max<int64_t>(0, f.expected - shown) / f.expected;
    return f;
}

struct Mix {
    double fps = 0, repeated = 0, skipped = 0;
};

// (b), (e) Two movies on the decks, mixed half and half: deck A forward,
// deck B at the speed control's value (0.75 forward, 0.25 backwards).
Mix runDecks(const std::string& fileA, const std::string& fileB, float speedB, int outW, int outH,
             double seconds) {
    Mix m;
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(outW, outH));
    LinuxDisplayProperties display(outW, outH);
    // One room for every run: the graph's elements keep the mappings they
    // looked up when they were built, from one engine run to the next.
    static FixedControlRoom room;
    room.SetVariable(ControlCodes::kMixAB, 0.5f);
    room.SetVariable(ControlCodes::kSpeedA, 0.75f); // speed +1
    room.SetVariable(ControlCodes::kSpeedB, speedB);
    EngineControls::InstallControlRoom(&room);
    // Kept to the end: a restarted engine shows its decks' last cells again.
    static std::vector<std::unique_ptr<VisualSource>> kept;
    static std::vector<std::unique_ptr<Lumivo::Cell>> keptCells;
    kept.emplace_back(VisualSourceService::Instance()->GetSource(Path(fileA)));
    VisualSource* a = kept.back().get();
    kept.emplace_back(VisualSourceService::Instance()->GetSource(Path(fileB)));
    VisualSource* b = kept.back().get();
    auto* pa = dynamic_cast<QTMoviePlayer*>(a);
    auto* pb = dynamic_cast<QTMoviePlayer*>(b);
    if (!pa || !pb) {
        fprintf(stderr, "movies_bench: the deck movies did not open\n");
        EngineControls::InstallControlRoom(nullptr);
        return m;
    }
    keptCells.push_back(std::make_unique<Lumivo::Cell>());
    Lumivo::Cell& cellA = *keptCells.back();
    keptCells.push_back(std::make_unique<Lumivo::Cell>());
    Lumivo::Cell& cellB = *keptCells.back();
    cellA.SetVisual(*a);
    cellB.SetVisual(*b);
    EngineAdapter* engine = EngineAdapter::Instance();
    engine->TriggerCell(0, cellA);
    engine->TriggerCell(1, cellB);
    FrameCounter counter;
    engine->SetFrameListener(&counter);
    if (!engine->Start(display)) {
        fprintf(stderr, "movies_bench: the engine did not start\n");
        EngineControls::InstallControlRoom(nullptr);
        return m;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // first frames, shaders
    const int64_t sa = pa->ShownFrames(), ra = pa->RepeatedFrames();
    const int64_t sb = pb->ShownFrames(), rb = pb->RepeatedFrames();
    const long f0 = counter.frames_;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = msSince(t0) / 1000.0;
    const long frames = counter.frames_ - f0;
    const DeckFigures fa = deckFigures(*pa, sa, ra, elapsed);
    const DeckFigures fb = deckFigures(*pb, sb, rb, elapsed);
    engine->Stop();
    engine->SetFrameListener(nullptr);
    EngineControls::InstallControlRoom(nullptr);

    m.fps = frames / elapsed;
    printf("engine, %dx%d out, %.0f s: %.1f fps (%s and %s)\n", outW, outH, elapsed, m.fps,
           fileA.c_str(), fileB.c_str());
    printf("  deck A forward: repeated %.1f%%, skipped %.1f%% of %ld frames\n", fa.repeatedPct,
           fa.skippedPct, fa.expected);
    printf("  deck B:         repeated %.1f%%, skipped %.1f%% of %ld frames\n", fb.repeatedPct,
           fb.skippedPct, fb.expected);
    m.repeated =
        (fa.repeatedPct * fa.expected + fb.repeatedPct * fb.expected) / (fa.expected + fb.expected);
    m.skipped =
        (fa.skippedPct * fa.expected + fb.skippedPct * fb.expected) / (fa.expected + fb.expected);
    return m;
}

} // namespace

// The services movies play on, silent, with off-screen OpenGL (the GPU
// level gives the working sizes for this full-screen size).
bool bootMovies(GPU::Vector2DI fullScreen) {
    LinuxSystem::Boot();
    TimeService::Instance();
    VelResourcesService::Boot();
    GPU::Service::Boot();
    static LinuxDisplayProperties display(640, 480);
    if (!GPULevelService::Instance()->Initialize(display)) {
        fprintf(stderr, "movies_bench: no off-screen OpenGL\n");
        return false;
    }
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(fullScreen);
    LinuxQuicktimeSystem::Boot();
    QuicktimeService::Instance()->SetPlaySound(false);
    return true;
}

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        return 1;
    }
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    char tmpl[] = "/tmp/lumivo-movies-bench-XXXXXX";
    const char* dirMade = mkdtemp(tmpl);
    if (!dirMade) {
        return 1;
    }
    const std::string dir = dirMade;
    if (argc > 2 && std::string(argv[2]) == "memory") {
        // Only (g): "movies_bench SECONDS memory".
        const std::string clip = dir + "/short1080.mp4";
        if (!makeClip(clip, 1.0, kCodecs[0].args, "1920x1080")) {
            return 1;
        }
        if (!bootMovies(GPU::Vector2DI(1280, 720))) {
            return 1;
        }
        VisualSourceService::Boot();
        VisualSourceService::Instance()->SetSizer(
            kVisualMovie, LMVisualSizer::Instance()->GetSizer(kVisualMovie));
        const long rss = projectMemory(clip, seconds);
        printf("project_memory cells=144 playing=2 rss_mb=%ld\n", rss);
        unlink(clip.c_str());
        rmdir(dir.c_str());
        GPU::Service::Shutdown();
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "reverse") {
        // Only (c) and (f): "movies_bench SECONDS reverse".
        const std::string c720 = dir + "/h264.mp4", c1080 = dir + "/h1080.mp4";
        if (!makeClip(c720, 4.0, kCodecs[0].args) ||
            !makeClip(c1080, 4.0, kCodecs[0].args, "1920x1080")) {
            return 1;
        }
        LinuxSystem::Boot();
        TimeService::Instance();
        VelResourcesService::Boot();
        LinuxQuicktimeSystem::Boot();
        QuicktimeService::Instance()->SetPlaySound(false);
        VisualSourceService::Boot();
        double worst = 0;
        const double step = reverseStep(c720, worst);
        const double step1080 = reverseStep(c1080, worst);
        printf("reverse_step ms=%.2f\n", step);
        printf("reverse_step_1080 ms=%.2f\n", step1080);
        unlink(c720.c_str());
        unlink(c1080.c_str());
        rmdir(dir.c_str());
        return 0;
    }
    if (argc > 4 && std::string(argv[2]) == "file") {
        // One file's decode speed: "movies_bench 0 file FILE WxH".
        int w = 0, h = 0;
        if (sscanf(argv[4], "%dx%d", &w, &h) != 2) {
            return 1;
        }
        rmdir(dir.c_str());
        const Speed d = decodeSpeed(argv[3], w, h);
        printf("decode %s %dx%d fps=%.1f ffmpeg_fps=%.1f ratio=%.2f (%lld seeks)\n", argv[3], w, h,
               d.fps, d.ffmpegFps, d.ffmpegFps > 0 ? d.fps / d.ffmpegFps : 0.0,
               static_cast<long long>(d.seeks));
        return 0;
    }
    const bool decodeOnly = argc > 2 && std::string(argv[2]) == "decode";
    const std::string longH264 = dir + "/deckA.mp4", longMjpeg = dir + "/deckB.avi";
    if (!decodeOnly) {
        printf("making 720p clips in %s...\n", dir.c_str());
        for (const Codec& c : kCodecs) {
            if (!makeClip(dir + "/" + c.file, 4.0, c.args)) {
                fprintf(stderr, "movies_bench: ffmpeg could not make %s\n", c.file);
                return 1;
            }
        }
        if (!makeClip(longH264, seconds + 4, kCodecs[0].args) ||
            !makeClip(longMjpeg, seconds + 4, kCodecs[1].args)) {
            return 1;
        }
    }

    const std::string hapA = dir + "/hapA.mov", hapB = dir + "/hapB.mov";
    const std::string h264B = dir + "/deckB.mp4", h1080 = dir + "/h1080.mp4";
    const std::string short1080 = dir + "/short1080.mp4";
    if (!decodeOnly && (!makeClip(hapA, seconds + 4, {"-c:v", "hap"}, "1920x1080") ||
                        !makeClip(hapB, seconds + 4, {"-c:v", "hap"}, "1920x1080") ||
                        !makeClip(h264B, seconds + 4, kCodecs[0].args) ||
                        !makeClip(h1080, 4.0, kCodecs[0].args, "1920x1080") ||
                        !makeClip(short1080, 1.0, kCodecs[0].args, "1920x1080"))) {
        return 1;
    }

    if (!bootMovies(GPU::Vector2DI(640, 480))) {
        return 1;
    }
    GPUResourceService::Instance()->Initialize();
    VisualSourceService::Boot();
    for (VisualSourceType t : {kVisualStill, kVisualMovie, kVisualFlash}) {
        VisualSourceService::Instance()->SetSizer(t, LMVisualSizer::Instance()->GetSizer(t));
    }

    std::vector<Speed> speeds;
    std::vector<std::string> speedNames;
    {
        LinuxDisplayProperties props(1280, 720);
        std::unique_ptr<GPU::Renderer> r(GPU::Service::Get()->CreateRenderer(
            props, GPU::Vector2DI(1280, 720), GPU::RendererParameters()));
        GPU::Renderer* renderer = r.get();
        // (d) Decode speed per codec and size, before the engine runs.
        const std::vector<Codec> speedCodecs = {
            {"h264", "s-h264.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-g", "25"}},
            {"hevc",
             "s-hevc.mp4",
             {"-c:v", "libx265", "-preset", "ultrafast", "-g", "25", "-x265-params",
              "log-level=error"}},
            {"mjpeg", "s-mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "4"}},
            {"hap", "s-hap.mov", {"-c:v", "hap"}},
            {"hap_s3tc", "s-hap.mov", {"-c:v", "hap"}},
            {"prores", "s-prores.mov", {"-c:v", "prores_ks", "-profile:v", "1"}},
        };
        for (const char* size : {"1280x720", "1920x1080"}) {
            int w = 0, h = 0;
            sscanf(size, "%dx%d", &w, &h);
            for (const Codec& c : speedCodecs) {
                const std::string file = dir + "/" + size + c.file;
                if (!makeClip(file, 2.0, c.args, size)) {
                    fprintf(stderr, "movies_bench: ffmpeg could not make %s\n", file.c_str());
                    continue;
                }
                speeds.push_back(
                    decodeSpeed(file, w, h, renderer, std::string(c.name) == "hap_s3tc"));
                speedNames.push_back(std::string(c.name) + " " + size);
                printf("decode %s %s: %.1f fps, ffmpeg %.1f fps%s\n", c.name, size,
                       speeds.back().fps, speeds.back().ffmpegFps,
                       speeds.back().compressed ? " (compressed textures)" : "");
                unlink(file.c_str());
            }
        }
        if (decodeOnly) {
            for (size_t i = 0; i < speedNames.size(); ++i) {
                const Speed& d = speeds[i];
                printf("decode %s fps=%.1f ffmpeg_fps=%.1f ratio=%.2f\n", speedNames[i].c_str(),
                       d.fps, d.ffmpegFps, d.ffmpegFps > 0 ? d.fps / d.ffmpegFps : 0.0);
            }
            r.reset();
            rmdir(dir.c_str());
            GPU::Service::Shutdown();
            return 0;
        }
        if (r) {
            decodeAndUpload(dir, *r);
        }
    }

    double worst = 0;
    // Natural size for the reverse step: no sizer.
    VisualSourceService::Instance()->SetSizer(kVisualMovie, nullptr);
    const double step = reverseStep(dir + "/h264.mp4", worst);
    printf("reverse 720p h264: %.2f ms a step, worst step %.1f ms\n", step, worst);
    const double step1080 = reverseStep(h1080, worst);
    printf("reverse 1080p h264: %.2f ms a step, worst step %.1f ms\n", step1080, worst);
    VisualSourceService::Instance()->SetSizer(kVisualMovie,
                                              LMVisualSizer::Instance()->GetSizer(kVisualMovie));

    RegisterBuiltInEffects(*EffectLibrary::Instance());
    TransitionLibrary::Instance()->AddBuiltInTransitions();
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());

    const Mix mixed = runDecks(longH264, longMjpeg, 0.25f, 640, 480, seconds);
    const Mix hap = runDecks(hapA, hapB, 0.75f, 1280, 720, seconds);
    // The same with the texture blocks drawn whatever the renderer.
    GPU::SetCompressedTextures(GPU::kCompressedAlways);
    const Mix hapBlocks = runDecks(hapA, hapB, 0.75f, 1280, 720, seconds);
    GPU::SetCompressedTextures(GPU::kCompressedAuto);
    const Mix h264 = runDecks(longH264, h264B, 0.75f, 1280, 720, seconds);

    VisualSourceService::Instance()->SetSizer(kVisualMovie,
                                              LMVisualSizer::Instance()->GetSizer(kVisualMovie));
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(1280, 720));
    const long rss = projectMemory(short1080, 3.0);

    for (size_t i = 0; i < speedNames.size(); ++i) {
        const Speed& d = speeds[i];
        printf("decode %s fps=%.1f ffmpeg_fps=%.1f ratio=%.2f\n", speedNames[i].c_str(), d.fps,
               d.ffmpegFps, d.ffmpegFps > 0 ? d.fps / d.ffmpegFps : 0.0);
    }
    printf("movies fps=%.1f repeated=%.1f%% skipped=%.1f%%\n", hap.fps, hap.repeated, hap.skipped);
    printf("movies_s3tc fps=%.1f repeated=%.1f%% skipped=%.1f%%\n", hapBlocks.fps,
           hapBlocks.repeated, hapBlocks.skipped);
    printf("movies_h264 fps=%.1f repeated=%.1f%% skipped=%.1f%%\n", h264.fps, h264.repeated,
           h264.skipped);
    printf("movies_h264_mjpeg_reverse fps=%.1f repeated=%.1f%% skipped=%.1f%%\n", mixed.fps,
           mixed.repeated, mixed.skipped);
    printf("reverse_step ms=%.2f\n", step);
    printf("reverse_step_1080 ms=%.2f\n", step1080);
    printf("project_memory cells=144 playing=2 rss_mb=%ld\n", rss);

    for (const Codec& c : kCodecs) {
        unlink((dir + "/" + c.file).c_str());
    }
    for (const std::string& f : {longH264, longMjpeg, hapA, hapB, h264B, h1080, short1080}) {
        unlink(f.c_str());
    }
    rmdir(dir.c_str());
    GPU::Service::Shutdown();
    return 0;
}
