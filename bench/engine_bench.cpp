// The whole engine off-screen and uncapped on a fixed scene: a still image
// with an effect on each deck, luma keying on deck A, the crossfader at 0.5
// through a mask transition, the master effect at amount 0.5 and the final
// effect. Per size: frames per second, the time of each element, the time
// of one textured full-screen pass and the passes (scenes) a frame needs.
// Last lines, one per size: "mix WxH fps=F ratio=R budget=B", R being a
// frame's time over the time of as many plain full-screen passes as it draws
// scenes (1 would mean the engine costs nothing beyond its passes), B a
// frame's time over five plain passes: the scene needs five full-screen
// passes (an effect on each deck, the composite of both decks, the master
// effect, its amount with the final effect). Frames and plain passes are
// timed in alternating blocks and R, B and the frame rate are the medians of
// the blocks.
#include <GL/gl.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "display/Displayer.h"
#include "effects/EffectLibrary.h"
#include "engine/BlenderElement.h"
#include "engine/EngineAdapter.h"
#include "engine/FXElement.h"
#include "engine/FixedControlRoom.h"
#include "engine/LMGraph.h"
#include "engine/OutputElements.h"
#include "engine/SourceElement.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSizers.h"
#include "sources/VisualSource.h"
#include "transitions/TransitionLibrary.h"

namespace {

const int kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};
// The full-screen passes the scene needs.
const double kScenePasses = 5.0;
using Clock = std::chrono::steady_clock;

struct Figures {
    double frameMs = 0;
    double budget = 0, ratio = 0; // medians over the blocks of BM_EngineFrame
    double scenes = 0, draws = 0;
    double passMs = 0;      // BM_Pass
    double framePassMs = 0; // the same pass around the frames of BM_EngineFrame
    std::vector<std::pair<std::string, double>> elements; // ms per frame, graph order
    double elementsMs = 0;
};
std::map<std::pair<int, int>, Figures> figures;

FixedControlRoom* room = nullptr;
Lumivo::Cell cellA, cellB;

// Counts frames and the renderer's scenes and draws, on the engine thread.
class FrameCounter : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph&, GPU::Renderer& renderer) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++frames_;
        scenes_ = renderer.GetSceneCount();
        draws_ = renderer.GetDrawCount();
        cv_.notify_all();
        // Held: the engine thread waits here, between two frames.
        if (hold_) {
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !hold_; });
            held_ = false;
        }
    }
    // Stops the engine thread after its current frame; false after 60 s
    // without a frame. Release() lets it go on (before the engine stops).
    bool Hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        hold_ = true;
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        cv_.notify_all();
    }
    // Waits until `count` more frames ran; false after 60 s without.
    bool WaitFrames(unsigned long long count) {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned long long target = frames_ + count;
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_ >= target; });
    }
    void Read(unsigned long long& frames, unsigned long long& scenes, unsigned long long& draws) {
        std::lock_guard<std::mutex> lock(mutex_);
        frames = frames_;
        scenes = scenes_;
        draws = draws_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    unsigned long long frames_ = 0, scenes_ = 0, draws_ = 0;
    bool hold_ = false, held_ = false;
};

// Times each element's own work: the GPU is drained before and after it,
// since llvmpipe draws when it is flushed, not when asked.
class ElementTimes : public I_ElementProfiler {
public:
    void ElementBegin(GraphElement&) override {
        glFinish();
        start_ = Clock::now();
    }
    void ElementEnd(GraphElement& e) override {
        glFinish();
        ms_[&e] += std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    }
    std::map<GraphElement*, double> ms_;

private:
    Clock::time_point start_;
};

bool boot() {
    LinuxSystem::Boot();
    TimeService::Instance();
    Path::SetAlias("bitmap", "res:bitmaps");
    VelResourcesService::Boot();
    GPU::Service::Boot();
    LinuxDisplayProperties rating(64, 48);
    if (!GPULevelService::Instance()->Initialize(rating)) {
        fprintf(stderr, "engine_bench: no off-screen OpenGL\n");
        return false;
    }
    GPUResourceService::Instance()->Initialize();
    PreferenceParams prefs = Preferences::Instance()->GetParams();
    prefs.copyMaskOnA = true;        // deck A is keyed over the background
    prefs.disableBrightness = false; // the final effect runs
    Preferences::Instance()->SetParams(prefs);
    VisualSourceService::Boot();
    VisualSourceService::Instance()->SetSizer(kVisualStill,
                                              LMVisualSizer::Instance()->GetSizer(kVisualStill));
    RegisterBuiltInEffects(*EffectLibrary::Instance());
    TransitionLibrary::Instance()->AddBuiltInTransitions();
    room = new FixedControlRoom;
    room->SetVariable(ControlCodes::kMixAB, 0.5f);
    room->SetVariable(ControlCodes::kFXMix, 0.5f);
    room->SetVariable(ControlCodes::kFXF1, 0.55f); // brightness
    room->SetVariable(ControlCodes::kFXF2, 0.1f);  // contrast
    EngineControls::InstallControlRoom(room);
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());

    VisualSource* a = VisualSourceService::Instance()->GetSource(Path("bin:Content/stripes.png"));
    VisualSource* b = VisualSourceService::Instance()->GetSource(Path("bin:Content/plasma.png"));
    Effect* mirror = EffectLibrary::Instance()->FindByName("Mirror");
    Effect* tiling = EffectLibrary::Instance()->FindByName("Tiling");
    TransitionEffect* mask = TransitionLibrary::Instance()->FindByName("Circular Mask");
    Effect* master = EffectLibrary::Instance()->FindByName("RGB Cycle");
    if (!a || !b || !mirror || !tiling || !mask || !master) {
        fprintf(stderr, "engine_bench: the demo pictures (build the demo_content target), "
                        "an effect or the transition is missing\n");
        return false;
    }
    cellA.SetVisual(*a);
    cellA.SetEffect(*mirror);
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
    engine->SetUncapped(true);
    return true;
}

// Starts the engine at a size; stopping it keeps its cells and effects for
// the next start.
bool startEngine(LinuxDisplayProperties& display, FrameCounter& counter) {
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(
        GPU::Vector2DI(display.width, display.height));
    EngineAdapter* engine = EngineAdapter::Instance();
    engine->SetFrameListener(&counter);
    if (!engine->Start(display)) {
        return false;
    }
    return counter.WaitFrames(5); // first uploads, shader translations
}

void stopEngine() {
    EngineAdapter::Instance()->Stop();
    EngineAdapter::Instance()->SetFrameListener(nullptr);
}

// One textured full-screen pass through the GPU layer, as gpu_bench draws it.
class PlainPass {
public:
    PlainPass(int w, int h) : props_(w, h) {
        renderer_.reset(GPU::Service::Get()->CreateRenderer(props_, GPU::Vector2DI(w, h),
                                                            GPU::RendererParameters()));
        if (!renderer_) {
            return;
        }
        bitmap_.reset(VelBitmap::CreateBitmap(w, h, kVelBitmap32));
        texture_.reset(GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap_));
        surface_.reset(new GPUSurface(
            *renderer_, 1,
            GPU::MeshArraysConfiguration(true, false, std::vector<GPU::TexelCoordType>{2}),
            GPU::Vector2DF(1, 1)));
        surface_->SetTexture(0, *texture_);
    }
    ~PlainPass() {
        // Before the renderer they were made on.
        surface_.reset();
        texture_.reset();
    }
    bool IsValid() const { return surface_ != nullptr; }
    void Draw() {
        renderer_->BeginScene();
        surface_->Display();
        renderer_->EndScene();
        renderer_->Present();
        glFinish();
    }

private:
    LinuxDisplayProperties props_;
    std::unique_ptr<GPU::Renderer> renderer_;
    std::unique_ptr<VelBitmap> bitmap_;
    std::unique_ptr<GPU::BitmapTexture2D> texture_;
    std::unique_ptr<GPUSurface> surface_;
};

// The plain pass repeated for about `seconds`: milliseconds a pass.
double PlainPassMs(PlainPass& pass, double seconds) {
    const auto t0 = Clock::now();
    long n = 0;
    double elapsed = 0.0;
    do {
        pass.Draw();
        ++n;
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    } while (elapsed < seconds * 1000.0 || n < 3);
    return elapsed / (double)n;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The frames and the plain pass they are compared with, interleaved in
// blocks: the engine thread is held between two frames while the pass is
// timed, then runs for a while. The figures are the medians of the blocks,
// so that a moment of load on the machine moves one block, not the result.
const int kBlocks = 11;
const double kPassSeconds = 0.2, kFrameSeconds = 0.4;

void BM_EngineFrame(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    PlainPass pass(w, h);
    if (!pass.IsValid()) {
        state.SkipWithError("no renderer for the plain pass");
        return;
    }
    LinuxDisplayProperties display(w, h);
    FrameCounter counter;
    if (!startEngine(display, counter)) {
        state.SkipWithError("the engine did not start");
        stopEngine();
        return;
    }
    std::vector<double> frameMs, passMs, ratios;
    unsigned long long frames = 0, scenes = 0, draws = 0;
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            if (!counter.Hold()) {
                state.SkipWithError("no frame");
                break;
            }
            const double passBlock = PlainPassMs(pass, kPassSeconds);
            unsigned long long f0, s0, d0, f1, s1, d1;
            counter.Read(f0, s0, d0);
            counter.Release();
            const auto t0 = Clock::now();
            double elapsed = 0.0;
            bool ran = true;
            do {
                ran = counter.WaitFrames(1);
                elapsed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            } while (ran && elapsed < kFrameSeconds * 1000.0);
            counter.Read(f1, s1, d1);
            if (!ran || f1 <= f0) {
                state.SkipWithError("no frame");
                break;
            }
            const double frame = elapsed / (double)(f1 - f0);
            frameMs.push_back(frame);
            passMs.push_back(passBlock);
            ratios.push_back(frame / passBlock);
            frames += f1 - f0;
            scenes += s1 - s0;
            draws += d1 - d0;
        }
    }
    counter.Release();
    stopEngine();
    if (frames == 0) {
        return;
    }
    Figures& fig = figures[{w, h}];
    fig.framePassMs = Median(passMs);
    fig.frameMs = Median(frameMs);
    fig.scenes = (double)scenes / (double)frames;
    fig.draws = (double)draws / (double)frames;
    fig.budget = Median(ratios) / kScenePasses;
    fig.ratio = fig.scenes > 0 ? Median(ratios) / fig.scenes : 0.0;
    state.counters["fps"] = 1000.0 / fig.frameMs;
    state.counters["scenes"] = fig.scenes;
    state.counters["draws"] = fig.draws;
    state.counters["budget"] = fig.budget;
}

void BM_EngineElements(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    LinuxDisplayProperties display(w, h);
    FrameCounter counter;
    ElementTimes times;
    // Set while the engine thread does not run: it reads it every frame.
    GraphElement::SetProfiler(&times);
    const bool started = startEngine(display, counter);
    times.ms_.clear();
    unsigned long long f0 = 0, f1 = 0, s, d;
    counter.Read(f0, s, d);
    for (auto _ : state) {
        if (!started || !counter.WaitFrames(1)) {
            state.SkipWithError("no frame");
            break;
        }
    }
    stopEngine();
    GraphElement::SetProfiler(nullptr);
    counter.Read(f1, s, d);
    const double frames = (double)(f1 - f0);
    if (frames <= 0) {
        return;
    }
    LMGraph* g = LMGraph::Instance();
    const std::pair<GraphElement*, const char*> names[] = {
        {g->GetSource(0), "source A"},
        {g->GetEffect(0), "effect A"},
        {g->GetBlender(0), "blender A (keying)"},
        {g->GetSource(1), "source B"},
        {g->GetEffect(1), "effect B"},
        {g->GetBlender(1), "blender B (transition)"},
        {g->GetMasterEffect(), "master effect"},
        {g->GetFinalEffect(), "final effect"},
        {g->GetSwitcher(), "switcher"},
    };
    Figures& fig = figures[{w, h}];
    fig.elements.clear();
    fig.elementsMs = 0;
    for (const auto& n : names) {
        double ms = times.ms_[n.first] / frames;
        fig.elements.emplace_back(n.second, ms);
        fig.elementsMs += ms;
        state.counters[n.second] = ms;
    }
}

// The plain pass alone.
void BM_Pass(benchmark::State& state) {
    const int w = (int)state.range(0), h = (int)state.range(1);
    PlainPass pass(w, h);
    if (!pass.IsValid()) {
        state.SkipWithError("no renderer");
        return;
    }
    const auto t0 = Clock::now();
    long n = 0;
    for (auto _ : state) {
        pass.Draw();
        ++n;
    }
    figures[{w, h}].passMs =
        std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / (double)n;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const auto& s : kSizes) {
        b->Args({s[0], s[1]});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Pass)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_EngineFrame)->Apply(sizes)->Iterations(1);
BENCHMARK(BM_EngineElements)->Apply(sizes)->Iterations(30);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk() || !boot()) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& s : kSizes) {
        auto it = figures.find({s[0], s[1]});
        if (it == figures.end() || it->second.frameMs <= 0) {
            continue;
        }
        const Figures& f = it->second;
        printf("\n%dx%d: %.1f fps (%.2f ms a frame), %.1f scenes and %.1f draws a frame, "
               "one full-screen pass %.2f ms (%.2f ms between the frames)\n",
               s[0], s[1], 1000.0 / f.frameMs, f.frameMs, f.scenes, f.draws, f.passMs,
               f.framePassMs);
        for (const auto& e : f.elements) {
            printf("  %-24s %7.2f ms\n", e.first.c_str(), e.second);
        }
        if (!f.elements.empty()) {
            printf("  %-24s %7.2f ms (timed alone, the GPU drained around each)\n",
                   "elements together", f.elementsMs);
        }
    }
    for (const auto& s : kSizes) {
        auto it = figures.find({s[0], s[1]});
        if (it == figures.end() || it->second.frameMs <= 0) {
            continue;
        }
        const Figures& f = it->second;
        printf("mix %dx%d fps=%.1f ratio=%.2f budget=%.2f\n", s[0], s[1], 1000.0 / f.frameMs,
               f.ratio, f.budget);
    }
    EngineControls::InstallControlRoom(nullptr);
    GPU::Service::Shutdown();
    return 0;
}
