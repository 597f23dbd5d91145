// The blender element: joins the picture underneath (input A) and the one on
// top (input B) through a transition. Blender A puts deck A over the
// background with the cell's blend and keying; blender B crossfades deck B
// over that. It decides when drawing is needed at all and prepares the
// keying mask on the GPU; the transition does the drawing.
#pragma once

#include "engine/RenderGraph.h"
#include "model/Cell.h"
#include "transitions/TransitionEffect.h"

struct CompositeStage;

class LMFXElement;

class GPUSurface;
class VelBitmap;

namespace GPU {
class BitmapTexture2D;
class PixelShader;
class ShaderProgram;
} // namespace GPU

enum BlenderDecl { kBlenderA = 0, kBlenderB = 1 };
// The blender keys as the cell's masking mode says: one enumeration, so
// the mixing graph can see both the cell and the blender.
using BlenderMaskMode = CellMaskingMode;
constexpr BlenderMaskMode kMaskLuma = kMaskLuminance;
constexpr BlenderMaskMode kMaskChroma = kMaskChrominance;

class LMBlenderElement : public GraphElement {
public:
    explicit LMBlenderElement(BlenderDecl decl);
    ~LMBlenderElement() override;

    BitmapPin* GetPinInA() const { return inA_; }
    BitmapPin* GetPinInB() const { return inB_; }
    BitmapPin* GetPinOut() const { return out_; }

    void SetMix(float mix) { mix_ = mix; }
    void SetTransition(TransitionEffect& transition);
    void SetCopyMode(BlenderCopyMode mode);
    void SetMaskMode(BlenderMaskMode mode);
    void SetMaskCenter(float center);
    void SetMaskWidth(float width);

    bool Init(GraphInitParams& params) override;
    void Close() override;
    std::string Describe() const override;
    bool Start(double&) override { return true; }
    void Stop() override {}
    void BeforeFrame(double&) override {}
    void AfterFrame() override {}
    void ProcessFrame() override;

    float GetMix() const { return mix_; }
    BlenderCopyMode GetCopyMode() const { return copyMode_; }
    BlenderMaskMode GetMaskMode() const { return maskMode_; }
    int GetGPULevel() const { return level_; }
    GPU::RenderTarget2D* GetOutputTarget() const { return target_; }
    GPU::RenderTarget2D* GetMaskTarget() const { return maskTarget_; }
    VelBitmap* GetFilterBitmap() const { return filter_; }
    // How many composites were made, drawn alone or within the next
    // blender's pass (for the engine's frame statistics and the tests).
    int GetCompositeCount() const { return composites_; }
    // Blender A's composite is left to blender B, which draws it within its
    // own pass (or asks for it when it shows blender A's picture as it is):
    // true while this frame's composite waits for that.
    bool IsCompositePending() const { return pending_; }

    // The keying filter over x = i / size: 0 inside [center - width/2,
    // center + width/2], 255 beyond the soft edges, ramps between.
    static void FillFilter(unsigned char* values, int size, float center, float width,
                           float softness);

private:
    static bool initCommon(GPU::Renderer& renderer);
    static void closeCommon();
    void updateFilterTexture();
    void composite();
    // Draws this blender's composite into its target: in one pass from GPU
    // level 2 (the keying within it), else keying pass and transition.
    void drawComposite();
    // This blender's composite as a stage of a composite pass, with the
    // picture underneath; false when it cannot be drawn that way.
    bool compositeStage(CompositeStage& stage, GPU::Texture2D*& under);
    // The blender feeding input A whose composite is pending, or null.
    LMBlenderElement* pendingBelow() const;
    // The deck effect feeding input B whose drawing is pending, or null.
    LMFXElement* pendingEffect() const;
    // Input B's picture, a pending effect drawn first.
    GPU::Texture2D* topPicture();
    // Draws a pending composite now.
    void resolve();
    bool feedsBlenderB();

    BitmapPin* out_;
    BitmapPin* inA_;
    BitmapPin* inB_;
    BlenderDecl decl_;
    GPU::Renderer* renderer_ = nullptr;
    GPU::RenderTarget2D* target_ = nullptr;
    GPU::RenderTarget2D* maskTarget_ = nullptr;
    float mix_ = 0.0f;
    BlenderCopyMode copyMode_ = kCopyModeNone;
    int level_ = -1;
    BlenderMaskMode maskMode_ = kMaskNone;
    float maskCenter_ = 0.5f;
    float maskWidth_ = 0.1f;
    float softness_ = 0.15f;
    VelBitmap* filter_ = nullptr;
    GPU::BitmapTexture2D* filterTexture_ = nullptr;
    GPUSurface* lumaSurface_ = nullptr;
    GPUSurface* chromaSurface_ = nullptr;
    GPUSurface* surface_ = nullptr;
    GPU::PixelShader* shader_ = nullptr;
    GPU::ShaderProgram* program_ = nullptr;
    TransitionEffect* transition_ = nullptr;
    int composites_ = 0;
    bool fusesIntoNext_ = false; // set by Init: the output feeds only blender B's input A
    bool pending_ = false;

    static bool initialized_;
    static GPU::Vector2DI filterSize_;
    static GPU::PixelShader* lumaShader_;
    static GPU::ShaderProgram* lumaProgram_;
    static GPU::PixelShader* chromaShader_;
    static GPU::ShaderProgram* chromaProgram_;
};
