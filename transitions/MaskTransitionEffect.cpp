/*
 * Runs the transitions that reveal a blend of decks A and B through a mask picture that grows over
 * deck A. OnInit calls OnClose, then loads the mask JPEG or, when that fails, draws the mask with
 * DrawMask into an 8-bit bitmap. It uploads that bitmap as a texture and builds two surfaces and
 * an intermediate target. Each frame, ProcessFrame blends the decks into that target, draws A
 * opaque, then draws the blend through the mask's alpha, with the mask's texel corners set from
 * GetMaskScale. GetCompositeStage hands the same texture and scale to the composite pass instead.
 */
#include "transitions/MaskTransitionEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "display/BlitterService.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"
#include "transitions/CompositePass.h"

using namespace GPU;

namespace {

// The size the mask texture can have on this GPU for a picture dimension.
int bestResolution(int x) {
    unsigned long best =
        GPULevelService::Instance()->GetBestResolution(static_cast<unsigned long>(x));
    // Unrated hardware (no texture limit known): keep the picture's size.
    return best > 0 ? static_cast<int>(best) : x;
}

// Size of the mask drawn in code when the picture cannot be loaded.
const int kDrawnMaskSize = 256;

// Hermite step: 0 at or below edge0, 1 at or above edge1, smooth in between; edge1 must differ
// from edge0. Example: smooth circle at radius 0.415 gives t = (0.415 - 0.34) / 0.15 = 0.5, so the
// step is 0.5 and the mask value is 0.5.
float smoothStep(float edge0, float edge1, float x) {
    float t = std::min(1.0f, std::max(0.0f, (x - edge0) / (edge1 - edge0)));
    return t * t * (3 - 2 * t);
}

// Mask value (0..1) at a point of the unit square, centre (0.5, 0.5). The
// lit areas are sized against the scales near mix 1 (about 0.21, 0.26, 0 and
// 0.035 by type): the part of the mask then shown must be fully lit, so the
// blend fills the picture before the last step.
float maskValue(MaskTransitionEffectType type, float u, float v) {
    // Distances from the centre, folded into one quadrant so every shape is symmetric about both
    // axes.
    const float x = std::fabs(u - 0.5f), y = std::fabs(v - 0.5f);
    switch (type) {
    case kMaskCircle:
        return std::sqrt(x * x + y * y) <= 0.49f ? 1.0f : 0.0f;
    case kMaskSmoothCircle:
        return 1.0f - smoothStep(0.34f, 0.49f, std::sqrt(x * x + y * y));
    case kMaskRectangle:
        return std::max(x, y) <= 0.49f ? 1.0f : 0.0f;
    case kMaskSmoothRectangle:
    default:
        return 1.0f - smoothStep(0.465f, 0.49f, std::max(x, y));
    }
}

// One pixel of a type-4 bitmap as its byte at offset 2, with bilinear
// filtering at (u, v) in pixel units.
float sampleByte2(const VelBitmap& b, float u, float v) {
    const int w = b.GetWidth(), h = b.GetHeight();
    u = std::min(std::max(u, 0.0f), float(w - 1));
    v = std::min(std::max(v, 0.0f), float(h - 1));
    // Clamping above keeps x0 and y0 inside the picture, and x1 and y1 repeat the last pixel at
    // the edges. Example: u = 1.25 reads pixels 1 and 2 with weights 0.75 and 0.25.
    const int x0 = int(u), y0 = int(v);
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = u - x0, fy = v - y0;
    auto at = [&](int x, int y) {
        return float(b.GetDataPtr()[static_cast<size_t>(y) * b.GetRowBytes() + 4 * x + 2]);
    };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
           (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

GPUSurface* makeSurface(Renderer& renderer, unsigned char samplers) {
    // Every sampler gets two texel coordinates.
    std::vector<TexelCoordType> texels(samplers, 2);
    auto* surface = new GPUSurface(renderer, samplers,
                                   MeshArraysConfiguration(false, false, texels), Vector2DF(1, 1));
    // Any invalid part deletes the whole surface, so callers only test for null.
    if (surface->IsInvalid() || !surface->GetMesh() || surface->GetMesh()->IsInvalid() ||
        !surface->GetMapping() || surface->GetMapping()->IsInvalid()) {
        delete surface;
        return nullptr;
    }
    return surface;
}

} // namespace

MaskTransitionEffect::MaskTransitionEffect(const std::string& name, MaskTransitionEffectType type)
    : TransitionEffect(name, 0), type_(type) {}

// Frees the mask bitmap, texture, surfaces and target if OnInit made them.
MaskTransitionEffect::~MaskTransitionEffect() {
    OnClose();
}

const char* MaskTransitionEffect::GetMaskFile(MaskTransitionEffectType type) {
    switch (type) {
    case kMaskCircle:
        return "res:bitmaps/transition/circle_mask.jpg";
    case kMaskSmoothCircle:
        return "res:bitmaps/transition/smooth_circle_mask.jpg";
    case kMaskRectangle:
        return "res:bitmaps/transition/rectangle_mask.jpg";
    case kMaskSmoothRectangle:
    default:
        return "res:bitmaps/transition/smooth_rectangle_mask.jpg";
    }
}

// t runs from 0.5 at mix 0 to -0.5 at mix 1, so the exponential shrinks from its largest value
// towards 1/e^5 or 1/e^3. A negative scale puts the mask's corners outside the picture, so the
// mask covers only a middle part of it. Example for the circle at mix 0.5: scale -(1 - 0.22) =
// -0.78, the picture spans texels -0.78 to 1.78, and the mask fills the middle 1 / 2.56, about
// 39%, of its width. At mix 1 the scale is 0.22 - 0.0067, about 0.21.
float MaskTransitionEffect::GetMaskScale(MaskTransitionEffectType type, float mix) {
    const float t = 0.5f - mix;
    switch (type) {
    case kMaskCircle:
        return -(std::exp(10 * t) - 0.22f);
    case kMaskSmoothCircle:
        return -(std::exp(10 * t) - 0.27f);
    case kMaskRectangle:
        return -(std::exp(6 * t) - 0.05f);
    case kMaskSmoothRectangle:
    default:
        return -(std::exp(6 * t) - 0.085f);
    }
}

void MaskTransitionEffect::DrawMask(MaskTransitionEffectType type, VelBitmap& mask) {
    const int w = mask.GetWidth(), h = mask.GetHeight();
    // Only single-byte pixels are written, one byte per pixel along each row; any other bitmap is
    // left untouched.
    if (mask.GetType() != kVelBitmap8 || !mask.GetDataPtr()) {
        return;
    }
    // Hard edges are smoothed by averaging 4x4 samples per pixel.
    const int n = 4;
    for (int y = 0; y < h; ++y) {
        unsigned char* row = mask.GetDataPtr() + static_cast<size_t>(y) * mask.GetRowBytes();
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // Sample (sx, sy) sits at the centre of its quarter of pixel (x, y), divided
                    // by the size to give unit-square coordinates.
                    sum += maskValue(type, (x + (sx + 0.5f) / n) / w, (y + (sy + 0.5f) / n) / h);
                }
            }
            // The outermost pixels are forced to 0, so the clamp-to-edge wrapping set in OnInit
            // repeats a transparent value beyond the mask.
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            row[x] = border ? 0 : static_cast<unsigned char>(std::lround(255 * sum / (n * n)));
        }
    }
}

bool MaskTransitionEffect::loadMaskPicture(const char* file) {
    Path path(file, true);
    // Returning here skips Start, so only sources that were started are stopped and closed below.
    std::unique_ptr<VisualSource> source(VisualSourceService::Instance()->GetSource(path));
    if (!source) {
        Trace::UserLog("Could not load the transition mask %s (%s): drawing it instead", file,
                       path.GetPath());
        return false;
    }
    source->Start();
    double now = TimeService::Instance()->GetTime();
    source->Trigger(now);
    // The source is triggered once at the current time so that it has a frame to hand over.
    VelBitmap* picture = source->GetBitmap();
    bool ok =
        picture && picture->GetDataPtr() && picture->GetWidth() > 0 && picture->GetHeight() > 0;
    if (ok) {
        const int w = bestResolution(picture->GetWidth());
        const int h = bestResolution(picture->GetHeight());
        // Always 32-bit: the mask reads byte 2 of 4-byte pixels whatever the
        // picture's layout (the blitter converts).
        std::unique_ptr<VelBitmap> copy(VelBitmap::CreateBitmap(w, h, kVelBitmap32));
        ok = copy != nullptr;
        // At the picture's own size, the blitter converts whatever layout the picture has. Without
        // a blitter, only 32-bit rows can be copied as they are, 4 bytes per pixel.
        if (ok && w == picture->GetWidth() && h == picture->GetHeight()) {
            if (BlitterService* blitter = BlitterService::instance_) {
                blitter->Blit(*picture, *copy);
            } else if (picture->GetType() == kVelBitmap32) {
                for (int y = 0; y < h; ++y) {
                    memcpy(copy->GetDataPtr() + static_cast<size_t>(y) * copy->GetRowBytes(),
                           picture->GetDataPtr() + static_cast<size_t>(y) * picture->GetRowBytes(),
                           static_cast<size_t>(w) * 4);
                }
            } else {
                ok = false;
            }
        } else if (ok && picture->GetType() == kVelBitmap32) {
            // The GPU cannot take the picture's size: it is scaled to fit
            // rather than left out.
            const float sx = float(picture->GetWidth()) / w, sy = float(picture->GetHeight()) / h;
            for (int y = 0; y < h; ++y) {
                unsigned char* row =
                    copy->GetDataPtr() + static_cast<size_t>(y) * copy->GetRowBytes();
                for (int x = 0; x < w; ++x) {
                    float value =
                        sampleByte2(*picture, (x + 0.5f) * sx - 0.5f, (y + 0.5f) * sy - 0.5f);
                    // Only byte 2 is filled here, because the loop below reads nothing else.
                    row[4 * x + 2] = static_cast<unsigned char>(std::lround(value));
                }
            }
        } else {
            ok = false;
        }
        if (ok) {
            maskBitmap_ = VelBitmap::CreateBitmap(w, h, kVelBitmap8);
            ok = maskBitmap_ != nullptr;
        }
        for (int y = 0; ok && y < h; ++y) {
            const unsigned char* from =
                copy->GetDataPtr() + static_cast<size_t>(y) * copy->GetRowBytes();
            unsigned char* to =
                maskBitmap_->GetDataPtr() + static_cast<size_t>(y) * maskBitmap_->GetRowBytes();
            for (int x = 0; x < w; ++x) {
                // Keeps byte 2 of each 4-byte pixel as the 8-bit mask value.
                to[x] = from[4 * x + 2];
            }
        }
    }
    // Reached on every path after Start, whether the copy worked or not.
    source->Stop();
    source->Close();
    if (!ok) {
        Trace::UserLog("Could not use the transition mask %s: drawing it instead", file);
        // Drops a partly filled bitmap, so OnInit sees null and draws the mask instead.
        delete maskBitmap_;
        maskBitmap_ = nullptr;
    }
    return ok;
}

bool MaskTransitionEffect::OnInit(Renderer& renderer) {
    // Frees what an earlier OnInit made, so initialising again does not keep the old objects.
    OnClose();
    if (!loadMaskPicture(GetMaskFile(type_))) {
        // The drawn fallback is 256 pixels square, reduced to what the GPU takes.
        const int n = bestResolution(kDrawnMaskSize);
        maskBitmap_ = VelBitmap::CreateBitmap(n, n, kVelBitmap8);
        if (maskBitmap_) {
            DrawMask(type_, *maskBitmap_);
        }
    }
    if (!maskBitmap_) {
        Trace::UserLog("Could not make the mask of transition %s", name_.c_str());
        return false;
    }
    maskTexture_ = BitmapTexture2D::CreateFromBitmap(renderer, *maskBitmap_);
    // One surface shows deck A with a single sampler. The other combines the mask (sampler 0) with
    // the blend (sampler 1).
    surfaceA_ = makeSurface(renderer, 1);
    maskSurface_ = makeSurface(renderer, 2);
    target_ = RenderTarget2D::Create(
        renderer, GPUEnginePreferencesService::Instance()->GetBestRenderTargetSize(renderer),
        kColorFormatRGBA, "Transition render target");
    if (!maskTexture_ || maskTexture_->IsInvalid() || !surfaceA_ || !maskSurface_ || !target_ ||
        target_->IsInvalid()) {
        Trace::UserLog("Could not create the GPU objects of transition %s", name_.c_str());
        // Frees whatever was made before the failure, so nothing is half set up.
        OnClose();
        return false;
    }
    // The drawing shows sampler 1's colour (the blend) with the mask's alpha;
    // outside the mask's texels the clamped border keeps it transparent.
    Mapping* m = maskSurface_->GetMapping();
    // Sampler 0 contributes only its alpha; clamping stops the mask from repeating across the
    // picture.
    m->SetAlphaCombination(0, SamplerAlphaCombination(kAlphaReplace, kAlphaArgTextureAlpha));
    m->SetSamplerWrapping(0, SamplerWrapping(kWrapClampToEdge, kWrapClampToEdge, kWrapClampToEdge));
    m->SetColorCombination(1, SamplerColorCombination(kColorReplace, kColorArgTextureColor));
    m->SetAlphaCombination(1, SamplerAlphaCombination(kAlphaReplace, kAlphaArgPreviousAlpha));
    maskSurface_->SetTexture(0, *maskTexture_);
    maskSurface_->SetTexture(1, *target_);
    // The new surface must show the mask of the last mix drawn: the next
    // frame recomputes it only when the mix moves.
    placeMask(lastMix_);
    return true;
}

void MaskTransitionEffect::OnClose() {
    // Each pointer is set to null after it is deleted, so the destructor's call after an earlier
    // OnClose deletes nothing twice.
    delete maskSurface_;
    delete surfaceA_;
    delete maskTexture_;
    delete target_;
    delete maskBitmap_;
    maskSurface_ = nullptr;
    surfaceA_ = nullptr;
    maskTexture_ = nullptr;
    target_ = nullptr;
    maskBitmap_ = nullptr;
}

void MaskTransitionEffect::placeMask(float mix) {
    if (!maskSurface_) {
        return;
    }
    // Example: the smooth rectangle at mix 1 gives 0.085 - e^-3, about 0.035, so the picture spans
    // texels 0.035 to 0.965 of the mask.
    const float d = GetMaskScale(type_, mix);
    // Corners top-left (d, d) ... bottom-right (1 - d, 1 - d).
    maskSurface_->UpdateTexels(0, Vector2DF(1 - d, 1 - d), Vector2DF(d, d));
}

bool MaskTransitionEffect::ProcessFrame(Renderer& renderer, RenderTarget2D* target, Texture2D* a,
                                        Texture2D* b, float mix, const Vector2DF&,
                                        const Vector2DF&) {
    // At mix 1 the mask is neither placed nor remembered, because that frame draws the plain
    // blend.
    if (mix != lastMix_ && mix != 1.0f) {
        placeMask(mix);
        lastMix_ = mix;
    }
    if (mix == 1.0f) {
        // Draws straight into target with factors 0 and 1, so the frame shows the blend alone.
        RenderDefaultCopy(renderer, target, a, b, 0, 1);
        return true;
    }
    if (!maskSurface_ || !surfaceA_ || !target_) {
        // Not initialised for this engine run.
        return false;
    }
    // Puts the blend into the intermediate target that sampler 1 of the mask surface reads.
    RenderDefaultCopy(renderer, target_, a, b, 0, 1);
    // With no target given, the scene draws to the renderer's default output. A scene that does
    // not begin draws nothing, yet the frame is still reported as handled.
    const int begun = target ? renderer.BeginScene(*target) : renderer.BeginScene();
    if (begun != 0) {
        return true;
    }
    try {
        renderer.SetRenderState(kRenderStateDepthTest, false);
        renderer.SetRenderState(kRenderStateBlending, true);
        if (a) {
            // Source one, destination zero: A replaces whatever the target held, making the opaque
            // base.
            renderer.SetBlending(Blending(kBlendAdd, kSrcOne, kDstZero));
            surfaceA_->SetTexture(0, *a);
            surfaceA_->Display();
        } else {
            renderer.ClearColorBuffer(Color(0, 0, 0, 1));
        }
        // Standard alpha blending: where the mask's alpha is 1 the blend covers A, and where it is
        // 0, A stays.
        renderer.SetBlending(Blending(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha));
        maskSurface_->Display();
    } catch (...) {
        Trace::UserLog("Catched exception in Transition\n");
    }
    // Closes the scene even after an exception, so the renderer is not left inside it.
    renderer.EndScene();
    return true;
}

bool MaskTransitionEffect::GetCompositeStage(float mix, CompositeStage& stage) {
    // The composite pass places the mask on its own surface.
    stage.copyMode = copyMode_;
    if (mix == 1.0f) {
        // The blend alone, as ProcessFrame draws it.
        stage.masked = false;
        stage.factorA = 0.0f;
        stage.factorB = 1.0f;
        return true;
    }
    // The texture exists only after a successful OnInit in this engine run.
    if (!maskTexture_) {
        return false;
    }
    stage.masked = true;
    stage.mask = maskTexture_;
    // The same scale placeMask gives the mask surface, so the composite pass places the mask as
    // ProcessFrame would.
    stage.maskScale = GetMaskScale(type_, mix);
    return true;
}
