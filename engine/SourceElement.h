// The source element: plays a visual on its output pin and turns
// the deck's speed, jog, scratch and synchronisation controls into the
// visual's speed and position. Runs on the engine thread.
#pragma once

#include "engine/RenderGraph.h"
#include "sources/VisualSource.h"

class Variable;
class I_ControlChannel;

enum SourceDecl : int { kSourceA = 0, kSourceB = 1, kSourceBackground = 2 };

class LMSourceElement : public GraphElement {
public:
    // Looks up the declaration's speed, jog and scratch variables and synchro
    // mapping in the control room (none for the background, or when absent).
    explicit LMSourceElement(SourceDecl decl);
    ~LMSourceElement() override;

    BitmapPin* GetPin() const { return out_; }
    VisualSource* GetSource() const { return source_; }
    SourceDecl GetDecl() const { return decl_; }

    // Stops the current visual and starts this one (not owned, but held so
    // that a purge never frees it under the element); null only stops. The
    // same visual again changes nothing.
    void SetSource(VisualSource* source);

    bool Init(GraphInitParams& params) override;
    void Close() override;
    std::string Describe() const override;
    bool Start(double& time) override;
    void Stop() override;
    void BeforeFrame(double& time) override;
    void ProcessFrame() override;

    // What the speed control last sent (-1 after Start) and its state, for the
    // window's read-back and the tests.
    float GetLastSpeed() const { return lastSpeed_; }
    double GetScratchPosition() const { return scratchPosition_; }
    float GetLastJog() const { return lastJog_; }
    bool GetRestart() const { return restart_; }

    // The speed of a clip of this duration (seconds) synchronised to the tempo
    // (beats per minute) with the speed control at s: stretched to a whole
    // number of quarter beats, then scaled by the control's step; below 0.5
    // it plays backwards.
    static float SynchronisedSpeed(double duration, float tempo, float s);

    // The clock SetSource reads (TimeService::GetTime by default); tests put a
    // fake one here. Null restores the default.
    using Clock = double (*)();
    static void SetClock(Clock clock);

private:
    void setSpeed(double time);
    static double now();

    BitmapPin* out_;
    SourceDecl decl_;
    void setSourcePointer(VisualSource* source);

    VisualSource* source_ = nullptr;
    VisualHold hold_; // on source_
    GPU::Renderer* renderer_ = nullptr;
    bool restart_ = false;
    Variable* speed_ = nullptr;
    Variable* jog_ = nullptr;
    Variable* scratch_ = nullptr;
    I_ControlChannel* synchro_ = nullptr;
    float lastSpeed_ = -1.0f;
    double scratchPosition_ = -1.0;
    float lastJog_ = -1.0f;
    float jogFilter_ = 0.0f;
    float jogHeld_ = 0.0f;
    float jogHeldTime_ = 0.0f;
    double lastFrameTime_ = 0.0;

    static Clock clock_;
};
