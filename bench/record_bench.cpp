// The cost of recording: the engine off-screen at 1280x720 on the demo
// scene of engine_bench (a still with an effect on each deck, luma keying,
// the Circular Mask at half, a master effect and the final effect), with
// its normal frame pacing, first without and then with a recording of its
// output in H.264 at 30 frames a second, in alternating blocks. Prints the
// engine's rate in each block, and last
//   record fps_off=F fps_on=G ratio=R dropped=D%
// F and G being the medians of the blocks, R = G / F, D the engine frames
// the recording lost (the encoder behind) out of those it took.
//
//   record_bench [--seconds S] [--blocks N] [--size WxH] [--codec h264|hapq|mjpeg]
//                [--preset NAME]   (libx264's; default the recorder's own)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>

#include "app/OffscreenBoot.h"
#include "display/Displayer.h"
#include "effects/EffectLibrary.h"
#include "engine/EngineAdapter.h"
#include "engine/FixedControlRoom.h"
#include "foundation/Path.h"
#include "generators/Generator.h"
#include "gpu/Renderer.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "model/Preferences.h"
#include "model/VisualLibrary.h"
#include "recorder/OutputRecorder.h"
#include "sources/VisualSource.h"
#include "transitions/TransitionLibrary.h"

namespace {

// Sorts its own copy and takes the upper middle for an even count: {10, 20, 30, 40} gives index 2,
// so 30. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

int run(int argc, char** argv) {
    double seconds = 8.0;
    int blocks = 3;
    int width = 1280, height = 720;
    RecordCodec codec = RecordCodec::kH264;
    // Starts from a default-constructed RecordSettings, so without --preset the recorder's own
    // preset is kept.
    std::string preset = RecordSettings().preset;
    // Each option takes the following argument and skips it with ++i. An option missing its value,
    // or an unknown one, prints the usage and exits with status 2.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--seconds" && v) {
            seconds = atof(v);
            ++i;
        } else if (a == "--blocks" && v) {
            // A count below one becomes one. A non-number goes through atoi as 0, so it also gives
            // one block.
            blocks = std::max(1, atoi(v));
            ++i;
        } else if (a == "--size" && v && sscanf(v, "%dx%d", &width, &height) == 2) {
            ++i;
        } else if (a == "--preset" && v) {
            preset = v;
            ++i;
        } else if (a == "--codec" && v) {
            // Any name other than hapq or mjpeg records H.264.
            codec = !strcmp(v, "hapq")    ? RecordCodec::kHapQ
                    : !strcmp(v, "mjpeg") ? RecordCodec::kMJPEG
                                          : RecordCodec::kH264;
            ++i;
        } else {
            fprintf(stderr, "usage: record_bench [--seconds S] [--blocks N] [--size WxH] "
                            "[--codec h264|hapq|mjpeg] [--preset NAME]\n");
            return 2;
        }
    }
    if (!BootOffscreen("record_bench", width, height)) {
        return 1;
    }
    // Read, change and write back, so the preferences not set here keep their current values.
    PreferenceParams prefs = Preferences::Instance()->GetParams();
    prefs.copyMaskOnA = true;
    prefs.disableBrightness = false;
    Preferences::Instance()->SetParams(prefs);
    // The room gives the engine fixed control values: the A/B mix at half, plus the effect mix and
    // parameters. It is removed again after the engine stops.
    FixedControlRoom room;
    room.SetVariable(ControlCodes::kMixAB, 0.5f);
    room.SetVariable(ControlCodes::kFXMix, 0.5f);
    room.SetVariable(ControlCodes::kFXF1, 0.55f);
    room.SetVariable(ControlCodes::kFXF2, 0.1f);
    EngineControls::InstallControlRoom(&room);
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());

    VisualSource* a = VisualSourceService::Instance()->GetSource(Path("bin:Content/stripes.png"));
    VisualSource* b = VisualSourceService::Instance()->GetSource(Path("bin:Content/plasma.png"));
    Effect* mirror = EffectLibrary::Instance()->FindByName("Mirror");
    Effect* tiling = EffectLibrary::Instance()->FindByName("Tiling");
    TransitionEffect* mask = TransitionLibrary::Instance()->FindByName("Circular Mask");
    Effect* master = EffectLibrary::Instance()->FindByName("RGB Cycle");
    // Without any one of these the scene would not match engine_bench's, so the run ends with
    // status 1.
    if (!a || !b || !mirror || !tiling || !mask || !master) {
        fprintf(stderr, "record_bench: the demo pictures (build the demo_content target), an "
                        "effect or the transition is missing\n");
        return 1;
    }
    Lumivo::Cell cellA, cellB;
    cellA.SetVisual(*a);
    cellA.SetEffect(*mirror);
    // Luma keying on deck A, centre 0 and width 0.3.
    cellA.GetParams().maskingMode = kMaskLuminance;
    cellA.GetParams().maskCenter = 0.0f;
    cellA.GetParams().maskWidth = 0.3f;
    cellB.SetVisual(*b);
    cellB.SetEffect(*tiling);
    EngineAdapter* engine = EngineAdapter::Instance();
    engine->SetTransition(*mask);
    engine->UpdateMasterFX(master);
    engine->TriggerCell(0, cellA);
    engine->TriggerCell(1, cellB);

    // Attached before the engine starts but idle. It runs only between Start and Stop in each
    // block.
    OutputRecorder recorder;
    engine->SetOutputRecorder(&recorder);
    LinuxDisplayProperties display(width, height);
    if (!engine->Start(display)) {
        fprintf(stderr, "record_bench: the engine did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // translations, uploads

    // mkdtemp overwrites the XXXXXX in place, so folder then holds the real path.
    char folder[] = "/tmp/record_bench.XXXXXX";
    if (!mkdtemp(folder)) {
        fprintf(stderr, "record_bench: no temporary folder\n");
        return 1;
    }
    // Divides the engine's frame count by the measured time, not by s, because the sleep can
    // overrun. For example, 480 frames over 8.0 s is 60 fps.
    auto rate = [&](double s) {
        const uint64_t f0 = engine->GetFrameCount();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return (engine->GetFrameCount() - f0) / elapsed;
    };
    std::vector<double> off, on, engineMs;
    int64_t dropped = 0, offered = 0;
    bool ok = true;
    // Each block measures without recording first, then with it, so slow drift affects both series
    // alike. A recorder that cannot start ends the loop and the run fails.
    for (int i = 0; i < blocks && ok; ++i) {
        off.push_back(rate(seconds));
        printf("block %d without recording: %.1f fps\n", i + 1, off.back());
        RecordSettings s;
        s.codec = codec;
        s.width = width;
        s.height = height;
        s.fps = 30;
        s.preset = preset;
        // For example take0.mp4 for H.264, or take0.mov for HAP Q and MJPEG.
        const std::string file = std::string(folder) + "/take" + std::to_string(i) +
                                 (codec == RecordCodec::kH264 ? ".mp4" : ".mov");
        std::string error;
        if (!recorder.Start(file, s, error)) {
            fprintf(stderr, "record_bench: cannot record: %s\n", error.c_str());
            ok = false;
            break;
        }
        on.push_back(rate(seconds));
        recorder.Stop();
        // The status is read only after this wait, so its counts cover the whole take.
        recorder.WaitFinished(120000);
        const RecorderStatus st = recorder.GetStatus();
        // Sums over all blocks, so the final percentage is weighted by frames: 6 of 600, then 0 of
        // 600, gives 0.5%.
        dropped += st.dropped;
        offered += st.offered;
        engineMs.push_back(st.engineMs);
        printf("block %d recording %s %dx%d at 30 fps: %.1f fps, %lld of %lld frames dropped, "
               "%lld frames, %.1f MB, engine thread %.2f ms a frame for the recording%s\n",
               i + 1, RecordCodecName(codec), width, height, on.back(), (long long)st.dropped,
               (long long)st.offered, (long long)st.frames, st.bytes / 1e6, st.engineMs,
               st.failed ? (" (" + st.message + ")").c_str() : "");
        fflush(stdout);
        // Only the numbers are kept. Removing each take leaves the folder empty for the rmdir
        // below.
        unlink(file.c_str());
    }
    // The engine stops before the recorder is detached, and both happen before the recorder and
    // the room go out of scope.
    engine->Stop();
    engine->SetOutputRecorder(nullptr);
    EngineControls::InstallControlRoom(nullptr);
    VisualLibrary::Instance()->SetBackgroundQuery(nullptr);
    ShutdownGeneratorLibrary();
    rmdir(folder);
    if (!ok) {
        return 1;
    }
    // For example, f = 60 and g = 54 give a ratio of 0.90. When f is 0 the ratio is printed as 0
    // instead of dividing by it.
    const double f = median(off), g = median(on);
    printf("engine thread: %.2f ms a frame for the recording (median of the blocks)\n",
           median(engineMs));
    printf("record fps_off=%.1f fps_on=%.1f ratio=%.2f dropped=%.1f%%\n", f, g, f > 0 ? g / f : 0,
           offered ? 100.0 * dropped / offered : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The console app object is set before the initializer so the toolkit has an application to
    // start. The initializer shuts the toolkit down when main returns.
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        fprintf(stderr, "record_bench: could not initialise the toolkit\n");
        return 1;
    }
    const int result = run(argc, argv);
    // Runs whatever run returned, including its early error exits.
    GPU::Service::Shutdown();
    return result;
}
