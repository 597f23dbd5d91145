/*
 * Runs the mixing engine on a thread of its own and serves the window thread's requests to it.
 * Start launches the thread and waits, under startMutex_ and a time limit, for Execute's answer.
 * Execute builds the renderer, displayer, libraries and graph, replays the window's state, may
 * prime effects, runs runFrame until asked to end, then tears it all down in shutdownEngine.
 * Window-thread calls never touch the graph directly: they post events, and they keep the active
 * cells, master effect, transition and background so that restoreState can post them again on the
 * next start. Movie positions and seek requests cross threads under positionMutex_.
 */
#include "engine/EngineAdapter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "display/Displayer.h"
#include "effects/Effect.h"
#include "effects/EffectLibrary.h"
#include "engine/ControlAccess.h"
#include "engine/LMGraph.h"
#include "engine/RenderGraph.h"
#include "engine/SourceElement.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "foundation/Variable.h"
#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "sources/MovieControl.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"
#include "transitions/CompositePass.h"
#include "transitions/TransitionLibrary.h"
#include "transitions/TransparencyTransitionEffect.h"

namespace {

// The displayer's answer when the output surface is gone.
constexpr int kSurfaceLost = -110;

// The pointer cut to an unsigned int, for the %x of the trace lines.
unsigned int traceId(const void* p) {
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p));
}

// 0 when there is no control room or no variable with this code.
float controlValue(int code) {
    Variable* v = EngineControls::FindVariable(code);
    return v ? v->GetFloat() : 0.0f;
}

} // namespace

// The deck A transition is owned by the adapter. Deck B's comes from the library if it exists yet;
// Start tries again if it did not.
EngineAdapter::EngineAdapter()
    : transitionA_(new TransparencyTransitionEffect("Transparency", kCurveLinear)) {
    if (TransitionLibrary::Exists()) {
        transition_ = TransitionLibrary::Instance()->GetFirst();
    }
}

// Stop waits for the engine thread to end, so the thread never runs on past the members it uses.
EngineAdapter::~EngineAdapter() {
    Stop();
}

// ---- window thread ----

bool EngineAdapter::Start(GPU::DisplayProperties& properties) {
    // A second Start while running starts nothing; it only reports whether a renderer exists.
    if (running_) {
        return renderer_ != nullptr;
    }
    // The library may have been filled after the adapter was made.
    if (!transition_ && TransitionLibrary::Exists()) {
        transition_ = TransitionLibrary::Instance()->GetFirst();
    }
    graph_ = LMGraph::Instance();
    running_ = true;
    properties_ = &properties;
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        // Cleared before the thread exists, so the wait below cannot read a previous run's answer.
        started_ = false;
        startAnswered_ = false;
    }
    frames_ = 0;
    fps_.Reset();
    {
        std::lock_guard<std::mutex> lock(positionMutex_);
        position_[0] = position_[1] = 0.0f;
        // A seek below 0 means that no seek is requested.
        seek_[0] = seek_[1] = -1.0f;
    }
    if (!SysThread::Start()) {
        Trace::UserLog("ERROR: Could not start the engine thread");
        running_ = false;
        return false;
    }
    bool started = false;
    {
        std::unique_lock<std::mutex> lock(startMutex_);
        // The predicate also covers an answer given before the wait began, and spurious wakeups.
        startCondition_.wait_for(lock, std::chrono::milliseconds(startTimeoutMs_),
                                 [this] { return startAnswered_; });
        started = started_;
        if (!startAnswered_) {
            // Unlocked before Stop, which waits for the thread; the thread's answerStart needs
            // this lock, so holding it would deadlock.
            lock.unlock();
            // Still initialising after the time limit: a thread left running
            // would draw on with nobody to stop it, and the next Start would
            // find the engine "running" with no renderer. It is ended here;
            // it stops as soon as its initialisation returns.
            Trace::UserLog("ERROR: The engine did not start within %d ms; stopping it",
                           startTimeoutMs_);
            Stop();
            return false;
        }
    }
    if (!started) {
        // The thread gave up (no renderer or displayer) and is ending: once
        // it has, the engine can be started again.
        while (!IsFinished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        running_ = false;
        return false;
    }
    return renderer_ != nullptr;
}

void EngineAdapter::Stop() {
    if (!running_) {
        return;
    }
    // The idle handler keeps the window thread's own work going while it waits for the engine
    // thread.
    RequestTermination();
    Trace::Dump("Asking thread %x to quit", traceId(this));
    while (!IsFinished()) {
        if (idleHandler_) {
            idleHandler_->DoIdle();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running_ = false;
}

// Only while stopped. The cells and background are forgotten, so the next start's restoreState
// replays nothing.
void EngineAdapter::Reset() {
    if (running_) {
        return;
    }
    LMGraph::Reset();
    graph_ = nullptr;
    activeCell_[0] = activeCell_[1] = nullptr;
    background_ = nullptr;
}

// Returns true only when this cell is already on the deck and shows a live visual. The same
// non-live cell is retriggered; a new cell gets a full update and is recorded. Both of those cases
// return false.
bool EngineAdapter::TriggerCell(DeckSelect deck, Lumivo::Cell& cell) {
    if (deck != 0 && deck != 1) {
        return false;
    }
    if (activeCell_[deck] == &cell) {
        VisualSource* visual = cell.GetVisual();
        if (visual && visual->GetType() == kVisualLive) {
            return true;
        }
        LMGraph::Instance()->PostEvent(*new ReTriggerCellEvent(deck));
        return false;
    }
    auto* e = new UpdateCellEvent(deck, cell);
    e->SetUpdates(true, true, true);
    e->SetChangeMask(kChangeAll);
    LMGraph::Instance()->PostEvent(*e);
    activeCell_[deck] = &cell;
    return false;
}

// Posts one event for each deck the cell is active on, so a cell on both decks yields two.
void EngineAdapter::UpdateCell(Lumivo::Cell& cell, bool visual, bool effect, bool parameters,
                               int changeMask) {
    for (DeckSelect deck = 0; deck < 2; ++deck) {
        if (activeCell_[deck] == &cell) {
            auto* e = new UpdateCellEvent(deck, cell);
            e->SetUpdates(visual, effect, parameters);
            e->SetChangeMask(changeMask);
            LMGraph::Instance()->PostEvent(*e);
        }
    }
}

void EngineAdapter::UpdateCellParams(Lumivo::Cell& cell, int changeMask) {
    UpdateCell(cell, false, false, true, changeMask);
}

void EngineAdapter::StopDeck(DeckSelect deck) {
    if (deck != 0 && deck != 1) {
        return;
    }
    LMGraph::Instance()->PostEvent(*new StopDeckEvent(deck));
    activeCell_[deck] = nullptr;
}

// The effect's parameter defaults go with it, 0 for a null effect. masterFX_ is kept for
// restoreState, which posts the control values instead.
void EngineAdapter::UpdateMasterFX(Effect* effect) {
    const float p1 = effect ? effect->GetPameterDefault(0) : 0.0f;
    const float p2 = effect ? effect->GetPameterDefault(1) : 0.0f;
    LMGraph::Instance()->PostEvent(*new UpdateMasterFXEvent(effect, p1, p2));
    masterFX_ = effect;
}

void EngineAdapter::SetTransition(TransitionEffect& transition) {
    transition_ = &transition;
    // Index 1 is blender B; the deck A transition is posted with 0 in restoreState.
    LMGraph::Instance()->PostEvent(*new UpdateTransitionEvent(transition, 1));
}

// While stopped, nothing is posted; restoreState posts the stored background at the next start.
void EngineAdapter::UpdateBackground(VisualSource* visual) {
    if (running_) {
        LMGraph::Instance()->PostEvent(*new UpdateBackgroundEvent(visual));
    }
    background_ = visual;
}

Lumivo::Cell* EngineAdapter::GetActiveCell(DeckSelect deck) const {
    return deck == 0 || deck == 1 ? activeCell_[deck] : nullptr;
}

float EngineAdapter::GetMoviePosition(DeckSelect deck) {
    if (deck != 0 && deck != 1) {
        return 0.0f;
    }
    std::lock_guard<std::mutex> lock(positionMutex_);
    return position_[deck];
}

void EngineAdapter::SeekMovie(DeckSelect deck, float position) {
    if (deck != 0 && deck != 1) {
        return;
    }
    std::lock_guard<std::mutex> lock(positionMutex_);
    // Clamped to 0..1, so 1.3 seeks to the end. runFrame applies it at the next frame and clears
    // it.
    seek_[deck] = std::min(1.0f, std::max(0.0f, position));
    // Shown at once, so the bar does not jump back before the next frame.
    position_[deck] = seek_[deck];
}

void EngineAdapter::GetTiming(float& graphRate, float& frameRate) {
    graphRate = LMGraph::Exists() ? LMGraph::Instance()->GetFPS() : 0.0f;
    frameRate = fps_.GetAverageValue();
}

double EngineAdapter::MonotonicNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// With a minimum frame of M ms, 7.6 ms elapsed truncates to 7 and sleeps M - 7; M or more sleeps
// 0. The clamps keep the cast to uint32_t in range.
int EngineAdapter::FrameSleepMs(double elapsedMs) {
    if (!(elapsedMs > 0.0)) {
        elapsedMs = 0.0; // also NaN
    }
    if (elapsedMs > 4294967295.0) {
        elapsedMs = 4294967295.0;
    }
    const auto elapsed = static_cast<uint32_t>(elapsedMs);
    return elapsed <= kMinimumFrameMs - 1 ? kMinimumFrameMs - static_cast<int>(elapsed) : 0;
}

// ---- engine thread ----

void EngineAdapter::answerStart(bool started) {
    {
        // Both fields are set under the lock, so Start's predicate sees them together; the notify
        // comes after release.
        std::lock_guard<std::mutex> lock(startMutex_);
        started_ = started;
        startAnswered_ = true;
    }
    startCondition_.notify_all();
}

// Observers receive the event on the engine thread.
void EngineAdapter::notify(EngineAdapterEventType type) {
    EngineAdapterEvent event(type);
    SetChanged();
    NotifyObservers(&event);
}

bool EngineAdapter::Execute() {
    // Every GPU object is made here, on the engine thread, and released on it in shutdownEngine.
    if (!initEngine()) {
        // Start gives up at once instead of waiting out its time limit.
        answerStart(false);
        return false;
    }
    answerStart(true);
    if (primeEffects_) {
        primeEffects();
        // What the priming's compiles took and let go.
        if (Memory* memory = Memory::instance_) {
            memory->ReleaseFree();
        }
    }
    // Each frame checks for termination, set by Stop, by Start's time limit or by a lost surface.
    while (!shouldTerminate()) {
        runFrame();
    }
    shutdownEngine();
    return true;
}

// On either failure everything made so far is deleted, so no half-built engine is left for
// shutdown.
bool EngineAdapter::initEngine() {
    GPU::Service* service = GPU::Service::Get();
    const GPU::DisplayProperties& props = *properties_;
    GPU::RendererParameters params;
    renderer_ =
        service ? service->CreateRenderer(props, GPU::Vector2DI(props.width, props.height), params)
                : nullptr;
    if (!renderer_ || renderer_->IsInvalid()) {
        delete renderer_;
        renderer_ = nullptr;
        Trace::UserLog("ERROR: Could not create renderer");
        return false;
    }
    displayer_ = DisplayerService::Instance()->CreateDisplayer(*renderer_);
    if (!displayer_ || displayer_->IsInvalid()) {
        delete displayer_;
        displayer_ = nullptr;
        delete renderer_;
        renderer_ = nullptr;
        Trace::UserLog("ERROR: Could not create displayer");
        return false;
    }
    // Nothing is shown until the first frame.
    displayer_->Update(nullptr, nullptr, nullptr);

    // Shared resources come before the libraries' and the graph's init, and the target pool before
    // the graph.
    GPUResourceService::Instance()->CreateResources(*renderer_);
    GraphInitParams init;
    init.renderer = renderer_;
    EffectLibrary::Instance()->OnGraphInit(init);
    TransitionLibrary::Instance()->OnGraphInit(init);
    if (generators_) {
        generators_->OnGraphInit(init);
    }
    RenderTargetPool::Instance()->Init(*renderer_, GPU::Vector2DI(props.width, props.height));
    graph_ = LMGraph::Instance();
    graph_->Init(init);
    graph_->Start();
    // Runs while Start still waits for the answer given after initEngine returns.
    restoreState();
    return true;
}

// Each clean effect is run once per picture kind, with parameters 0.5. primed_ counts only the
// runs over the engine-size target, so one per effect. A failing or throwing effect is skipped,
// and termination is checked at each step so that Stop is not held up.
void EngineAdapter::primeEffects() {
    primed_ = 0;
    GPUResourceService* resources = GPUResourceService::Instance();
    GPU::RenderTarget2D* target = resources->GetSharedTexture1();
    GPU::RenderTarget2D* shared = resources->GetSharedTexture2();
    if (!target || !shared) {
        return;
    }
    // The kinds of picture an effect or a blender reads in a show: a target
    // of the engine's size (what effects and blenders hand on; the frames
    // sources upload share its code) and a picture of a power-of-two size (a
    // still, a generator's target), for which a software renderer makes code
    // of its own: priming it costs 100 ms with Mesa's shader cache warm,
    // 3 s on the first start, against a stall at each effect's first use.
    struct Upload {
        std::unique_ptr<VelBitmap> bitmap;
        std::unique_ptr<GPU::BitmapTexture2D> texture;
    };
    auto upload = [&](int width, int height) {
        Upload u;
        u.bitmap.reset(VelBitmap::CreateBitmap(width, height, kVelBitmap32));
        if (u.bitmap) {
            // Row bytes times height, so any row padding is cleared as well.
            memset(u.bitmap->GetDataPtr(), 0, (size_t)u.bitmap->GetRowBytes() * height);
            u.texture.reset(GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *u.bitmap,
                                                                   GPU::kColorFormatRGB));
            // An invalid texture is dropped, so the still kind is left out below.
            if (u.texture && u.texture->IsInvalid()) {
                u.texture.reset();
            }
        }
        return u;
    };
    Upload still = upload(256, 256);
    const GPU::Vector2DI size = shared->GetSize();
    // The engine-size upload is used only to prime the displayer.
    Upload frame = upload(size.x, size.y);
    struct Kind {
        const char* name;
        GPU::Texture2D* texture;
    };
    std::vector<Kind> kinds = {{"target", shared}};
    if (still.texture) {
        kinds.push_back({"still", still.texture.get()});
    }
    const double start = MonotonicNow();
    int count = 0;
    std::string times;
    for (const Kind& kind : kinds) {
        const double kindStart = MonotonicNow();
        IteratorPtr<Effect> it(EffectLibrary::Instance()->GetEffectIterator());
        for (it->Begin(); !it->IsDone() && !shouldTerminate(); it->Next()) {
            Effect* effect = it->CurrentItem();
            if (effect->IsDirty()) {
                continue;
            }
            try {
                std::unique_ptr<Processor> processor(effect->CreateProcessor());
                double t = 0.0;
                // Effects whose processor cannot be made or started are skipped, uncounted.
                if (!processor || !processor->DoStart(t)) {
                    continue;
                }
                float parameters[2] = {0.5f, 0.5f};
                processor->DoBeforeFrame(t);
                processor->DoProcessFrame(target, kind.texture, 2, parameters);
                processor->DoAfterFrame();
                processor->DoStop();
                if (kind.texture == shared) {
                    ++count;
                }
            } catch (...) {
                Trace::Dump("Exception priming effect %s", effect->GetName());
            }
        }
        // Builds the times text, such as "target 40 ms, still 12 ms".
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%s%s %.0f ms", times.empty() ? "" : ", ", kind.name,
                 (MonotonicNow() - kindStart) * 1000.0);
        times += buffer;
    }
    primed_ = count;
    // The blenders' one-pass composites of a plain cell, in each copy mode,
    // over nothing or a picture, the picture on top of each kind.
    GPU::Texture2D* const black = resources->GetBlackTexture();
    GPU::Texture2D* const none = nullptr;
    int composites = 0;
    if (black) {
        kinds.push_back({"black", black});
    }
    const double compositeStart = MonotonicNow();
    // Each copy mode times each top kind (target, still, black when present) times three pictures
    // underneath. With three kinds that is nine draws per mode; composites adds what each Draw
    // returns.
    for (int mode = 0; mode < kCopyModeCount && black && !shouldTerminate(); ++mode) {
        for (const Kind& top : kinds) {
            for (GPU::Texture2D* under : {none, static_cast<GPU::Texture2D*>(shared), black}) {
                CompositeStage stage;
                stage.top = top.texture;
                stage.copyMode = static_cast<BlenderCopyMode>(mode);
                stage.factorA = stage.factorB = 0.5f;
                composites += CompositePass::Draw(*renderer_, *target, under, &stage, 1);
            }
        }
    }
    // The windows (output, previews, decks; a context each) draw what the
    // mix and the decks show: a black picture of each kind through them, then
    // nothing, as at the start.
    const double displayStart = MonotonicNow();
    GPU::Texture2D* const pictures[] = {frame.texture.get(), still.texture.get(), black};
    // A null picture (a failed upload or no black texture) is skipped.
    for (GPU::Texture2D* picture : pictures) {
        if (picture && !shouldTerminate()) {
            displayer_->Update(picture, picture, picture);
        }
    }
    displayer_->Update(nullptr, nullptr, nullptr);
    const double now = MonotonicNow();
    Trace::UserLog("Effects primed: %d (%s), and %d composites (%.0f ms), the windows (%.0f ms), "
                   "in %.0f ms",
                   count, times.c_str(), composites, (displayStart - compositeStart) * 1000.0,
                   (now - displayStart) * 1000.0, (now - start) * 1000.0);
}

// The final effect comes from the preferences, else "Contrast"; it may still be null and is posted
// as it is.
void EngineAdapter::restoreState() {
    // Start is waiting: reading the window thread's picture is safe here.
    Effect* finalFX =
        EffectLibrary::Instance()->FindByName(Preferences::Instance()->GetFinalFX().c_str());
    if (!finalFX) {
        finalFX = EffectLibrary::Instance()->FindByName("Contrast");
    }
    for (DeckSelect deck = 0; deck < 2; ++deck) {
        if (activeCell_[deck]) {
            auto* e = new UpdateCellEvent(deck, *activeCell_[deck]);
            e->SetChangeMask(kChangeAll);
            graph_->PostEvent(*e);
        }
    }
    if (masterFX_) {
        graph_->PostEvent(*new UpdateMasterFXEvent(masterFX_, controlValue(ControlCodes::kFXM1),
                                                   controlValue(ControlCodes::kFXM2)));
    }
    graph_->PostEvent(*new UpdateFinalFxEvent(finalFX));
    // Whether the init succeeded is kept, so shutdownEngine closes the transition only if it was
    // opened.
    transitionAInit_ = transitionA_->OnInit(*renderer_);
    graph_->PostEvent(*new UpdateTransitionEvent(*transitionA_, 0));
    if (transition_) {
        graph_->PostEvent(*new UpdateTransitionEvent(*transition_, 1));
    }
    if (background_) {
        graph_->PostEvent(*new UpdateBackgroundEvent(background_));
    }
}

// The whole frame is guarded, so one exception loses a frame but does not end the loop.
void EngineAdapter::runFrame() {
    try {
        fps_.TickStart();
        const double t0 = TimeService::Instance()->GetTime();
        const double previous = frameStart_;
        frameStart_ = MonotonicNow();
        // The first frame is not compared, since frameStart_ then holds a previous run's or the
        // initial value. The phases logged are those of the frame before.
        if (frames_ > 0 && (frameStart_ - previous) * 1000.0 > kLateFrameMs) {
            ++late_;
            const FramePhases& p = phases_;
            const SlowestElement& slowest = graph_->GetSlowest();
            // The time of day, to match a late frame with what happened in
            // the show.
            char clock[16] = "";
            const time_t now = time(nullptr);
            struct tm local;
            // If localtime_r fails, the clock stays empty in the log line.
            if (localtime_r(&now, &local)) {
                strftime(clock, sizeof clock, "%H:%M:%S", &local);
            }
            Trace::UserLog("Late frame at %s: %.0f ms after the one before (events %.1f ms, graph "
                           "%.1f ms, display %.1f ms, listeners %.1f ms, sleep %.1f ms, between "
                           "frames %.1f ms; slowest: %s, %s, %.1f ms)",
                           clock, (frameStart_ - previous) * 1000.0, p.events * 1000.0,
                           p.graph * 1000.0, p.display * 1000.0, p.listeners * 1000.0,
                           p.sleep * 1000.0, (frameStart_ - p.end) * 1000.0,
                           slowest.element.empty() ? "-" : slowest.element.c_str(), slowest.step,
                           slowest.seconds * 1000.0);
        }
        // Effects read again or added since the last frame, before the
        // events that may hand them to elements.
        EffectLibrary::Instance()->RefreshRequested(*renderer_);
        {
            std::lock_guard<std::mutex> lock(positionMutex_);
            for (DeckSelect deck = 0; deck < 2; ++deck) {
                // Seek requests are applied under the same lock SeekMovie writes them under, then
                // cleared. A movie without a duration drops the request.
                if (seek_[deck] < 0.0f) {
                    continue;
                }
                VisualSource* visual = graph_->GetSource(deck)->GetSource();
                const int type = visual ? visual->GetType() : -1;
                auto* movie = type == kVisualMovie || type == kVisualFlash
                                  ? dynamic_cast<I_MovieControl*>(visual)
                                  : nullptr;
                if (movie && movie->GetDuration() > 0.0) {
                    movie->SetPosition(seek_[deck] * movie->GetDuration());
                }
                seek_[deck] = -1.0f;
            }
        }
        graph_->ProcessFrame();
        const double graphDone = MonotonicNow();
        phases_.events = graph_->GetLastEventSeconds();
        // Event handling is timed apart, so the graph phase excludes it.
        phases_.graph = graphDone - frameStart_ - phases_.events;
        {
            std::lock_guard<std::mutex> lock(positionMutex_);
            for (DeckSelect deck = 0; deck < 2; ++deck) {
                // Decks with no movie, or a zero duration, report 0.
                position_[deck] = 0.0f;
                // The source element's visual, not the window's cell: the
                // engine thread never reads the project.
                VisualSource* visual = graph_->GetSource(deck)->GetSource();
                if (!visual) {
                    continue;
                }
                const int type = visual->GetType();
                auto* movie = type == kVisualMovie || type == kVisualFlash
                                  ? dynamic_cast<I_MovieControl*>(visual)
                                  : nullptr;
                if (movie && movie->GetDuration() > 0.0) {
                    // For example, 30 s into a 120 s movie gives 0.25.
                    position_[deck] = (float)(movie->GetPosition() / movie->GetDuration());
                }
            }
        }
        // A deck's picture is asked for only where it is shown: the
        // effect of a deck may be drawn only then.
        GPU::Texture2D* decks[2];
        for (DeckSelect deck = 0; deck < 2; ++deck) {
            decks[deck] = displayer_->ShowsDeck(deck) ? graph_->GetPreview(deck) : nullptr;
        }
        // The frame is still finished; the loop ends at its next check, and observers learn why.
        if (displayer_->Update(graph_->GetOutput(), decks[0], decks[1]) == kSurfaceLost) {
            RequestTermination();
            notify(kSurfaceLostEvent);
        }
        const double displayDone = MonotonicNow();
        phases_.display = displayDone - graphDone;
        if (frameListener_) {
            frameListener_->OnEngineFrame(*graph_, *renderer_);
        }
        if (recorder_) {
            recorder_->OnEngineFrame(*graph_, *renderer_);
        }
        RenderTargetPool::Instance()->SanityCheck();
        ++frames_;
        const double listenersDone = MonotonicNow();
        phases_.listeners = listenersDone - displayDone;
        // The sleep counts from t0, so it covers everything done this frame, events and display
        // included.
        if (!uncapped_) {
            const int sleep = FrameSleepMs((TimeService::Instance()->GetTime() - t0) * 1000.0);
            if (sleep > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
            }
        }
        phases_.end = MonotonicNow();
        phases_.sleep = phases_.end - listenersDone;
        fps_.TickStop();
    } catch (...) {
        Trace::Dump("Exception trapped in process frame");
    }
}

// Listeners close first, while the renderer is alive. The graph stops before the pools and
// libraries it draws from, and resources are released before the displayer and renderer.
void EngineAdapter::shutdownEngine() {
    try {
        if (frameListener_) {
            frameListener_->OnEngineClosing(*renderer_);
        }
        if (recorder_) {
            recorder_->OnEngineClosing(*renderer_);
        }
        Trace::Dump("closing graph");
        graph_->Stop();
        graph_->Close();
        // The deck A transition is the engine's own: released while its
        // renderer's context is still there.
        if (transitionAInit_) {
            transitionA_->OnClose();
            transitionAInit_ = false;
        }
        Trace::Dump("closing targetpool");
        RenderTargetPool::Instance()->Close();
        Trace::Dump("closing effect library");
        EffectLibrary::Instance()->OnGraphClose();
        Trace::Dump("closing transition library");
        TransitionLibrary::Instance()->OnGraphClose();
        Trace::Dump("closing generator library");
        if (generators_) {
            generators_->OnGraphClose();
        }
        Trace::Dump("releasing resources");
        GPUResourceService::Instance()->ReleaseResources();
        Trace::Dump("deleting displayer");
        // The displayer goes before the renderer it was made from.
        delete displayer_;
        displayer_ = nullptr;
        Trace::Dump("deleting renderer");
        delete renderer_;
        renderer_ = nullptr;
        // The contexts, targets and compiled code of the run are gone: their
        // memory goes back to the system, not kept in the heap for the next
        // run (a show restarts the engine when the output's monitor goes).
        if (Memory* memory = Memory::instance_) {
            memory->ReleaseFree();
        }
        Trace::Dump("notifying");
        // Observers are told only after every engine object is gone.
        notify(kEngineStoppedEvent);
        Trace::Dump("finished");
    } catch (...) {
        Trace::Dump("Exception closing the engine");
    }
}
