/*
 * Turns the mix into A and B weights along the chosen curve, then draws them with the shared copy
 * step or hands them to a composite stage.
 */
#include "transitions/TransparencyTransitionEffect.h"

#include <cmath>

#include "transitions/CompositePass.h"

TransparencyTransitionEffect::TransparencyTransitionEffect(const std::string& name,
                                                           TransparencyCurve curve, int level)
    : TransitionEffect(name, level), curve_(curve) {}

void TransparencyTransitionEffect::GetFactors(TransparencyCurve curve, float x, float& factorA,
                                              float& factorB) {
    // Linear at 0.5 gives 0.5 and 0.5.
    if (curve == kCurveLinear) {
        factorA = 1.0f - x;
        factorB = x;
        return;
    }
    // Both decks stay strong through the middle; the smooth curve rises
    // more slowly.
    const float k = curve == kCurveExponential ? 5.0f : 3.0f;
    // With k = 5 at x = 0.5 both weights are 1 − e^−2.5 ≈ 0.918; with k = 3 both are ≈ 0.777. At x
    // = 0, A is ≈ 0.993 rather than exactly 1.
    factorA = 1.0f - std::exp(-k * (1.0f - x));
    factorB = 1.0f - std::exp(-k * x);
}

bool TransparencyTransitionEffect::ProcessFrame(GPU::Renderer& renderer,
                                                GPU::RenderTarget2D* target, GPU::Texture2D* a,
                                                GPU::Texture2D* b, float mix, const GPU::Vector2DF&,
                                                const GPU::Vector2DF&) {
    float factorA = 0, factorB = 0;
    GetFactors(curve_, mix, factorA, factorB);
    RenderDefaultCopy(renderer, target, a, b, factorA, factorB);
    // Always true: the frame counts as drawn even when RenderDefaultCopy skipped it.
    return true;
}

bool TransparencyTransitionEffect::GetCompositeStage(float mix, CompositeStage& stage) {
    // Uses the same factors as ProcessFrame, so the composite path matches the direct one.
    GetFactors(curve_, mix, stage.factorA, stage.factorB);
    stage.masked = false;
    stage.copyMode = copyMode_;
    return true;
}
