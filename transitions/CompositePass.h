// One full-screen pass for a whole composite: one or two blend stages (deck A
// over the background, then deck B crossfaded over that), each with its
// keying, copy mode and transition, drawn by a pixel shader generated for
// that combination. Each stage computes exactly what the separate drawings
// of the blender and its transition compute (keying pass, copy shader, mask
// layer), without the targets in between.
//
// The shaders are made when a combination is first drawn and kept for the
// engine run, the sixteen drawn last at most (the Cg translation is also
// cached for the process). Engine
// thread only; from GPU level 2.
#pragma once

#include <string>

#include "gpu/CoordinateMap.h"
#include "gpu/GPUTypes.h"
#include "transitions/TransitionEffect.h"

class GPUSurface;

namespace GPU {
class Renderer;
class RenderTarget2D;
class Texture;
class Texture2D;
} // namespace GPU

// How a picture is keyed before it is blended (the blender's mask modes).
enum CompositeKeying : int { kKeyNone = 0, kKeyLuma = 1, kKeyChroma = 2 };

struct CompositeStage {
    // The picture on top; null is drawn as black (and never keyed).
    GPU::Texture2D* top = nullptr;
    // Where the picture on top is read (the effect of its deck, when that
    // only moves it about); kNone: where it is.
    GPU::CoordinateMap topMap;
    CompositeKeying keying = kKeyNone;
    GPU::Texture2D* filter = nullptr; // the keying filter (one row of filterWidth entries)
    float filterWidth = 1.0f;
    GPU::Texture* hsv = nullptr; // the RGB-to-HSV volume, for chroma keying
    BlenderCopyMode copyMode = kCopyModeNone;
    // Weighted: under × factorA + blend × factorB. Masked: the blend (factors
    // 0 and 1) shows through the mask's alpha, the picture underneath
    // elsewhere; the mask's corners sit at (maskScale, maskScale) ...
    // (1 - maskScale, 1 - maskScale), clamped beyond.
    bool masked = false;
    float factorA = 0.0f, factorB = 1.0f;
    GPU::Texture2D* mask = nullptr;
    float maskScale = 0.0f;
};

class CompositePass {
public:
    enum { kMaxStages = 2 };
    // The combinations kept compiled at once; the one drawn longest ago
    // makes room for a new one. The engine's start primes a dozen; one made
    // again costs a compile, a stall of tens of milliseconds on a software
    // renderer.
    enum { kDefaultMaxCombinations = 64 };
    // Tests: fewer, to see the oldest go (engine thread, between frames).
    static void SetMaxCombinations(int count) { maxCombinations_ = count; }
    static int GetMaxCombinations() { return maxCombinations_; }

    // Draws the stages over `under` (null: black) into target in one scene.
    // False when nothing was drawn: no shader for the combination (logged
    // once), a missing keying texture or mask, or outside an engine run.
    static bool Draw(GPU::Renderer& renderer, GPU::RenderTarget2D& target, GPU::Texture2D* under,
                     const CompositeStage* stages, int count);

    // The Cg source of a combination (for the tests and the logs);
    // underBlack: nothing underneath, drawn as opaque black.
    static std::string ShaderSource(const CompositeStage* stages, int count,
                                    bool underBlack = false);

    // The objects of one engine run; the transitions' shared resources make
    // and release them.
    static void Release();
    // Combinations whose shader is kept.
    static int GetShaderCount();

private:
    static inline int maxCombinations_ = kDefaultMaxCombinations;
};
