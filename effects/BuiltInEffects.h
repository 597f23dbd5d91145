// The fifteen built-in effects. Each passes its display name to
// Effect, sets its GPU level (0, except Contrast), remembers the renderer in
// Init and creates its own processor (BuiltInProcessors.h).
#pragma once

#include "effects/Effect.h"

// Shared behaviour of the built-in effects: the parameter table, Init that
// stores the renderer, an empty Close.
class BuiltInEffect : public Effect {
public:
    struct Parameters {
        int count;
        const char* names[3];
        float defaults[3];
        // Answer of GetPameterDefault for indexes the effect does not have.
        float other;
    };

    bool Init(GPU::Renderer& renderer) override {
        renderer_ = &renderer;
        return true;
    }
    void Close() override {}
    int GetParameterCount() const override { return parameters_.count; }
    const char* GetParameterName(int i) const override;
    float GetPameterDefault(int i) const override;
    // The renderer of the last Init; null before.
    GPU::Renderer* GetRenderer() const { return renderer_; }

protected:
    BuiltInEffect(const char* name, const Parameters& parameters);

    GPU::Renderer* renderer_ = nullptr;
    Parameters parameters_;
};

#define LUMIVO_BUILTIN_EFFECT(Class)                                                               \
    class Class : public BuiltInEffect {                                                           \
    public:                                                                                        \
        Class();                                                                                   \
        Processor* CreateProcessor() override;                                                     \
    };

LUMIVO_BUILTIN_EFFECT(MotionBlur)     // "Motion Blur", Blur
LUMIVO_BUILTIN_EFFECT(Invert)         // "Invert", Color
LUMIVO_BUILTIN_EFFECT(Strips)         // "Strips", Artistic
LUMIVO_BUILTIN_EFFECT(RGBCycle)       // "RGB Cycle", Color
LUMIVO_BUILTIN_EFFECT(Stroboscope)    // "Stroboscope", Artistic
LUMIVO_BUILTIN_EFFECT(Tiling)         // "Tiling", Split
LUMIVO_BUILTIN_EFFECT(TwirlFeedback)  // "Twirl Feedback", Artistic
LUMIVO_BUILTIN_EFFECT(RotoZoom)       // "RotoZoom", 3D
LUMIVO_BUILTIN_EFFECT(Kaleido)        // "Kaleido", Split
LUMIVO_BUILTIN_EFFECT(SplitScrolling) // "Split Scrolling", Split
LUMIVO_BUILTIN_EFFECT(Irisation)      // "Irisation", Artistic
LUMIVO_BUILTIN_EFFECT(Mirror)         // "Mirror", Split
LUMIVO_BUILTIN_EFFECT(EarthQuake)     // "EarthQuake", Artistic
LUMIVO_BUILTIN_EFFECT(LarsenSimple)   // "Larsen", Artistic

#undef LUMIVO_BUILTIN_EFFECT

// "Contrast", Color: level 2 on machines of level 2 or more, else 0. Its
// processor uses the pixel shader "shaders:contrast_ps_1_3.psh" when the
// machine's level is not 0, else the fixed-function path. Also the final
// brightness/contrast stage of the engine.
class Contrast : public BuiltInEffect {
public:
    Contrast();
    Processor* CreateProcessor() override;
};
