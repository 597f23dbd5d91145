// Crossfades by transparency: A fades out and B fades in along a curve.
#pragma once

#include "transitions/TransitionEffect.h"

enum TransparencyCurve : int {
    kCurveLinear = 0,
    kCurveExponential = 1,
    kCurveSmoothExponential = 2,
};

class TransparencyTransitionEffect : public TransitionEffect {
public:
    TransparencyTransitionEffect(const std::string& name, TransparencyCurve curve, int level = 0);

    bool ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::Texture2D* a,
                      GPU::Texture2D* b, float mix, const GPU::Vector2DF& offset,
                      const GPU::Vector2DF& scale) override;
    bool GetCompositeStage(float mix, CompositeStage& stage) override;

    TransparencyCurve GetCurve() const { return curve_; }
    // The weights of A and B at a mix value.
    static void GetFactors(TransparencyCurve curve, float mix, float& factorA, float& factorB);

private:
    TransparencyCurve curve_;
};
