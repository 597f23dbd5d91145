// Motion Blur, Twirl Feedback and Larsen: effects that keep pictures in
// private render targets from one frame to the next (accumulation and
// video feedback).
#include <cmath>
#include <utility>

#include "effects/BuiltInProcessors.h"
#include "effects/ProcessorTools.h"
#include "gpu/Mesh.h"

using namespace GPU;
using fx::Param;

// ---- Motion Blur ----

bool MotionBlurProcessor::create() {
    // The accumulator keeps the blurred picture from one frame to the next; each of the four
    // surfaces serves one of the draws below.
    accumulator_ = fx::NewTarget(renderer_, "Blur accumulator");
    for (auto& s : surfaces_) {
        s = fx::NewSurface(renderer_, true);
    }
    return true;
}

void MotionBlurProcessor::destroy() {
    for (auto& s : surfaces_) {
        s.reset();
    }
    accumulator_.reset();
}

bool MotionBlurProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                               const float* parameters) {
    float blur = Param(count, parameters, 0);
    float burn = Param(count, parameters, 1);
    // a is the weight of the new frame in the accumulator: blur 0 gives 0.51 and blur 1 gives
    // 0.01, so a heavier blur keeps more of the past.
    float a = (1.0f - blur) * 0.5f + 0.01f;
    const Blending over(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha);
    const Blending add(kBlendAdd, kSrcSrcAlpha, kDstOne);
    {
        // The accumulator moves towards the new frame by a.
        fx::Scene scene(renderer_, *accumulator_);
        if (scene.IsOpen()) {
            // On the first frame the accumulator is cleared and a is forced to 1, so it starts as
            // a full copy of the source instead of fading in from transparent black.
            if (firstFrame_) {
                renderer_.ClearColorBuffer(Color(0, 0, 0, 0));
                a = 1.0f;
            }
            surfaces_[0]->SetColor(Color(1, 1, 1, a));
            fx::Show(renderer_, *surfaces_[0], source, over);
        }
    }
    firstFrame_ = false;
    fx::Scene scene(renderer_, target);
    if (scene.IsOpen()) {
        renderer_.ClearColorBuffer(Color(0, 0, 0, 0));
        renderer_.ClearDepthBuffer(1.0f);
        // The accumulator is drawn over the target, then added again at burn·blur, then the source
        // is added at a quarter of that; for example burn 1 and blur 0.8 give 0.8 and 0.2.
        surfaces_[1]->SetColor(Color(1, 1, 1, 1));
        fx::Show(renderer_, *surfaces_[1], *accumulator_, over);
        surfaces_[2]->SetColor(Color(1, 1, 1, burn * blur));
        fx::Show(renderer_, *surfaces_[2], *accumulator_, add);
        surfaces_[3]->SetColor(Color(1, 1, 1, burn * blur * 0.25f));
        fx::Show(renderer_, *surfaces_[3], source, add);
    }
    return true;
}

// ---- Twirl Feedback ----

bool TwirlFeedbackProcessor::create() {
    front_ = fx::NewTarget(renderer_, "Blur accumulator");
    back_ = fx::NewTarget(renderer_, "Blur accumulator");
    picture_ = fx::NewSurface(renderer_, true);
    copy_ = fx::NewSurface(renderer_, false);
    std::vector<TexelCoordType> texels{2};
    // Two grids of kGridCells by kGridCells cells, whose texels twirl rewrites every frame.
    for (auto& g : grids_) {
        g = std::make_unique<GPUGrid>(renderer_, 1, MeshArraysConfiguration(true, false, texels),
                                      Vector2DI(kGridCells, kGridCells), Vector2DF(1, 1));
    }
    // The starting value of the smoothed time step, used until BeforeFrame has blended in real
    // intervals.
    dt_ = 0.04;
    return true;
}

void TwirlFeedbackProcessor::destroy() {
    for (auto& g : grids_) {
        g.reset();
    }
    picture_.reset();
    copy_.reset();
    front_.reset();
    back_.reset();
}

void TwirlFeedbackProcessor::BeforeFrame(double& time) {
    // Exponential smoothing with a weight of 0.1 for the new interval; for example dt_ 0.04 and an
    // interval of 0.1 give 0.046.
    dt_ = 0.1 * (time - time_) + 0.9 * dt_;
    time_ = time;
}

void TwirlFeedbackProcessor::twirl(GPUGrid& grid, float angle, float factor) {
    Mesh* mesh = grid.GetMesh();
    // A missing mesh, an invalid mesh or a mesh without texel layer 0 keeps its previous texels.
    if (!mesh || mesh->IsInvalid() || !mesh->GetTexels(0)) {
        return;
    }
    const float* p = mesh->GetPositions();
    float* t = mesh->GetTexels(0);
    const float c = std::cos(angle), s = std::sin(angle);
    for (int v = 0; v < mesh->GetVertexCount(); ++v) {
        // Positions are halved and y is negated. The texel offset is scaled by 1 +
        // factor·(distance / 0.7071), which is 1 at the centre and 1 + factor at a corner distance
        // of 0.7071. The offset is then turned by angle and shifted by 0.5.
        float x = p[3 * v] / 2.0f, y = -p[3 * v + 1] / 2.0f;
        float scale = 1.0f + factor * std::sqrt(x * x + y * y) / 0.7071067811865476f;
        x *= scale;
        y *= scale;
        t[2 * v] = x * c - y * s + 0.5f;
        t[2 * v + 1] = x * s + y * c + 0.5f;
    }
    mesh->UpdateTexelsBuffer(0);
}

bool TwirlFeedbackProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                                  const float* parameters) {
    float blur = Param(count, parameters, 0);
    float rotation = Param(count, parameters, 1);
    // The angle is proportional to dt_, so the turning speed follows time and not the frame rate;
    // rotation 0.5 gives no turn, and rotation 1 with dt_ 0.04 gives 0.06 radians.
    float angle = (float)((rotation - 0.5) * 3.0 * dt_);
    twirl(*grids_[0], angle, 0.03f);
    // The second grid turns half as far and scales slightly more, which gives a second, offset
    // echo.
    twirl(*grids_[1], angle / 2.0f, 0.031499997f);
    {
        fx::Scene scene(renderer_, *front_);
        if (scene.IsOpen()) {
            if (firstFrame_) {
                // On the first frame back_ holds nothing yet, so front_ receives only a plain copy
                // of the source.
                fx::Show(renderer_, *copy_, source, fx::Copy());
            } else {
                // Above a blur of 0.6 the source weakens: blur 1 gives 0.6.
                float a = blur > 0.6f ? 1.0f - (blur - 0.6f) : 1.0f;
                picture_->SetColor(Color(1, 1, 1, a));
                // With kDstZero the source replaces whatever front_ held before.
                fx::Show(renderer_, *picture_, source,
                         fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstZero));
                // The grid's single strip joins its rows with two triangles
                // that cover half of each row again; blended, they would
                // double the fed-back picture there. They are the strip's
                // only back faces, so culling those drops them.
                renderer_.SetFaceVisibility(kFaceFront);
                // For example blur 0.8 gives an alpha of 0.51 for the previous frame drawn over
                // the source.
                grids_[0]->SetColor(Color(1, 1, 1, blur / 0.8f * 0.5f + 0.01f));
                fx::Show(renderer_, *grids_[0], *back_,
                         fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha));
                // m is positive only for blur above 0.6, and reaches 0.15 at blur 1.
                float m = (blur - 0.6f) * 0.15f / 0.4f;
                if (m > 0) {
                    grids_[1]->SetColor(Color(1, 1, 1, m));
                    fx::Show(renderer_, *grids_[1], *back_,
                             fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstOne));
                }
                renderer_.SetFaceVisibility(kFaceBoth);
            }
        }
    }
    firstFrame_ = false;
    {
        fx::Scene scene(renderer_, target);
        if (scene.IsOpen()) {
            renderer_.SetRenderState(kRenderStateDepthTest, false);
            // With the depth test off, the copy is drawn regardless of any depth left in the
            // target.
            fx::Show(renderer_, *copy_, *front_, fx::Copy());
        }
    }
    // The swap makes this frame's result the back_ that the next frame feeds back.
    std::swap(front_, back_);
    return true;
}

// ---- Larsen ----

bool LarsenSimpleProcessor::create() {
    front_ = fx::NewTarget(renderer_, "Larsen accumulator front");
    back_ = fx::NewTarget(renderer_, "Larson accumulator back");
    feedback_ = fx::NewSurface(renderer_, true);
    // The surface colour is black with alpha 0.8. Texture stage 0 replaces alpha with the previous
    // stage's alpha, so the picture's own alpha does not drive the blend.
    feedback_->SetColor(Color(0, 0, 0, 0.8f));
    feedback_->GetMapping()->SetAlphaCombination(
        0, SamplerAlphaCombination(kAlphaReplace, kAlphaArgPreviousAlpha));
    plain_ = fx::NewSurface(renderer_, false);
    return true;
}

void LarsenSimpleProcessor::destroy() {
    feedback_.reset();
    plain_.reset();
    front_.reset();
    back_.reset();
}

bool LarsenSimpleProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                                 const float* parameters) {
    float size = Param(count, parameters, 0);
    float rotation = Param(count, parameters, 1);
    {
        fx::Scene scene(renderer_, *front_);
        if (scene.IsOpen()) {
            renderer_.SetRenderState(kRenderStateDepthTest, false);
            // The source first fills front_; the previous result is then laid over it.
            fx::Show(renderer_, *plain_, source, fx::Copy());
            if (!firstFrame_) {
                // The previous result, shrunk to the square of half-size s
                // and turned by θ.
                float s = 1.0f - size;
                // θ runs from −π/2 to π/2; rotation 0.5 gives no turn.
                float theta = (float)((rotation - 0.5) * fx::kPi);
                float c = std::cos(theta), n = std::sin(theta);
                auto turn = [&](float x, float y) {
                    return Vector2DF(x * c - y * n, x * n + y * c);
                };
                // The corners are passed as (−s, s), (−s, −s), (s, s), (s, −s), each one turned by
                // θ.
                fx::SetSurfaceCorners(*feedback_, turn(-s, s), turn(-s, -s), turn(s, s),
                                      turn(s, -s));
                fx::Show(renderer_, *feedback_, *back_,
                         fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha));
            }
        }
    }
    firstFrame_ = false;
    {
        fx::Scene scene(renderer_, target);
        if (scene.IsOpen()) {
            renderer_.SetRenderState(kRenderStateDepthTest, false);
            fx::Show(renderer_, *plain_, *front_, fx::Copy());
        }
    }
    // The swap makes this frame's result the next frame's back_, which is what closes the feedback
    // loop.
    std::swap(front_, back_);
    return true;
}
