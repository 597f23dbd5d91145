// The effect elements: a cell, master or final effect between an
// input and an output pin. Run on the engine thread.
#pragma once

#include <atomic>
#include <string>

#include "engine/RenderGraph.h"
#include "gpu/CoordinateMap.h"
#include "gpu/GPUTypes.h"

class Effect;
class Processor;
class Variable;
class I_ControlChannel;
class GPUSurface;
class LMMasterFXElement;

enum FXDecl : int { kFXDeckA = 0, kFXDeckB = 1, kFXMaster = 2, kFXFinal = 3 };

class LMFXElement : public GraphElement {
public:
    // Looks up the declaration's two parameter variables in the control room.
    explicit LMFXElement(FXDecl decl);
    ~LMFXElement() override;

    BitmapPin* GetPinIn() const { return in_; }
    BitmapPin* GetPinOut() const { return out_; }
    FXDecl GetDecl() const { return decl_; }

    // Replaces the processor: a new one from the effect unless the effect is
    // dirty; null passes the input through. The graph calls Stop(),
    // SetEffect(), SetParameters(), Start(t) in that order.
    void SetEffect(Effect* effect);
    std::string Describe() const override;
    // Writes the two parameter variables (nothing without them).
    void SetParameters(float p1, float p2);
    // Parameter 1 for i = 0, parameter 2 otherwise; 0 without the variable.
    float GetParameter(int i) const;

    bool Init(GraphInitParams& params) override;
    void Close() override;
    bool Start(double& time) override;
    void Stop() override;
    void BeforeFrame(double& time) override;
    void ProcessFrame() override;
    void AfterFrame() override;

    Processor* GetProcessor() const { return processor_; }
    const std::string& GetEffectName() const { return name_; }
    GPU::RenderTarget2D* GetRenderTarget() const { return target_; }

    // Values from 0.4921094 to 0.50007814 become exactly 0.5.
    static float DeadZone(float value);

    // From GPU level 2 a deck's effect that only moves its input about is
    // left to the blender reading it, which reads the input through the
    // effect's map within its own pass; the deck's picture is drawn only
    // when something shows it as it is. True while this frame's effect
    // waits for that; the output pin then names the target it goes to.
    bool IsPending() const { return pending_; }
    // The input and where the effect reads it, while pending.
    GPU::Texture2D* GetPendingInput() const { return pendingInput_; }
    const GPU::CoordinateMap& GetPendingMap() const { return pendingMap_; }
    // Draws a pending effect now.
    void Resolve();
    // Whether effects may be drawn within the pass of the element reading
    // them (deck effects by the blender, a master tint by the final effect;
    // on by default). Off draws every effect in its own pass.
    static void SetFolding(bool on) { folding_ = on; }

protected:
    float readParameter(int i) const;
    // The master effect feeding this element whose mix by its amount is
    // left to it, or null.
    LMMasterFXElement* pendingMaster() const;

    BitmapPin* out_;
    BitmapPin* in_;
    Processor* processor_ = nullptr;
    std::string name_;
    // The effect given and its version when the processor was made: a newer
    // version taking over gets a new processor at the next frame.
    Effect* effect_ = nullptr;
    unsigned revision_ = 0;
    FXDecl decl_;
    Variable* param1_ = nullptr;
    Variable* param2_ = nullptr;
    GPU::RenderTarget2D* target_ = nullptr;
    static std::atomic<bool> folding_;

private:
    bool feedsBlender();

    bool foldable_ = false; // set by Init: a deck's effect read only by a blender and a preview
    bool pending_ = false;
    GPU::Texture2D* pendingInput_ = nullptr;
    GPU::CoordinateMap pendingMap_;
    float pendingParameters_[2] = {0.0f, 0.0f};
};

class LMMasterFXElement : public LMFXElement {
public:
    explicit LMMasterFXElement(FXDecl decl = kFXMaster);
    ~LMMasterFXElement() override;

    bool Init(GraphInitParams& params) override;
    void Close() override;
    void ProcessFrame() override;

    // At a partial amount the mix of the input and the effect is left to
    // the final effect, which draws it within its own pass (or asks for it
    // when it cannot): true while this frame's mix waits for that.
    bool IsMixPending() const { return pending_; }
    GPU::Texture2D* GetPendingInput() const { return pendingInput_; }
    float GetPendingAmount() const { return pendingAmount_; }
    // An effect that only tints its input (Processor::TakeTint) is not drawn
    // at all while its mix is pending: the effect's picture is the input
    // times this colour.
    bool IsTintPending() const { return pending_ && tinted_; }
    const GPU::Color& GetPendingTint() const { return tint_; }
    // Draws a pending mix now.
    void ResolveMix();
    // The mix was drawn by the element after it.
    void MixDone() {
        pending_ = false;
        tinted_ = false;
    }

private:
    // Leaves this frame's mix to the final effect, drawn into mix if it asks.
    void leavePending(GPU::Texture2D* input, float amount, GPU::RenderTarget2D* mix, bool tinted);
    void drawMix(GPU::Texture2D* input, float amount, GPU::RenderTarget2D* mix);
    // The effect's picture drawn from its tint: the input times the colour.
    bool drawTint(GPU::Texture2D* input, const GPU::Color& tint);
    bool feedsFinalEffect();

    bool fusesIntoNext_ = false; // set by Init: the output feeds only the final effect
    bool pending_ = false;
    bool tinted_ = false;
    GPU::Color tint_;
    GPU::Texture2D* pendingInput_ = nullptr;
    float pendingAmount_ = 0.0f;
    GPU::RenderTarget2D* pendingTarget_ = nullptr;
    GPUSurface* copySurface_ = nullptr;
    GPUSurface* tintedSurface_ = nullptr;
    GPUSurface* tintSurface_ = nullptr;
    Variable* amount_ = nullptr;
    I_ControlChannel* masterOn_ = nullptr;
    GPU::Renderer* renderer_ = nullptr;
};
