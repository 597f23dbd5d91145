/*
 * Defines the built-in effects: the base class answers parameter queries from a fixed table, and a
 * macro expands each effect's constructor and CreateProcessor. Contrast picks its level and its
 * processor from the GPU level service. RegisterBuiltInEffects adds one instance of each effect to
 * a library under a category name. Every CreateProcessor returns null until Init has stored a
 * renderer; after that it builds a new processor on that renderer.
 */
#include "effects/BuiltInEffects.h"

#include "effects/BuiltInProcessors.h"
#include "effects/EffectLibrary.h"
#include "gpu/services/GPUServices.h"

BuiltInEffect::BuiltInEffect(const char* name, const Parameters& parameters)
    : Effect(name), parameters_(parameters) {
    // Every built-in effect starts at level 0; only the Contrast constructor changes it
    // afterwards.
    level_ = 0;
}

// Out-of-range indexes give null instead of reading the three-slot array; e.g. Stroboscope (count
// 3) names index 2 "Hard/soft" and gives null for 3 or -1.
const char* BuiltInEffect::GetParameterName(int i) const {
    return (i >= 0 && i < parameters_.count) ? parameters_.names[i] : nullptr;
}

// Indexes outside 0 ... count-1 fall back to the table's last field: MotionBlur gives 0.5 for
// index 2, Invert (count 0) gives 0.5 for every index, and Kaleido gives -1.
float BuiltInEffect::GetPameterDefault(int i) const {
    return (i >= 0 && i < parameters_.count) ? parameters_.defaults[i] : parameters_.other;
}

// Each table: count, labels, defaults, and the answer for other indexes
// (the default of index 1, or -1 for Kaleido and Split Scrolling).
#define LUMIVO_DEFINE_EFFECT(Class, Name, ProcessorClass, ...)                                     \
    Class::Class() : BuiltInEffect(Name, Parameters{__VA_ARGS__}) {}                               \
    Processor* Class::CreateProcessor() {                                                          \
        return renderer_ ? new ProcessorClass(*renderer_) : nullptr;                               \
    }

// Each use expands to a constructor passing its table in field order (count, names, defaults,
// other) and a CreateProcessor for the named class; in every table here, slots past count hold
// null names and 0 defaults.
LUMIVO_DEFINE_EFFECT(MotionBlur, "Motion Blur", MotionBlurProcessor, 2,
                     {"Blur level", "Burn", nullptr}, {0.5f, 0.5f, 0.0f}, 0.5f)
LUMIVO_DEFINE_EFFECT(Invert, "Invert", InvertProcessor, 0, {nullptr, nullptr, nullptr},
                     {0.0f, 0.0f, 0.0f}, 0.5f)
LUMIVO_DEFINE_EFFECT(Strips, "Strips", StripsProcessor, 2, {"Speed", "Mode", nullptr},
                     {0.2f, 0.0f, 0.0f}, 0.0f)
LUMIVO_DEFINE_EFFECT(RGBCycle, "RGB Cycle", RGBCycleProcessor, 2, {"Speed", "Pattern", nullptr},
                     {0.5f, 0.0f, 0.0f}, 0.0f)
LUMIVO_DEFINE_EFFECT(Stroboscope, "Stroboscope", StroboscopeProcessor, 3,
                     {"Mode", "Speed", "Hard/soft"}, {0.0f, 0.4f, 0.4f}, 0.4f)
LUMIVO_DEFINE_EFFECT(Tiling, "Tiling", TilingProcessor, 1, {"Level", nullptr, nullptr},
                     {0.5f, 0.0f, 0.0f}, 0.5f)
LUMIVO_DEFINE_EFFECT(TwirlFeedback, "Twirl Feedback", TwirlFeedbackProcessor, 2,
                     {"Blur level", "Rotation", nullptr}, {0.7f, 0.8f, 0.0f}, 0.8f)
LUMIVO_DEFINE_EFFECT(RotoZoom, "RotoZoom", RotoZoomProcessor, 2,
                     {"Rotation Speed", "Zoom Speed", nullptr}, {0.5f, 0.8f, 0.0f}, 0.8f)
LUMIVO_DEFINE_EFFECT(Kaleido, "Kaleido", KaleidoProcessor, 2, {"Speed", "Divisions", nullptr},
                     {0.5f, 0.2f, 0.0f}, -1.0f)
LUMIVO_DEFINE_EFFECT(SplitScrolling, "Split Scrolling", SplitScrollingProcessor, 2,
                     {"Speed", "Mode", nullptr}, {0.25f, 0.0f, 0.0f}, -1.0f)
LUMIVO_DEFINE_EFFECT(Irisation, "Irisation", IrisationProcessor, 2, {"Offset", "Rotation", nullptr},
                     {0.2f, 0.0f, 0.0f}, 0.0f)
LUMIVO_DEFINE_EFFECT(Mirror, "Mirror", MirrorProcessor, 2, {"X", "Y", nullptr}, {0.5f, 0.5f, 0.0f},
                     0.5f)
LUMIVO_DEFINE_EFFECT(EarthQuake, "EarthQuake", EarthQuakeProcessor, 2,
                     {"EarthQuake", "Update Speed", nullptr}, {0.5f, 0.5f, 0.0f}, 0.5f)
LUMIVO_DEFINE_EFFECT(LarsenSimple, "Larsen", LarsenSimpleProcessor, 2,
                     {"Size", "Rotation", nullptr}, {0.2f, 0.5f, 0.0f}, 0.5f)

#undef LUMIVO_DEFINE_EFFECT

Contrast::Contrast()
    : BuiltInEffect("Contrast",
                    Parameters{2, {"Brightness", "Contrast", nullptr}, {0.5f, 0.0f, 0.0f}, 0.0f}) {
    // Level 2 only when the machine reports 2 or more; a level-1 machine gets 0 here, although
    // CreateProcessor then picks the shader processor.
    level_ = GPULevelService::Instance()->GetLevel() >= 2 ? 2 : 0;
}

Processor* Contrast::CreateProcessor() {
    if (!renderer_) {
        return nullptr;
    }
    // The level is read on each call rather than taken from the constructor: any non-zero level,
    // including 1, selects the pixel-shader processor.
    if (GPULevelService::Instance()->GetLevel() != 0) {
        return new ContrastProcessorGPULevel1(*renderer_);
    }
    return new ContrastProcessorGPULevel0(*renderer_);
}

void RegisterBuiltInEffects(EffectLibrary& library) {
    // Each effect is allocated once and handed to the library by reference with its category name;
    // Contrast is added last.
    library.Add(*new MotionBlur, "Blur");
    library.Add(*new Invert, "Color");
    library.Add(*new Strips, "Artistic");
    library.Add(*new RGBCycle, "Color");
    library.Add(*new Stroboscope, "Artistic");
    library.Add(*new Tiling, "Split");
    library.Add(*new TwirlFeedback, "Artistic");
    library.Add(*new RotoZoom, "3D");
    library.Add(*new Kaleido, "Split");
    library.Add(*new SplitScrolling, "Split");
    library.Add(*new Irisation, "Artistic");
    library.Add(*new Mirror, "Split");
    library.Add(*new EarthQuake, "Artistic");
    library.Add(*new LarsenSimple, "Artistic");
    library.Add(*new Contrast, "Color");
}
