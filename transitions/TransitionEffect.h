// Crossfade transitions: how much of each deck is seen at a mix value, and
// the copy (blend) mode that says how B is combined with A where it is seen.
// The blender element hands a transition its two pictures and the mix; the
// transition draws the result into the blender's target.
#pragma once

#include <string>

#include "gpu/GPUTypes.h"

class GPUSurface;
struct CompositeStage;

namespace GPU {
class Renderer;
class RenderTarget2D;
class Texture2D;
class PixelShader;
class ShaderProgram;
} // namespace GPU

enum BlenderCopyMode : int {
    kCopyModeNone = 0,     // B replaces A
    kCopyModeAdd = 1,      // A + B
    kCopyModeMultiply = 2, // A * B
    kCopyModeSubtract = 3, // A - B
    kCopyModeMinimum = 4,
    kCopyModeMaximum = 5,
};
enum { kCopyModeCount = 6 };

class TransitionEffect {
public:
    virtual ~TransitionEffect();

    // Draws the mix of a and b (either may be null: drawn as black) into
    // target. The two vectors are an offset and a scale the built-in
    // transitions do not use. True when the frame counts as drawn.
    virtual bool ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target,
                              GPU::Texture2D* a, GPU::Texture2D* b, float mix,
                              const GPU::Vector2DF& offset, const GPU::Vector2DF& scale) = 0;
    // A value outside the six modes changes nothing.
    virtual void SetCopyMode(BlenderCopyMode mode);
    // Per-transition GPU objects, made on the engine's renderer after
    // LoadResources; OnClose releases them.
    virtual bool OnInit(GPU::Renderer& renderer);
    virtual void OnClose();
    // What ProcessFrame would draw at this mix, as one stage of a composite
    // pass (CompositePass): the factors or the mask, and the copy mode. The
    // stage's pictures and keying are the caller's. Keeps the same state as
    // ProcessFrame would (a mask follows the mix). False when the transition
    // cannot be drawn that way (the caller calls ProcessFrame).
    virtual bool GetCompositeStage(float mix, CompositeStage& stage);

    // The objects shared by every transition, for one engine run. The shared
    // black texture comes from GPUResourceService, which must have its
    // resources made on the same renderer first. False when one of them could
    // not be made (the others are kept).
    static bool LoadResources(GPU::Renderer& renderer);
    static void UnloadResources();

    // The shared drawing step: B combined with A by the copy mode, weighted
    // by the two factors.
    void RenderDefaultCopy(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::Texture2D* a,
                           GPU::Texture2D* b, float factorA, float factorB);

    const std::string& GetName() const { return name_; }
    int GetLevel() const { return level_; }
    BlenderCopyMode GetCopyMode() const { return copyMode_; }
    const GPU::Blending& GetBlending() const { return blending_; }
    // The copy shader and program of the current mode in this engine run
    // (from GPU level 2), or null when they could not be made.
    GPU::PixelShader* GetPixelShader() const;
    GPU::ShaderProgram* GetShaderProgram() const;

    // The profile the copy shaders are compiled with.
    static std::string defaultPixelShaderProfile_;
    // The files the copy shaders are read from, by mode.
    static const char* const kCopyShaderFiles[kCopyModeCount];

protected:
    TransitionEffect(const std::string& name, int level);

    // The black texture of the resource service, standing in for a missing
    // picture; null outside an engine run.
    static GPU::Texture2D* blackTexture();

    std::string name_;
    int level_;
    GPU::Blending blending_;
    // The pixel shader and program are looked up by mode when drawing: the
    // shared objects are rebuilt on every engine run, so a pointer kept here
    // would outlive them.
    BlenderCopyMode copyMode_ = kCopyModeNone;

private:
    void renderFixedFunction(GPU::Renderer& renderer, GPU::RenderTarget2D* target,
                             GPU::Texture2D& a, GPU::Texture2D& b, float factorB);
    void renderShader(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::Texture2D& a,
                      GPU::Texture2D& b, float factorA, float factorB);

    // Shared by every transition for one engine run. The level they were
    // made for decides the drawing path, even if the level service changes
    // during the run.
    static int resourceLevel_;
    static GPU::Texture2D* blackTexture_; // the resource service's
    static GPUSurface* quad1_;
    static GPUSurface* quad2_;
    static GPU::RenderTarget2D* levelOneTarget_;
    static GPU::PixelShader* copyShaders_[kCopyModeCount];
    static GPU::ShaderProgram* copyPrograms_[kCopyModeCount];
};
