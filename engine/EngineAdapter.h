// The engine adapter: the only door between the rest of the program and the
// mixing engine. It owns the engine thread, which creates the renderer and
// the displayer, prepares the graph and the libraries on the GPU, then
// renders and shows frames until it is told to stop.
//
// The window, the controller and the application call the public
// operations on the window thread; each request becomes a graph event. The
// adapter keeps a small picture of what the engine shows (active cells,
// master effect, transitions, background) so the window can read it back
// and a restarted engine shows the same again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/FPSCounter.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"
#include "foundation/SysThread.h"
#include "model/Project.h"

class Displayer;
class Effect;
class LMGraph;
class TransitionEffect;
class TransparencyTransitionEffect;
class VisualSource;
struct GraphInitParams;

namespace GPU {
class DisplayProperties;
class Renderer;
} // namespace GPU

enum EngineAdapterEventType : int {
    kSurfaceLostEvent = 0,   // the output surface was lost; the engine stopped itself
    kEngineStoppedEvent = 1, // the engine thread has finished
};

// What the adapter's observers receive, on the engine thread: they hand the
// work over to the window thread.
class EngineAdapterEvent : public ObservableData {
public:
    explicit EngineAdapterEvent(EngineAdapterEventType type) : type_(type) {}
    EngineAdapterEventType GetType() const { return type_; }

private:
    EngineAdapterEventType type_;
};

// The application's idle work (movie operations handed to the window
// thread), run while Stop waits for the engine thread.
class I_EngineIdleHandler {
public:
    virtual ~I_EngineIdleHandler() = default;
    virtual void DoIdle() = 0;
};

// A library with GPU state of its own per engine run (the generator
// library), prepared after the effects and transitions and closed after them.
class I_EngineGraphLibrary {
public:
    virtual ~I_EngineGraphLibrary() = default;
    virtual bool OnGraphInit(GraphInitParams& params) = 0;
    virtual void OnGraphClose() = 0;
};

// Called on the engine thread after each frame is shown, with the engine's
// context current: tools and tests read the pictures back here. Never calls
// the toolkit.
class I_EngineFrameListener {
public:
    virtual ~I_EngineFrameListener() = default;
    virtual void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) = 0;
    // Before the engine closes: GPU objects made on the renderer go now.
    virtual void OnEngineClosing(GPU::Renderer&) {}
};

class EngineAdapter : public T_Singleton<EngineAdapter>, public Observable, public SysThread {
public:
    // The shortest frame, in milliseconds: at most 100 frames per second.
    static constexpr int kMinimumFrameMs = 10;

    ~EngineAdapter() override;

    // Window thread. Starts the engine thread on the display and waits
    // 10 s for it to run; true when the renderer exists. False at once when
    // the thread could make no renderer or displayer (it has ended). A start
    // that runs out of time stops the thread, waiting for it as Stop does
    // (so a start stuck inside the driver holds the caller until it
    // returns), and returns false: the engine is stopped and can start again.
    bool Start(GPU::DisplayProperties& properties);
    // Window thread. Asks the engine thread to finish and waits for it,
    // running the idle handler meanwhile. Nothing when not running.
    void Stop();
    // While stopped: a new, empty mixing graph; no active cells, no
    // background.
    void Reset();
    bool IsRunning() const { return running_; }

    // Makes the cell the deck's active cell and shows it, replacing
    // visual, effect and every parameter. The deck's active cell again
    // restarts its visual from the beginning, or, for a live visual, changes
    // nothing and returns true; false otherwise.
    bool TriggerCell(DeckSelect deck, Lumivo::Cell& cell);
    // For each deck showing this cell (A first): the parts named by the flags
    // and, for parameters, the fields named by the change mask.
    void UpdateCell(Lumivo::Cell& cell, bool visual, bool effect, bool parameters, int changeMask);
    void UpdateCellParams(Lumivo::Cell& cell, int changeMask);
    void StopDeck(DeckSelect deck);
    // With the effect's default parameters (0 and 0 without an effect).
    void UpdateMasterFX(Effect* effect);
    // The crossfade transition (deck B's blender).
    void SetTransition(TransitionEffect& transition);
    void UpdateBackground(VisualSource* visual);

    Lumivo::Cell* GetActiveCell(DeckSelect deck) const;
    Effect* GetMasterFX() const { return masterFX_; }
    TransitionEffect* GetTransition() const { return transition_; }
    VisualSource* GetBackground() const { return background_; }
    // 0 to 1 through the deck's movie; 0 for anything else.
    float GetMoviePosition(DeckSelect deck);
    // Window thread: the deck's movie (or Flash) goes to that point, 0 to 1
    // through it, at the start of the next frame; nothing for other
    // visuals.
    void SeekMovie(DeckSelect deck, float position);
    // The graph's own rate and the real frame rate, frames per second.
    void GetTiming(float& graphRate, float& frameRate);

    // Hooks for the parts of the program built on the engine (not owned;
    // set while stopped).
    void SetIdleHandler(I_EngineIdleHandler* handler) { idleHandler_ = handler; }
    void SetGeneratorLibrary(I_EngineGraphLibrary* library) { generators_ = library; }
    void SetFrameListener(I_EngineFrameListener* listener) { frameListener_ = listener; }
    // The output recorder's slot, called after the frame listener (set
    // while stopped; the recorder starts and stops recordings itself).
    void SetOutputRecorder(I_EngineFrameListener* recorder) { recorder_ = recorder; }
    // Engine thread (frame listeners): when the frame being shown began, in
    // seconds of the monotonic clock (std::chrono::steady_clock), the time
    // its picture belongs to.
    double GetFrameStartTime() const { return frameStart_; }
    // Seconds of the monotonic clock the frame time is read from.
    static double MonotonicNow();

    // How long Start waits for the engine thread (kStartTimeoutMs unless a
    // test shortens it); set while stopped.
    static constexpr int kStartTimeoutMs = 10000;
    void SetStartTimeout(int ms) { startTimeoutMs_ = ms; }

    // While stopped: each start draws every effect of the library once,
    // and the blenders' composites of a plain cell in each copy mode, off
    // screen, before the first frame. A software renderer builds the
    // code for a shader's drawing state at its first draw, which takes
    // tens to hundreds of milliseconds: a show would stall the first time
    // each effect comes on. Off by default (tests, off-line renders).
    void SetPrimeEffects(bool prime) { primeEffects_ = prime; }
    // Effects drawn by the last start's priming (any thread, once started).
    int GetPrimedEffects() const { return primed_; }

    // Benchmarks only, while stopped: frames follow each other without the
    // 10 ms floor.
    void SetUncapped(bool uncapped) { uncapped_ = uncapped; }
    // Frames run since the last Start (any thread).
    uint64_t GetFrameCount() const { return frames_; }
    // Frames that began more than kLateFrameMs after the one before them in
    // the same run, since the program started (any thread): the stalls a
    // long show counts.
    static constexpr double kLateFrameMs = 100.0;
    uint64_t GetLateFrames() const { return late_; }

    // How long a frame that took `elapsedMs` sleeps to last at least
    // kMinimumFrameMs.
    static int FrameSleepMs(double elapsedMs);

protected:
    bool Execute() override;

private:
    friend class T_Singleton<EngineAdapter>;
    EngineAdapter();

    bool initEngine();
    void primeEffects();
    void runFrame();
    void shutdownEngine();
    void restoreState();
    void notify(EngineAdapterEventType type);
    void answerStart(bool started);

    LMGraph* graph_ = nullptr;
    GPU::Renderer* renderer_ = nullptr;
    Displayer* displayer_ = nullptr;
    GPU::DisplayProperties* properties_ = nullptr;

    Lumivo::Cell* activeCell_[2] = {nullptr, nullptr};
    std::mutex positionMutex_;
    float position_[2] = {0.0f, 0.0f};
    // A seek asked for each deck, negative for none (under positionMutex_).
    float seek_[2] = {-1.0f, -1.0f};
    Effect* masterFX_ = nullptr;
    std::unique_ptr<TransparencyTransitionEffect> transitionA_;
    bool transitionAInit_ = false;
    TransitionEffect* transition_ = nullptr;
    VisualSource* background_ = nullptr;
    FPSCounter fps_;

    // Start waits on this until the engine thread runs frames.
    std::mutex startMutex_;
    std::condition_variable startCondition_;
    bool started_ = false;
    bool startAnswered_ = false;

    bool running_ = false;
    bool uncapped_ = false;
    bool primeEffects_ = false;
    std::atomic<int> primed_{0};
    int startTimeoutMs_ = kStartTimeoutMs;
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> late_{0};
    I_EngineIdleHandler* idleHandler_ = nullptr;
    I_EngineGraphLibrary* generators_ = nullptr;
    I_EngineFrameListener* frameListener_ = nullptr;
    I_EngineFrameListener* recorder_ = nullptr;
    double frameStart_ = 0.0;
    // Where the last frame's time went, in seconds of the monotonic clock,
    // logged when the next frame is late: a stall names its phase.
    struct FramePhases {
        double events = 0, graph = 0, display = 0, listeners = 0, sleep = 0, end = 0;
    } phases_;
};
