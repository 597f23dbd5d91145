// Camera latency (a plain program, not a test): a 640x480 virtual camera at
// 30 frames a second on deck A of the engine, output 640x480 off-screen. For
// each picture, the time from leaving the camera's decoder to the end of the
// first engine frame that uploaded and drew it.
// Last line: "camera latency_ms=N" (the mean).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
#include "gpu/Renderer.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Cell.h"
#include "model/VisualLibrary.h"
#include "sources/linux/LinuxCamera.h"
#include "transitions/TransitionLibrary.h"

namespace {

// The result is subtracted from camera capture times at the recording step, so those are read as
// microseconds of the same steady clock.
long long nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// On the engine thread after each frame: a capture time not seen before is
// a picture drawn for the first time.
class Latency : public I_EngineFrameListener {
public:
    explicit Latency(LinuxCamera& camera) : camera_(camera) {}
    // Runs once per engine frame; every frame is counted, but a latency is kept only for a picture
    // drawn for the first time.
    void OnEngineFrame(LMGraph&, GPU::Renderer&) override {
        const long long captured = camera_.GetShownCaptureTime();
        ++frames_;
        // Zero means no picture has been shown yet. A repeated time is the same picture drawn
        // again, which would only inflate the figure.
        if (captured == 0 || captured == last_) {
            return;
        }
        // last_ is updated even while not recording, so a picture first drawn during the warm-up
        // is never counted later. It is touched only on the engine thread, so it stays outside the
        // lock.
        last_ = captured;
        // The lock guards recording_ and ms_ against Record and Take on the main thread.
        std::lock_guard<std::mutex> hold(lock_);
        if (recording_) {
            // For example, captured at 1,000,000 µs and drawn at 1,045,500 µs gives 45.5 ms.
            ms_.push_back((nowMicros() - captured) / 1000.0);
        }
    }
    void OnEngineClosing(GPU::Renderer&) override {}
    void Record(bool on) {
        std::lock_guard<std::mutex> hold(lock_);
        recording_ = on;
    }
    std::vector<double> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        return ms_;
    }
    // This is atomic because the main thread reads it while the engine thread increments it.
    std::atomic<long> frames_{0};

private:
    LinuxCamera& camera_;
    long long last_ = 0;
    std::mutex lock_;
    bool recording_ = false;
    std::vector<double> ms_;
};

} // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        return 1;
    }
    // The run length in seconds comes from the first argument; a non-numeric argument makes atof
    // return 0.
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    LinuxSystem::Boot();
    TimeService::Instance();
    VelResourcesService::Boot();
    GPU::Service::Boot();
    LinuxDisplayProperties display(640, 480);
    if (!GPULevelService::Instance()->Initialize(display)) {
        fprintf(stderr, "camera_bench: no off-screen OpenGL\n");
        return 1;
    }
    GPUResourceService::Instance()->Initialize();
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(640, 480));
    VisualSourceService::Boot();
    RegisterBuiltInEffects(*EffectLibrary::Instance());
    TransitionLibrary::Instance()->AddBuiltInTransitions();
    FixedControlRoom room;
    room.SetVariable(ControlCodes::kMixAB, 0.0f);
    EngineControls::InstallControlRoom(&room);
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());

    // The variable must be set before LinuxCameraEnumerator::Boot lists the cameras. Its name,
    // Bench, is the one looked up in #camera:Bench below.
    setenv("LUMIVO_VIRTUAL_CAMERAS", "Bench|testsrc2=size=640x480:rate=30", 1);
    LinuxCameraEnumerator::Boot();
    auto* camera =
        dynamic_cast<LinuxCamera*>(VisualLibrary::Instance()->GetVisual(Path("#camera:Bench")));
    // The cast gives null if the visual found is not a LinuxCamera.
    if (!camera || !camera->IsAvailable()) {
        fprintf(stderr, "camera_bench: the virtual camera did not open\n");
        return 1;
    }
    Lumivo::Cell cell;
    cell.SetVisual(*camera);
    EngineAdapter* engine = EngineAdapter::Instance();
    engine->TriggerCell(0, cell);
    Latency latency(*camera);
    // The listener is attached before Start so that no frame goes unseen.
    engine->SetFrameListener(&latency);
    if (!engine->Start(display)) {
        fprintf(stderr, "camera_bench: the engine did not start\n");
        return 1;
    }
    // Frames and pictures from this warm-up second are left out: f0 is taken afterwards, and
    // recording starts only then.
    std::this_thread::sleep_for(std::chrono::seconds(1)); // first frames, shaders
    const long f0 = latency.frames_;
    latency.Record(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    latency.Record(false);
    const long frames = latency.frames_ - f0;
    // The engine is stopped before the listener is detached and read, so OnEngineFrame no longer
    // runs.
    engine->Stop();
    engine->SetFrameListener(nullptr);
    LinuxCameraEnumerator::Shutdown();
    EngineControls::InstallControlRoom(nullptr);

    std::vector<double> ms = latency.Take();
    if (ms.empty()) {
        fprintf(stderr, "camera_bench: no picture reached the engine\n");
        return 1;
    }
    // Sorting lets the median and percentile be read by index; with 300 values they are ms[150]
    // and ms[285].
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) {
        sum += v;
    }
    const double mean = sum / ms.size();
    // The captured count is 30 pictures a second times the run length, from the camera's
    // configured rate, not a count of pictures.
    printf("engine %.1f fps; %zu camera pictures shown of %.0f captured in %.0f s\n",
           frames / seconds, ms.size(), 30 * seconds, seconds);
    printf("capture to drawn: median %.1f ms, 95th percentile %.1f ms, worst %.1f ms\n",
           ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
    printf("camera latency_ms=%.1f\n", mean);
    GPU::Service::Shutdown();
    return 0;
}
