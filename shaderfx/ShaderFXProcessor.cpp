/*
 * Runs one shader effect's passes on a renderer for each frame. The constructor builds private
 * effect data, per-pass sampler mappings and meshes, and the built-in variable list; any failure
 * sets invalid_, so Start and ProcessFrame then return false. Each frame, BeforeFrame records the
 * time and date, ProcessFrame updates the variables, draws the passes that target textures and
 * then the "output" passes into the given target, and AfterFrame counts the frame. TIMEDELTA is
 * right only when BeforeFrame and AfterFrame bracket every ProcessFrame.
 */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "foundation/Platform.h"
#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shader.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/Transform.h"
#include "gpu/services/GPUServices.h"
#include "shaderfx/ShaderFXAudio.h"
#include "shaderfx/ShaderFXEffect.h"

using namespace GPU;

namespace {

// The constructor creates each built-in at 0, update_variable_values refreshes it, and every
// shader and pass condition receives it under its name; every name used by update_variable_values
// must be listed here, because those calls dereference Find's result unchecked.
const char* const kBuiltIns[] = {"timer",      "render_count", "elapsed_time", "audio_level",
                                 "bass_level", "tempo",        "beat_phase",   "bar_phase"};

// A pass whose render target is "output" draws into the frame's target; any other pass draws into
// a render-target texture of the effect.
bool isOutput(const char* name) {
    return strcmp(name, "output") == 0;
}

// Opens a scene for a block and always closes it.
class SceneGuard {
public:
    // A BeginScene result of 0 counts as opened, and only then does the destructor call EndScene,
    // so a continue or an exception inside the block still ends the scene.
    SceneGuard(Renderer& r, RenderTarget2D& target) : r_(r), open_(r.BeginScene(target) == 0) {}
    ~SceneGuard() {
        if (open_) {
            r_.EndScene();
        }
    }
    SceneGuard(const SceneGuard&) = delete;
    SceneGuard& operator=(const SceneGuard&) = delete;
    bool IsOpen() const { return open_; }

private:
    Renderer& r_;
    bool open_;
};

} // namespace

// Construction stops at the first failure with invalid_ set, leaving later steps undone, builtins_
// among them; ProcessFrame tests invalid_ first, so it never reaches the unset list.
ShaderFXProcessor::ShaderFXProcessor(ShaderFXEffect& effect, Renderer& renderer)
    : Processor(renderer), effect_(effect), data_(new FXEffectData(effect.GetData())) {
    for (int i = 0; i < ShaderFXEffect::kMaxPasses; ++i) {
        programs_[i] = effect.GetProgram(i);
    }
    for (int i = 0; i < data_->textures->GetCount(); ++i) {
        // Every effect texture is created at the renderer's size; any nonzero result counts as
        // failure.
        if (data_->textures->Get(i)->create_texture(renderer, renderer.GetSize()) != 0) {
            invalid_ = true;
            return;
        }
    }
    const int passes = data_->passes->GetCount();
    for (int i = 0; i < passes; ++i) {
        if (!create_mapping_for_pass(i)) {
            invalid_ = true;
            return;
        }
    }
    // Meshes are built only after every mapping exists, because each mesh is created from its
    // pass's mapping; a pass naming a shape the effect lacks invalidates the processor.
    for (int i = 0; i < passes; ++i) {
        FXShape* shape = data_->shapes->Find(data_->passes->Get(i)->shape_);
        meshes_[i] = shape ? shape->create_graphic_object(renderer, *mappings_[i],
                                                          data_->passes->Get(i)->unitCount_)
                           : nullptr;
        if (!meshes_[i]) {
            invalid_ = true;
            return;
        }
    }
    builtins_.reset(new FXVariableList);
    for (const char* name : kBuiltIns) {
        builtins_->Append(new FXVariable("", name, kFXVariableNormal, 0.0f));
    }
}

ShaderFXProcessor::~ShaderFXProcessor() {
    // All kMaxPasses slots are released, not only as many as the effect has passes.
    for (int i = 0; i < ShaderFXEffect::kMaxPasses; ++i) {
        delete meshes_[i];
        delete mappings_[i];
    }
}

// The mapping gets one unit for each sampler of the pass; an invalid one is deleted here, and the
// pass's slot is left untouched.
bool ShaderFXProcessor::create_mapping_for_pass(int pass) {
    FXPass* p = data_->passes->Get(pass);
    if (!p) {
        return false;
    }
    Mapping* m = Mapping::Create(renderer_, (unsigned char)p->unitCount_);
    if (!m || m->IsInvalid()) {
        delete m;
        return false;
    }
    mappings_[pass] = m;
    return true;
}

bool ShaderFXProcessor::Start(Renderer& /*renderer*/, double& time) {
    frames_ = 0;
    // All three times start equal, so the first TIMEDELTA and elapsed_time are 0; the result is
    // false for a processor whose construction failed.
    start_ = previous_ = current_ = time;
    return !invalid_;
}

void ShaderFXProcessor::BeforeFrame(double& time) {
    current_ = time;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Year, month (1 to 12), day and seconds since local midnight: 14:30:05 gives 14*3600 + 30*60
    // + 5 = 52205.
    date_ =
        Vector4DF((float)(local.tm_year + 1900), (float)(local.tm_mon + 1), (float)local.tm_mday,
                  (float)(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
}

void ShaderFXProcessor::AfterFrame() {
    ++frames_;
    // The next frame's TIMEDELTA is measured from this frame's time.
    previous_ = current_;
}

float ShaderFXProcessor::get_parameter_value(int i) const {
    FXVariable* v = data_->variables->Get(i);
    // 0 for an index with no variable.
    return v ? v->GetValue() : 0.0f;
}

float ShaderFXProcessor::GetBuiltInValue(const char* name) const {
    // 0 for an unknown name, and for every name when construction failed before the list was made.
    FXVariable* v = builtins_ ? builtins_->Find(name) : nullptr;
    return v ? v->GetValue() : 0.0f;
}

void ShaderFXProcessor::update_variable_values(int count, const float* values) {
    for (int i = 0; i < data_->variables->GetCount(); ++i) {
        FXVariable& v = *data_->variables->Get(i);
        // With count 2 and four variables, variables 0 and 1 take values[0] and values[1], and
        // variables 2 and 3 take their default parameters; a null values array gives defaults to
        // all.
        float p = (values && i < count) ? values[i] : v.GetDefaultParameter();
        v.update_value(p, (float)current_);
    }
    builtins_->Find("timer")->SetValue((float)current_);
    builtins_->Find("render_count")->SetValue((float)frames_);
    builtins_->Find("elapsed_time")->SetValue((float)(current_ - start_));
    // Audio built-ins change only when the service reports a value, so otherwise they keep the
    // last one (0 at first).
    if (I_ShaderFXAudio* audio = ShaderFXAudio::Get()) {
        float level = 0.0f;
        if (audio->GetVolume(level)) {
            builtins_->Find("audio_level")->SetValue(level);
        }
        if (audio->GetBass(level)) {
            builtins_->Find("bass_level")->SetValue(level);
        }
        float tempo = 0.0f, beat = 0.0f, bar = 0.0f;
        if (audio->GetBeat(tempo, beat, bar)) {
            builtins_->Find("tempo")->SetValue(tempo);
            builtins_->Find("beat_phase")->SetValue(beat);
            builtins_->Find("bar_phase")->SetValue(bar);
        }
    }
}

// Sets the pass's blending, then fills each sampler unit, up to both the pass's and the mapping's
// unit count. Names are tried in order: the frame's source, the skipped background and output
// names, the service's two colour-conversion volumes, then an effect sampler's texture on its read
// side. A missing or invalid texture leaves the unit as it was. Always returns true.
bool ShaderFXProcessor::update_mapping_for_pass(int pass) {
    FXPass& p = *data_->passes->Get(pass);
    Mapping& m = *mappings_[pass];
    renderer_.SetBlending(Blending((BlendingFunction)p.blendOp_, (BlendingSrcFactor)p.srcBlend_,
                                   (BlendingDstFactor)p.dstBlend_));
    for (int k = 0; k < p.unitCount_ && k < m.GetSamplerCount(); ++k) {
        const char* name = p.sampler_[k];
        const Texture* texture = nullptr;
        const FXSampler* sampler = nullptr;
        if (strcmp(name, "input_visual") == 0) {
            texture = input_;
        } else if (strcmp(name, "input_background") == 0 || isOutput(name)) {
            continue;
        } else if (strcmp(name, "reserved_rgb_2_hsv") == 0) {
            texture = GPUResourceService::Instance()->GetRGBToHSVVolume();
        } else if (strcmp(name, "reserved_hsv_2_rgb") == 0) {
            texture = GPUResourceService::Instance()->GetHSVToRGBVolume();
        } else if ((sampler = data_->samplers->Find(name)) != nullptr) {
            FXTexture* t = data_->textures->Find(sampler->GetTextureName());
            texture = t ? t->GetReadTexture() : nullptr;
        }
        if (!texture || texture->IsInvalid()) {
            continue;
        }
        m.SetSamplerTexture((unsigned char)k, *texture);
        // Only effect samplers carry wrapping and filtering; the other textures keep the unit's
        // settings.
        if (sampler) {
            m.SetSamplerWrapping((unsigned char)k, sampler->GetWrapping());
            m.SetSamplerFiltering((unsigned char)k, sampler->GetFiltering());
        }
    }
    return true;
}

void ShaderFXProcessor::shader_render_code(int pass) {
    FXPass& p = *data_->passes->Get(pass);
    Renderer& r = renderer_;
    // Depth, blending, fill and culling come from the pass each time, since every pass may differ.
    r.SetRenderState(kRenderStateDepthTest, p.zEnable_);
    r.SetRenderState(kRenderStateBlending, p.alphaBlend_);
    r.SetRasterizationMode((RasterizationMode)p.fillMode_);
    r.SetFaceVisibility((Face)p.cullMode_);
    if (p.resetZ_) {
        r.ClearDepthBuffer(1.0f);
    }
    if (p.resetColor_) {
        r.ClearColorBuffer(Color(0, 0, 0, 0));
    }
    r.GetModelviewMatrix()->LoadIdentity();
    r.GetProjectionMatrix()->LoadIdentity();
    FXShader* vertex = data_->vertexShader(pass);
    FXShader* pixel = data_->pixelShader(pass);
    // Only a pass with a vertex shader gets the perspective and the view translation; otherwise
    // both matrices stay identity.
    if (vertex) {
        r.GetProjectionMatrix()->Perspective(p.fov_, p.aspect_, p.zMin_, p.zMax_);
        r.GetModelviewMatrix()->Translate(
            Vector3DF(p.viewPoint_[0], p.viewPoint_[1], p.viewPoint_[2]));
    }
    update_mapping_for_pass(pass);
    Mapping& m = *mappings_[pass];
    // Without a pixel shader, unit 0 takes its alpha from the texture.
    if (!pixel) {
        m.SetAlphaCombination(0, SamplerAlphaCombination(kAlphaReplace, kAlphaArgPreviousAlpha,
                                                         kAlphaArgTextureAlpha,
                                                         kAlphaArgTextureAlpha));
    }
    r.BindMapping(m);
    ShaderProgram* program = programs_[pass];
    if (program) {
        // The pixel shader comes first, so shaders[0] is the one that receives the MAX_TEX_COORDS
        // values below.
        Shader* shaders[2] = {pixel ? pixel->GetCompiled() : nullptr,
                              vertex ? vertex->GetCompiled() : nullptr};
        for (Shader* s : shaders) {
            if (!s) {
                continue;
            }
            for (int i = 0; i < data_->variables->GetCount(); ++i) {
                FXVariable& v = *data_->variables->Get(i);
                ShaderFloat value(v.GetName(), v.GetValue());
                s->SetParameter(value);
            }
            ShaderTransformationMatrix wvp("WorldViewProj", kModelviewProjection);
            s->SetParameter(wvp);
            // What ISF effects read: the size drawn into, the time since the
            // frame before, the date and the pass.
            ShaderFloat2 size("RENDERSIZE", Vector2DF((float)targetSize_.x, (float)targetSize_.y));
            s->SetParameter(size);
            ShaderFloat delta("TIMEDELTA", (float)(current_ - previous_));
            s->SetParameter(delta);
            ShaderFloat4 date("DATE", date_);
            s->SetParameter(date);
            ShaderFloat index("pass_index", (float)pass);
            s->SetParameter(index);
            for (int i = 0; i < builtins_->GetCount(); ++i) {
                FXVariable& v = *builtins_->Get(i);
                ShaderFloat value(v.GetName(), v.GetValue());
                s->SetParameter(value);
            }
        }
        // A unit with a 640 x 480 texture at index 1 sends (640, 480) as "texture_1_size" to both
        // shaders and as "MAX_TEX_COORDS_1" to the pixel shader only; 3D textures send three
        // sizes, and other texture types send nothing.
        for (int k = 0; k < m.GetSamplerCount(); ++k) {
            const Texture* t = m.GetSamplerTexture((unsigned char)k);
            if (!t) {
                continue;
            }
            char name[32];
            if (t->GetType() == kTexture2D) {
                const Vector2DI& s = static_cast<const Texture2D*>(t)->GetSize();
                ShaderFloat2 size("", Vector2DF((float)s.x, (float)s.y));
                snprintf(name, sizeof name, "MAX_TEX_COORDS_%d", k);
                if (shaders[0]) {
                    ShaderFloat2 max(name, size.GetValue());
                    shaders[0]->SetParameter(max);
                }
                snprintf(name, sizeof name, "texture_%d_size", k);
                ShaderFloat2 named(name, size.GetValue());
                for (Shader* s : shaders) {
                    if (s) {
                        s->SetParameter(named);
                    }
                }
            } else if (t->GetType() == kTexture3D) {
                const Vector3DI& s = static_cast<const Texture3D*>(t)->GetSize();
                Vector3DF v((float)s.x, (float)s.y, (float)s.z);
                snprintf(name, sizeof name, "MAX_TEX_COORDS_%d", k);
                if (shaders[0]) {
                    ShaderFloat3 max(name, v);
                    shaders[0]->SetParameter(max);
                }
                snprintf(name, sizeof name, "texture_%d_size", k);
                ShaderFloat3 named(name, v);
                for (Shader* sh : shaders) {
                    if (sh) {
                        sh->SetParameter(named);
                    }
                }
            }
        }
        r.BindShaderProgram(*program);
    } else {
        // A pass without a program draws with no shader program bound.
        r.UnbindShaderProgram();
    }
    meshes_[pass]->Display();
    // Line and point fills and culling would otherwise reach whatever the
    // renderer draws next.
    r.SetRasterizationMode(kRasterFilled);
    r.SetFaceVisibility(kFaceBoth);
}

void ShaderFXProcessor::process_render_to_texture_passes() {
    // The audio textures are refreshed before any pass, so every pass of the frame samples the
    // same waveform and spectrum.
    FXTexture_WaveForm::update_waveform_texture_if_used(renderer_);
    FXTexture_Spectrum::update_spectrum_texture_if_used(renderer_);
    renderer_.GetProjectionMatrix()->LoadIdentity();
    for (int i = 0; i < data_->passes->GetCount(); ++i) {
        FXPass& p = *data_->passes->Get(i);
        if (isOutput(p.renderTarget_)) {
            continue;
        }
        // An exception is logged for its pass only, and the loop goes on with the next pass.
        try {
            if (!FXPassCondition::is_condition_true(p.condition_.get(), data_->variables.get(),
                                                    builtins_.get())) {
                continue;
            }
            auto* target =
                static_cast<FXTexture_RenderTarget*>(data_->textures->Find(p.renderTarget_));
            if (!target || !target->GetWriteImage()) {
                continue;
            }
            {
                SceneGuard scene(renderer_, *target->GetWriteImage());
                if (!scene.IsOpen()) {
                    continue;
                }
                // RENDERSIZE for this pass is the texture's size, not the frame's.
                targetSize_ = target->GetWriteImage()->GetSize();
                shader_render_code(i);
            }
            // The swap comes after the scene block ends, so it follows the end of drawing.
            target->swap_if_double_buffered();
        } catch (const std::exception&) {
            Trace::Dump("Got exception in FXShaderProcessor");
        } catch (...) {
            Trace::Dump("Got exception in FXShaderProcessor");
        }
    }
}

bool ShaderFXProcessor::ProcessFrame(Renderer& /*renderer*/, RenderTarget2D* target,
                                     Texture2D* source, int count, float* parameters) {
    if (invalid_) {
        return false;
    }
    // Variables are updated before the source and target are checked, so they advance even on a
    // frame that draws nothing.
    update_variable_values(count, parameters);
    input_ = source;
    if (!source || !target) {
        return false;
    }
    const int textures = data_->textures->GetCount();
    bool ready = true;
    for (int i = 0; i < textures; ++i) {
        FXTexture* t = data_->textures->Get(i);
        if (t->GetKind() == kFXTextureRenderTarget) {
            // pre_process is evaluated before ready, so every render target is prepared even after
            // one fails; if any fails, nothing is drawn.
            ready = static_cast<FXTexture_RenderTarget*>(t)->pre_process() && ready;
        }
    }
    if (ready) {
        try {
            process_render_to_texture_passes();
            // The texture passes changed targetSize_, so it is reset to the frame target's size
            // before the output passes.
            targetSize_ = target->GetSize();
            SceneGuard scene(renderer_, *target);
            if (scene.IsOpen()) {
                try {
                    for (int i = 0; i < data_->passes->GetCount(); ++i) {
                        FXPass& p = *data_->passes->Get(i);
                        if (isOutput(p.renderTarget_) &&
                            FXPassCondition::is_condition_true(
                                p.condition_.get(), data_->variables.get(), builtins_.get())) {
                            shader_render_code(i);
                        }
                    }
                } catch (...) {
                    Trace::Dump("Got exception in FXShaderProcessor");
                }
            }
        } catch (...) {
            Trace::Dump("Got exception in FXShaderProcessor");
        }
    }
    // post_process runs for every render target whatever happened above, matching the pre_process
    // calls.
    for (int i = 0; i < textures; ++i) {
        FXTexture* t = data_->textures->Get(i);
        if (t->GetKind() == kFXTextureRenderTarget) {
            static_cast<FXTexture_RenderTarget*>(t)->post_process();
        }
    }
    // True when drawing was attempted, even if a pass threw.
    return ready;
}
