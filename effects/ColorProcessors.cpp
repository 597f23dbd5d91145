// Invert, RGB Cycle, Stroboscope and Contrast: the picture drawn once or
// twice with colour combinations, vertex colours and blendings (Contrast
// level 1 with a pixel shader).
#include <cmath>
#include <cstring>
#include <memory>

#include "effects/BuiltInProcessors.h"
#include "effects/ProcessorTools.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "gpu/services/GPUServices.h"

using namespace GPU;
using fx::Param;

// ---- Invert ----

bool InvertProcessor::create() {
    // The picture surface draws the source as is; white_ has vertex colours so it can carry its
    // own colour.
    picture_ = fx::NewSurface(renderer_, false);
    white_ = fx::NewSurface(renderer_, true);
    white_->SetColor(Color(1, 1, 1, 1));
    // Replacing with the previous colour makes white_ ignore its texture and draw its vertex
    // white, the term the picture is subtracted from in draw.
    white_->GetMapping()->SetColorCombination(
        0, SamplerColorCombination(kColorReplace, kColorArgPreviousColor));
    return true;
}

void InvertProcessor::destroy() {
    picture_.reset();
    white_.reset();
}

bool InvertProcessor::draw(RenderTarget2D& target, Texture2D& source, int, const float*) {
    // When the scene cannot open nothing is drawn, yet the frame still counts as processed.
    fx::Scene scene(renderer_, target);
    if (scene.IsOpen()) {
        fx::Show(renderer_, *picture_, source, fx::Copy());
        // White minus the picture.
        fx::Show(renderer_, *white_, source, fx::Blend(kBlendSubtract, kSrcOne, kDstOne));
    }
    return true;
}

// ---- RGB Cycle ----

Color RGBCycleProcessor::ColorFor(double phase, float pattern) {
    // Smooth colour.
    double r = 0.5 + 0.5 * std::cos(phase);
    // The three channels are cosines of the phase at rates 1, 1.2 and 1.44, so they peak at
    // different phases.
    double g = 0.5 + 0.5 * std::cos(1.2 * phase);
    double b = 0.5 + 0.5 * std::cos(1.44 * phase);
    // e is a weighted brightness; below 1 every channel is divided by it. E.g. phase π: r = 0, g ≈
    // 0.10, b ≈ 0.41, e ≈ 0.12, so g becomes ≈ 0.83 and b ≈ 3.5, cut to 1 by the final clamp.
    double e = (1.5 * g + r + 0.5 * b) / 3.0;
    if (e < 1.0) {
        r /= e;
        g /= e;
        b /= e;
    }
    // Step colour.
    static const double steps[8][3] = {{1, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0},
                                       {0, 1, 0}, {1, 1, 1}, {0, 0, 1}, {0, 1, 1}};
    auto frac = [](double x) { return x - std::floor(x); };
    // j is the phase modulo 8, rounded down: phase 10.5 gives frac(1.3125) · 8 = 2.5, so step 2;
    // floor keeps negative phases in 0 ... 7 too, and the clamp guards the top edge.
    int j = (int)(frac(phase / 8.0) * 8.0);
    j = j < 0 ? 0 : (j > 7 ? 7 : j);
    // Primary colour.
    static const double primaries[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // k is the phase modulo 3 in the same way: phase 10.5 gives 0.5 · 3 = 1.5, so green.
    int k = (int)(frac(phase / 3.0) * 3.0);
    k = k < 0 ? 0 : (k > 2 ? 2 : k);

    double c[3];
    const double smooth[3] = {r, g, b};
    // Pattern 0 ... 0.5 fades the smooth colour into the step colour, 0.5 ... 1 fades the step
    // colour into the primary; e.g. 0.25 gives an even smooth/step mix, 0.75 an even step/primary
    // mix.
    if (pattern < 0.5f) {
        double w = 2.0 * pattern;
        for (int i = 0; i < 3; ++i) {
            c[i] = smooth[i] * (1.0 - w) + steps[j][i] * w;
        }
    } else {
        double q = (pattern - 0.5) * 2.0;
        for (int i = 0; i < 3; ++i) {
            c[i] = steps[j][i] * (1.0 - q) + primaries[k][i] * q;
        }
    }
    // The clamp catches the smooth colour scaled past 1, and blend weights outside 0 ... 1 when
    // pattern leaves that range.
    for (double& v : c) {
        v = v < 0 ? 0 : (v > 1 ? 1 : v);
    }
    return Color((float)c[0], (float)c[1], (float)c[2], 1.0f);
}

bool RGBCycleProcessor::create() {
    surface_ = fx::NewSurface(renderer_, true);
    // Modulating the vertex colour by the texture multiplies the picture by the tint that draw
    // sets each frame.
    surface_->GetMapping()->SetColorCombination(
        0, SamplerColorCombination(kColorModulate, kColorArgPreviousColor, kColorArgTextureColor));
    return true;
}

void RGBCycleProcessor::destroy() {
    surface_.reset();
}

Color RGBCycleProcessor::nextTint(int count, const float* parameters) {
    float speed = Param(count, parameters, 0);
    float pattern = Param(count, parameters, 1);
    // The phase advances by speed · Δt · 10: speed 0.5 at Δt 0.04 s adds 0.2 per frame. It is
    // never wrapped, since ColorFor reduces it itself.
    phase_ += speed * dt_ * 10.0;
    return ColorFor(phase_, pattern);
}

bool RGBCycleProcessor::TakeTint(int count, const float* parameters, Color& tint) {
    // Each call advances the phase, exactly as a drawn frame does.
    tint = nextTint(count, parameters);
    return true;
}

bool RGBCycleProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                             const float* parameters) {
    surface_->SetColor(nextTint(count, parameters));
    fx::Scene scene(renderer_, target);
    if (scene.IsOpen()) {
        fx::Show(renderer_, *surface_, source, fx::Copy());
    }
    return true;
}

// ---- Stroboscope ----

bool StroboscopeProcessor::create() {
    picture_ = fx::NewSurface(renderer_, true);
    flash_ = fx::NewSurface(renderer_, true);
    return true;
}

void StroboscopeProcessor::destroy() {
    picture_.reset();
    flash_.reset();
}

bool StroboscopeProcessor::draw(RenderTarget2D& target, Texture2D& source, int count,
                                const float* parameters) {
    float mode = Param(count, parameters, 0);
    float speed = Param(count, parameters, 1);
    float soft = Param(count, parameters, 2);
    // The constant step is per frame.
    phase_ += 10.0 * dt_ * speed + 0.1;
    // E.g. speed 0.4 at Δt 0.04 s adds 0.16 + 0.1 = 0.26 a frame; f keeps only the fraction, and e
    // maps its cosine into 0 ... 1.
    double f = phase_ - std::floor(phase_);
    float e = (float)((std::cos(f * 2.0 * fx::kPiShort) + 1.0) / 2.0);
    // In hard mode e becomes an on/off switch, cut at 0.5.
    if (soft < 0.5f) {
        e = e < 0.5f ? 0.0f : 1.0f;
    }

    fx::Scene scene(renderer_, target);
    if (!scene.IsOpen()) {
        return true;
    }
    Mapping& flash = *flash_->GetMapping();
    // Thirds of the mode choose the style: below 0.33 (the default 0) flashes to black, below 0.66
    // flashes white, and above fades in the negative.
    if (mode < 0.33f) {
        // The picture flashes to black: colour from the texture, alpha from
        // the vertex.
        renderer_.ClearColorBuffer(Color(0, 0, 0, 0));
        // With the buffer cleared to black and the destination weighted zero, the output is the
        // picture scaled by e.
        picture_->SetColor(Color(0, 0, 0, e));
        fx::Show(renderer_, *picture_, source, fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstZero));
    } else if (mode < 0.66f) {
        // A white flash over the picture.
        picture_->SetColor(Color(1, 1, 1, 1));
        fx::Show(renderer_, *picture_, source, fx::Copy());
        // Two modes share flash_ with different colour combinations, so the combination is set
        // again on each frame.
        flash_->SetColor(Color(1, 1, 1, e));
        flash.SetColorCombination(0,
                                  SamplerColorCombination(kColorReplace, kColorArgPreviousColor));
        fx::Show(renderer_, *flash_, source, fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstOne));
    } else {
        // The negative faded in over the picture.
        picture_->SetColor(Color(1, 1, 1, 1));
        fx::Show(renderer_, *picture_, source, fx::Copy());
        flash_->SetColor(Color(1, 1, 1, e));
        // Previous colour minus texture gives white minus the picture; alpha e cross-fades from
        // the picture to this negative.
        flash.SetColorCombination(0, SamplerColorCombination(kColorSubtract, kColorArgPreviousColor,
                                                             kColorArgTextureColor));
        fx::Show(renderer_, *flash_, source,
                 fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha));
    }
    return true;
}

// ---- Contrast, level 0: fixed-function ----

bool ContrastProcessorGPULevel0::create() {
    // private_ holds the brightness pass, which the second scene reads back as a texture.
    private_ = fx::NewTarget(renderer_, "Contrast Processor L0");
    r_ = fx::NewSurface(renderer_, true);
    s_ = fx::NewSurface(renderer_, true);
    // A surface, mesh or mapping that could not be made fails create, and so Start.
    for (GPUSurface* s : {r_.get(), s_.get()}) {
        if (s->IsInvalid() || !s->GetMesh() || s->GetMesh()->IsInvalid() || !s->GetMapping() ||
            s->GetMapping()->IsInvalid()) {
            return false;
        }
    }
    // r_ ignores its texture and draws its grey vertex colour, the |k| added in the first pass.
    r_->GetMapping()->SetColorCombination(
        0, SamplerColorCombination(kColorReplace, kColorArgPreviousColor));
    return true;
}

void ContrastProcessorGPULevel0::destroy() {
    r_.reset();
    s_.reset();
    private_.reset();
}

bool ContrastProcessorGPULevel0::draw(RenderTarget2D& target, Texture2D& source, int count,
                                      const float* parameters) {
    float b = Param(count, parameters, 0);
    float c = Param(count, parameters, 1);
    // The defaults (0.5, 0) leave the picture unchanged, so draw gives the same false that
    // ProcessFrame gives for pass-through.
    if (b == 0.5f && c == 0.0f) {
        return false; // nothing to do
    }
    // k merges brightness with the contrast offset: b 0.7, c 0.2 gives k = 0.2 − 0.1 = 0.1; b 0.5,
    // c 0.4 gives k = −0.2.
    float k = (b - 0.5f) - c / 2.0f;
    float ak = std::fabs(k);
    r_->SetColor(Color(ak, ak, ak, 0));
    s_->SetColor(Color(0, 0, 0, c));
    {
        fx::Scene scene(renderer_, *private_);
        if (scene.IsOpen()) {
            renderer_.SetRenderState(kRenderStateDepthTest, false);
            renderer_.SetRenderState(kRenderStateBlending, true);
            if (k > 0) {
                // picture + k
                fx::Show(renderer_, *s_, source, fx::Copy());
                fx::Show(renderer_, *r_, source, fx::Blend(kBlendAdd, kSrcOne, kDstOne));
            } else {
                // picture - |k|
                renderer_.ClearColorBuffer(Color(ak, ak, ak, 0));
                fx::Show(renderer_, *s_, source, fx::Blend(kBlendSubtract, kSrcOne, kDstOne));
            }
        }
    }
    fx::Scene scene(renderer_, target);
    if (scene.IsOpen()) {
        // P, then P·c on top: P·(1 + c).
        fx::Show(renderer_, *s_, *private_, fx::Copy());
        // With c ≤ 0 only the copy is drawn. Traced: b 0.5, c 0.4 turns a grey of 0.5 into 0.3 in
        // private_ and 0.3 · 1.4 = 0.42 on the target.
        if (c > 0) {
            fx::Show(renderer_, *s_, *private_, fx::Blend(kBlendAdd, kSrcSrcAlpha, kDstOne));
        }
    }
    return true;
}

// ---- Contrast, level 1: pixel shader ----

const char* ContrastProcessorGPULevel1::kShaderPath = "shaders:contrast_ps_1_3.psh";
const char* ContrastProcessorGPULevel1::kMixShaderPath = "shaders:contrast_mix_ps.psh";
const char* ContrastProcessorGPULevel1::kTintMixShaderPath = "shaders:contrast_tint_mix_ps.psh";

namespace {
// The text of a resource or file; empty when it cannot be read.
std::string readText(const char* name) {
    // With a resources service, resource and file paths are read through it; without one, only a
    // file path is opened directly, so a resource path yields empty text.
    VelResourcesService* resources = VelResourcesService::Get();
    Path path(name, true);
    if (resources && (path.IsResource() || path.IsFile())) {
        size_t length = 0;
        // The buffer is owned here and released on return; a null buffer gives empty text.
        std::unique_ptr<char[]> buffer(resources->CreateBuffer(path, true, &length));
        if (buffer) {
            return std::string(buffer.get(), length);
        }
        return std::string();
    }
    FILE* f = path.IsFile() ? fopen(path.GetPath(), "rb") : nullptr;
    std::string text;
    if (f) {
        char chunk[4096];
        size_t n;
        // Reads 4096-byte chunks until fread returns 0, at end of file or on error, keeping
        // whatever was read.
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
            text.append(chunk, n);
        }
        fclose(f);
    }
    return text;
}
} // namespace

bool ContrastProcessorGPULevel1::create() {
    // Empty text stands for failure, so an empty shader file fails create just as a missing one
    // does.
    std::string source = readText(kShaderPath);
    if (source.empty()) {
        Trace::UserLog("Could not read the pixel shader %s", kShaderPath);
        return false;
    }
    shader_.reset(ShaderFactory::CreatePixelShader(renderer_, source));
    if (!shader_ || shader_->IsInvalid()) {
        Trace::UserLog("Could not compile the pixel shader %s: %s", kShaderPath,
                       shader_ ? shader_->GetCompilationResultString().c_str() : "");
        shader_.reset();
        return false;
    }
    program_.reset(ShaderFactory::CreateShaderProgram(*shader_));
    if (!program_ || program_->IsInvalid()) {
        program_.reset();
        shader_.reset();
        return false;
    }
    surface_ = fx::NewSurface(renderer_, false);
    // The mix shaders are loaded only from GPU level 2; their failure does not fail create but
    // leaves the mix members empty.
    if (GPULevelService::Instance()->GetLevel() >= 2) {
        createMix();
    }
    return true;
}

namespace {
// A mix shader of the final pass with its program and a surface of `units`
// coordinate arrays, each picture turned the right way up for its own
// texture; all three empty when one cannot be made.
void loadMixShader(Renderer& renderer, const char* path, int units,
                   std::unique_ptr<PixelShader>& shader, std::unique_ptr<ShaderProgram>& program,
                   std::unique_ptr<GPUSurface>& surface) {
    std::string source = readText(path);
    if (source.empty()) {
        Trace::UserLog("Could not read the pixel shader %s", path);
        return;
    }
    shader.reset(ShaderFactory::CreatePixelShader(renderer, source));
    if (!shader || shader->IsInvalid()) {
        Trace::UserLog("Could not compile the pixel shader %s: %s", path,
                       shader ? shader->GetCompilationResultString().c_str() : "");
        shader.reset();
        return;
    }
    program.reset(ShaderFactory::CreateShaderProgram(*shader));
    // One texel array of two coordinates per sampler: 2 arrays for the under and over pictures, 1
    // for the tinted mix.
    std::vector<TexelCoordType> texels((size_t)units, 2);
    surface = std::make_unique<GPUSurface>(renderer, (unsigned char)units,
                                           MeshArraysConfiguration(false, false, texels),
                                           Vector2DF(1, 1));
    // The program is checked here, together with the surface, and any failure empties all three
    // outputs at once.
    if (!program || program->IsInvalid() || surface->IsInvalid()) {
        surface.reset();
        program.reset();
        shader.reset();
    }
}
} // namespace

void ContrastProcessorGPULevel1::createMix() {
    // The two shaders load independently: either may fail while the other works.
    loadMixShader(renderer_, kMixShaderPath, 2, mixShader_, mixProgram_, mixSurface_);
    loadMixShader(renderer_, kTintMixShaderPath, 1, tintShader_, tintProgram_, tintSurface_);
}

void ContrastProcessorGPULevel1::destroy() {
    surface_.reset();
    program_.reset(); // programs before their shaders
    shader_.reset();
    mixSurface_.reset();
    mixProgram_.reset();
    mixShader_.reset();
    tintSurface_.reset();
    tintProgram_.reset();
    tintShader_.reset();
}

bool ContrastProcessorGPULevel1::drawMix(Renderer& renderer, RenderTarget2D* target,
                                         PixelShader& shader, ShaderProgram& program,
                                         GPUSurface& surface, Texture2D* const* pictures, int count,
                                         float amount, const float* parameters) {
    // Brightness and contrast follow the same k formula as draw; e.g. b 0.8, c 0.2 sends
    // brightness 0.2, contrast 0.2 and the amount unchanged.
    float b = Param(count, parameters, 0);
    float c = Param(count, parameters, 1);
    if (b == 0.5f && c == 0.0f) {
        return false; // nothing of the effect to draw with the mix
    }
    try {
        ShaderFloat brightness("brightness", (b - 0.5f) - c / 2.0f), contrast("contrast", c),
            weight("amount", amount);
        shader.SetParameter(brightness);
        shader.SetParameter(contrast);
        shader.SetParameter(weight);
        fx::Scene scene(renderer_, *target);
        if (scene.IsOpen()) {
            renderer_.SetRenderState(kRenderStateDepthTest, false);
            renderer_.SetRenderState(kRenderStateBlending, false);
            renderer_.BindShaderProgram(program);
            // Pictures of the target's size are read at their texel centres:
            // nearest filtering reads the same values as linear, for less work.
            for (unsigned char i = 0; i < surface.GetMapping()->GetSamplerCount(); ++i) {
                surface.SetTexture(i, *pictures[i]);
                // E.g. a picture of exactly the target's size is point-filtered, while any other
                // size keeps linear filtering.
                const SamplerFilteringParameter f =
                    pictures[i]->GetSize() == target->GetSize() ? kFilterPoint : kFilterLinear;
                surface.GetMapping()->SetSamplerFiltering(i, SamplerFiltering(f, f));
            }
            surface.Display();
        }
    } catch (...) {
        // As in ProcessFrame, a throw is logged, an open scene is ended and true is returned.
        Trace::UserLog("Exception trapped doing %s", word_);
        if (renderer.IsInScene()) {
            renderer.EndScene();
        }
    }
    return true;
}

bool ContrastProcessorGPULevel1::ProcessMixedFrame(Renderer& renderer, RenderTarget2D* target,
                                                   Texture2D* under, Texture2D* over, float amount,
                                                   int count, float* parameters) {
    // mixProgram_ is set only after a complete load at level 2, and mixShader_ and mixSurface_ are
    // set along with it, so both exist for the call below.
    if (!target || !under || !over || !mixProgram_) {
        return false;
    }
    Texture2D* const pictures[2] = {under, over};
    return drawMix(renderer, target, *mixShader_, *mixProgram_, *mixSurface_, pictures, count,
                   amount, parameters);
}

bool ContrastProcessorGPULevel1::ProcessTintedMixFrame(Renderer& renderer, RenderTarget2D* target,
                                                       Texture2D* under, const Color& tint,
                                                       float amount, int count, float* parameters) {
    if (!target || !under || !tintProgram_) {
        return false;
    }
    // The tint goes to the tint shader before drawMix sets brightness, contrast and amount on the
    // same shader.
    ShaderFloat4 colour("tint", Vector4DF(tint.red, tint.green, tint.blue, tint.alpha));
    tintShader_->SetParameter(colour);
    Texture2D* const pictures[1] = {under};
    return drawMix(renderer, target, *tintShader_, *tintProgram_, *tintSurface_, pictures, count,
                   amount, parameters);
}

bool ContrastProcessorGPULevel1::draw(RenderTarget2D& target, Texture2D& source, int count,
                                      const float* parameters) {
    float b = Param(count, parameters, 0);
    float c = Param(count, parameters, 1);
    if (b == 0.5f && c == 0.0f) {
        return false; // nothing to do
    }
    // A null program_ means create could not load or compile the shader.
    if (!program_) {
        return false;
    }
    float k = (b - 0.5f) - c / 2.0f;
    ShaderFloat brightness("brightness", k), contrast("contrast", c);
    shader_->SetParameter(brightness);
    shader_->SetParameter(contrast);
    fx::Scene scene(renderer_, target);
    if (scene.IsOpen()) {
        renderer_.SetRenderState(kRenderStateDepthTest, false);
        renderer_.SetRenderState(kRenderStateBlending, false);
        renderer_.BindShaderProgram(*program_);
        surface_->GetMapping()->SetSamplerTexture(0, source);
        surface_->Display();
    }
    return true;
}
