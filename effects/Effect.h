// The effect and processor interfaces. An Effect is a named,
// categorised description shared by the whole program and owned by the
// EffectLibrary; running it needs a Processor, created per user (graph
// element or generator module), which holds all per-use GPU state.
#pragma once

#include <string>

#include <wx/bitmap.h>

#include "gpu/CoordinateMap.h"
#include "gpu/GPUTypes.h"

namespace GPU {
class Renderer;
class RenderTarget2D;
class Texture2D;
} // namespace GPU

class EffectCategory;
class Processor;

// 1: the effect's own large icon; any other value: the small icon shared by
// every effect.
enum EffectIconType { kEffectIconSmall = 0, kEffectIconLarge = 1 };

class Effect {
public:
    // Sets the name, level -1, not dirty, no category; loads the large icon
    // "res:bitmaps/effects/<name>.jpg" (empty when missing) and, the first
    // time, the shared small icon "res:bitmaps/effects/effect_small.png".
    explicit Effect(const char* name);
    virtual ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Prepares for the renderer (the built-in effects only remember it).
    virtual bool Init(GPU::Renderer& renderer) = 0;
    // Releases what Init made.
    virtual void Close() {}
    // Engine thread, asked for through EffectLibrary::RequestRefresh: brings
    // the effect up to date for the renderer (an effect whose file was read
    // again takes its new version here). The default initialises an effect
    // not yet initialised for it.
    virtual void Refresh(GPU::Renderer& renderer);
    // Changes when a new version of the effect takes over; an element
    // holding a processor of an older one makes a new processor (engine
    // thread). The default never changes.
    virtual unsigned GetRevision() const { return 0; }
    // A new processor owned by the caller; null when the effect cannot run.
    virtual Processor* CreateProcessor() = 0;
    // 0 to 3.
    virtual int GetParameterCount() const = 0;
    // The label of parameter i; null for an index the effect does not have.
    virtual const char* GetParameterName(int i) const = 0;
    // Default of parameter i (0 to 1); the base answers 0.2 for index 0 and
    // 0.7 for any other index. (The name keeps its historical spelling.)
    virtual float GetPameterDefault(int i) const;
    // The large icon for type 1, the shared small icon otherwise; an empty
    // bitmap when the picture is missing.
    virtual wxBitmap GetIcon(EffectIconType type) const;

    const char* GetName() const { return name_.c_str(); }
    // The GPU level the effect needs (-1 until the concrete class sets it).
    int GetLevel() const { return level_; }
    EffectCategory* GetCategory() const { return category_; }
    void SetCategory(EffectCategory& category) { category_ = &category; }
    // Init(renderer); the dirty flag becomes the opposite of its result and
    // is returned.
    bool OnInit(GPU::Renderer& renderer);
    // True when the last Init failed: no processor is created for it.
    bool IsDirty() const { return dirty_; }

protected:
    int level_ = -1;
    std::string name_;
    bool dirty_ = false;
    EffectCategory* category_ = nullptr;
    wxBitmap icon_;

    // Shared small icon, loaded by the first effect constructed; never freed
    // (it may outlive the toolkit's own shutdown).
    static wxBitmap* smallIcon_;
};

// The per-use processing object. Each frame: BeforeFrame(time), then
// ProcessFrame(...), then AfterFrame(). Start is called once before the
// first frame and creates the GPU resources; Stop releases them.
class Processor {
public:
    explicit Processor(GPU::Renderer& renderer) : renderer_(renderer) {}
    virtual ~Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // False when the processor cannot run.
    virtual bool Start(GPU::Renderer& renderer, double& time);
    virtual void Stop() {}
    virtual void BeforeFrame(double& time);
    // Draws the effect of source into target, opening and closing its own
    // scenes; true when target now holds the result, false for pass-through.
    // count values in parameters (0 to 1 each).
    virtual bool ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target,
                              GPU::Texture2D* source, int count, float* parameters) = 0;
    virtual void AfterFrame() {}
    // Draws the effect of a mix in one pass: over laid with the opacity
    // amount on an opaque copy of under, then the effect.
    // True when target holds the result; false when the processor cannot do
    // it this way or has nothing to do (the caller then draws the mix and
    // calls ProcessFrame). The default cannot.
    virtual bool ProcessMixedFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target,
                                   GPU::Texture2D* under, GPU::Texture2D* over, float amount,
                                   int count, float* parameters);

    // An effect that only moves its input about gives where each point of
    // its output reads the input, for the parameters ProcessFrame would
    // take: ProcessFrame draws exactly that, and drawing it again within a
    // frame changes nothing. False for the others (the default).
    virtual bool GetCoordinateMap(int /*count*/, const float* /*parameters*/,
                                  GPU::CoordinateMap& /*map*/) const {
        return false;
    }

    // An effect that only multiplies its input by one colour (alpha
    // included) gives this frame's colour instead of drawing: taking it
    // counts as the frame's drawing, so an animation moves on once. The
    // caller then draws the input times that colour itself, or has it drawn
    // within another pass. False for the others (the default).
    virtual bool TakeTint(int /*count*/, const float* /*parameters*/, GPU::Color& /*tint*/) {
        return false;
    }
    // The mix of ProcessMixedFrame where the picture laid over is under
    // times tint: under is the only picture read. The default cannot.
    virtual bool ProcessTintedMixFrame(GPU::Renderer& /*renderer*/, GPU::RenderTarget2D* /*target*/,
                                       GPU::Texture2D* /*under*/, const GPU::Color& /*tint*/,
                                       float /*amount*/, int /*count*/, float* /*parameters*/) {
        return false;
    }

    bool DoStart(double& time) { return Start(renderer_, time); }
    void DoStop() { Stop(); }
    void DoBeforeFrame(double& time) { BeforeFrame(time); }
    bool DoProcessFrame(GPU::RenderTarget2D* target, GPU::Texture2D* source, int count,
                        float* parameters) {
        return ProcessFrame(renderer_, target, source, count, parameters);
    }
    void DoAfterFrame() { AfterFrame(); }
    bool DoProcessMixedFrame(GPU::RenderTarget2D* target, GPU::Texture2D* under,
                             GPU::Texture2D* over, float amount, int count, float* parameters) {
        return ProcessMixedFrame(renderer_, target, under, over, amount, count, parameters);
    }
    bool DoProcessTintedMixFrame(GPU::RenderTarget2D* target, GPU::Texture2D* under,
                                 const GPU::Color& tint, float amount, int count,
                                 float* parameters) {
        return ProcessTintedMixFrame(renderer_, target, under, tint, amount, count, parameters);
    }
    GPU::Renderer& GetRenderer() const { return renderer_; }

protected:
    GPU::Renderer& renderer_;
};
