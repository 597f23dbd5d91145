// Transitions that reveal the blend of B over A through a growing mask
// picture: a dot at mix 0 that widens until it fills the picture at mix 1.
#pragma once

#include "transitions/TransitionEffect.h"

class VelBitmap;

namespace GPU {
class BitmapTexture2D;
}

enum MaskTransitionEffectType : int {
    kMaskCircle = 0,
    kMaskSmoothCircle = 1,
    kMaskRectangle = 2,
    kMaskSmoothRectangle = 3,
};

class MaskTransitionEffect : public TransitionEffect {
public:
    MaskTransitionEffect(const std::string& name, MaskTransitionEffectType type);
    ~MaskTransitionEffect() override;

    bool ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::Texture2D* a,
                      GPU::Texture2D* b, float mix, const GPU::Vector2DF& offset,
                      const GPU::Vector2DF& scale) override;
    bool GetCompositeStage(float mix, CompositeStage& stage) override;
    // Loads the mask picture; a picture that cannot be loaded is logged and
    // the mask drawn in code instead, so the transition still works.
    bool OnInit(GPU::Renderer& renderer) override;
    void OnClose() override;

    MaskTransitionEffectType GetType() const { return type_; }
    // The resource path of the type's mask picture.
    static const char* GetMaskFile(MaskTransitionEffectType type);
    // Where the mask's texture coordinates start at a mix value: below 0
    // the mask is shrunk inside a clamped border, above 0 enlarged.
    static float GetMaskScale(MaskTransitionEffectType type, float mix);
    // Draws the type's mask into an 8-bit bitmap: 255 inside, 0 outside and
    // on the outermost texels (the sampler clamps to them).
    static void DrawMask(MaskTransitionEffectType type, VelBitmap& mask);

    VelBitmap* GetMaskBitmap() const { return maskBitmap_; }
    float GetLastMix() const { return lastMix_; }

private:
    void placeMask(float mix);
    bool loadMaskPicture(const char* file);

    MaskTransitionEffectType type_;
    VelBitmap* maskBitmap_ = nullptr;
    GPU::BitmapTexture2D* maskTexture_ = nullptr;
    GPUSurface* surfaceA_ = nullptr;
    GPUSurface* maskSurface_ = nullptr;
    GPU::RenderTarget2D* target_ = nullptr;
    float lastMix_ = 0.0f;
};
