/*
 * LMBlenderElement mixes the pictures on input pins A and B through a transition into its output
 * pin, as either blender A, which owns a private render target, or blender B, which draws into
 * shared texture 1. At GPU level 2 or more it can key B's picture by luma or chroma: a filter
 * bitmap built from mask centre, width and softness is uploaded as a texture, and the keying
 * shaders are static, loaded once for all blenders by initCommon and freed by closeCommon. When
 * blender A feeds only blender B's input A, A marks its composite pending instead of drawing it,
 * so B can draw both transitions in one two-stage CompositePass. When that cannot be done, the
 * pending composite is resolved into A's target and drawComposite tries a one-stage pass, then the
 * keying shader plus the transition's own ProcessFrame. Init must succeed before ProcessFrame, and
 * Close releases what Init made.
 */
#include "engine/BlenderElement.h"

#include <string>

#include "engine/FXElement.h"
#include "foundation/FileWriter.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shader.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "sources/VelBitmap.h"
#include "transitions/CompositePass.h"

// Shared by every blender; initialized_ keeps initCommon from running again until closeCommon
// clears it.
bool LMBlenderElement::initialized_ = false;
GPU::Vector2DI LMBlenderElement::filterSize_;
GPU::PixelShader* LMBlenderElement::lumaShader_ = nullptr;
GPU::ShaderProgram* LMBlenderElement::lumaProgram_ = nullptr;
GPU::PixelShader* LMBlenderElement::chromaShader_ = nullptr;
GPU::ShaderProgram* LMBlenderElement::chromaProgram_ = nullptr;

namespace {

// A keying shader and its program, with the filter size given once.
bool LoadKeyingShader(GPU::Renderer& renderer, const char* file, GPU::PixelShader*& shader,
                      GPU::ShaderProgram*& program, const GPU::Vector2DI& filterSize) {
    std::string source;
    const std::string path = Path(file).GetPath();
    if (!ReadWholeFile(path, source)) {
        Trace::UserLog("Could not read the keying shader %s", path.c_str());
        return false;
    }
    shader = GPU::ShaderFactory::CreatePixelShader(renderer, source,
                                                   TransitionEffect::defaultPixelShaderProfile_);
    // A null shader is reported as an unknown profile, an invalid one with its compiler message.
    if (!shader || shader->IsInvalid()) {
        Trace::UserLog("Could not compile the keying shader %s: %s", path.c_str(),
                       shader ? shader->GetCompilationResultString().c_str() : "unknown profile");
        return false;
    }
    program = GPU::ShaderFactory::CreateShaderProgram(*shader);
    if (!program || program->IsInvalid()) {
        Trace::UserLog("Could not link the keying shader %s", path.c_str());
        return false;
    }
    // The filter size goes to the shader once, here at load time.
    GPU::ShaderFloat2 size("filterSize", GPU::Vector2DF((float)filterSize.x, (float)filterSize.y));
    shader->SetParameter(size);
    return true;
}

// A full-target surface drawing unit 0 with the given extra units.
GPUSurface* KeyingSurface(GPU::Renderer& renderer, int units) {
    // One texture-coordinate set of two components; units counts the picture on unit 0 plus
    // extras, so luma gets 2 (picture, filter) and chroma 3 (picture, HSV volume, filter),
    // matching the units bound in Init.
    std::vector<GPU::TexelCoordType> texels(1, 2);
    return new GPUSurface(renderer, (unsigned char)units,
                          GPU::MeshArraysConfiguration(false, false, texels), GPU::Vector2DF(1, 1));
}

} // namespace

LMBlenderElement::LMBlenderElement(BlenderDecl decl) : decl_(decl) {
    out_ = AddBitmapPin(PIN_OUTPUT);
    inA_ = AddBitmapPin(PIN_INPUT);
    inB_ = AddBitmapPin(PIN_INPUT);
}

LMBlenderElement::~LMBlenderElement() {
    Close();
}

void LMBlenderElement::SetTransition(TransitionEffect& transition) {
    transition_ = &transition;
    // The transition takes the current copy mode at once, so a mode set before the transition
    // still applies.
    transition_->SetCopyMode(copyMode_);
}

void LMBlenderElement::SetCopyMode(BlenderCopyMode mode) {
    copyMode_ = mode;
    if (transition_) {
        transition_->SetCopyMode(mode);
    }
}

void LMBlenderElement::SetMaskMode(BlenderMaskMode mode) {
    // The mask setters do nothing below level 2, where Init builds no keying surfaces or filter.
    if (level_ < 2) {
        return;
    }
    maskMode_ = mode;
    // Each mode selects its matching surface, shader and program; any other value falls back to
    // none and clears all three, which makes drawComposite skip keying.
    switch (mode) {
    case kMaskLuma:
        surface_ = lumaSurface_;
        shader_ = lumaShader_;
        program_ = lumaProgram_;
        break;
    case kMaskChroma:
        surface_ = chromaSurface_;
        shader_ = chromaShader_;
        program_ = chromaProgram_;
        break;
    default:
        maskMode_ = kMaskNone;
        surface_ = nullptr;
        shader_ = nullptr;
        program_ = nullptr;
        break;
    }
}

void LMBlenderElement::SetMaskCenter(float center) {
    if (level_ < 2) {
        return;
    }
    maskCenter_ = center;
    updateFilterTexture();
}

void LMBlenderElement::SetMaskWidth(float width) {
    if (level_ < 2) {
        return;
    }
    maskWidth_ = width;
    updateFilterTexture();
}

void LMBlenderElement::FillFilter(unsigned char* values, int size, float center, float width,
                                  float s) {
    // Values are 0 inside [lo, hi], 255 more than s outside it, with linear ramps between. Centre
    // 0.5, width 0.2, s 0.15: lo 0.4, hi 0.6, so x 0.3 gives 255 − 255·0.1/0.15 = 85 and x 0.5
    // gives 0. With s 0 the ramp branches cannot be reached, so nothing divides by zero.
    const float lo = center - width / 2, hi = center + width / 2;
    for (int i = 0; i < size; ++i) {
        const float x = (float)i / (float)size;
        float v;
        if (x < lo - s) {
            v = 255;
        } else if (x < lo) {
            v = 255 - 255 * (x - (lo - s)) / s;
        } else if (x <= hi) {
            v = 0;
        } else if (x <= hi + s) {
            v = 255 * (x - hi) / s;
        } else {
            v = 255;
        }
        // Going through int truncates, so 84.99 becomes 84.
        values[i] = (unsigned char)(int)v;
    }
}

void LMBlenderElement::updateFilterTexture() {
    if (!filter_) {
        return;
    }
    const int n = filter_->GetWidth();
    std::vector<unsigned char> values((size_t)n);
    FillFilter(values.data(), n, maskCenter_, maskWidth_, softness_);
    unsigned char* row0 = filter_->GetDataPtr();
    // Each value fills all four bytes of its 32-bit pixel in row 0.
    for (int i = 0; i < n; ++i) {
        for (int b = 0; b < 4; ++b) {
            row0[i * 4 + b] = values[(size_t)i];
        }
    }
    // Row 0 is copied to the other rows, addressed by GetRowBytes rather than by n·4.
    for (int y = 1; y < filter_->GetHeight(); ++y) {
        std::copy(row0, row0 + (size_t)n * 4,
                  filter_->GetDataPtr() + (size_t)y * filter_->GetRowBytes());
    }
    // Inside Init this runs before filterTexture_ exists; the texture is then created from the
    // already filled bitmap.
    if (filterTexture_) {
        filterTexture_->Update();
    }
}

bool LMBlenderElement::initCommon(GPU::Renderer& renderer) {
    // Set before the level check, so below level 2 loading is not retried; after a failure Init
    // calls closeCommon, which clears it again.
    initialized_ = true;
    if (GPULevelService::Instance()->GetLevel() < 2) {
        return true;
    }
    GPULevelService* levels = GPULevelService::Instance();
    filterSize_ =
        GPU::Vector2DI((int)levels->GetBestResolution(1024), (int)levels->GetBestResolution(2));
    // The && stops chroma from loading when luma fails; closeCommon then frees whatever was made.
    return LoadKeyingShader(renderer, "shaders:luma_keying.psh", lumaShader_, lumaProgram_,
                            filterSize_) &&
           LoadKeyingShader(renderer, "shaders:chroma_keying.psh", chromaShader_, chromaProgram_,
                            filterSize_);
}

void LMBlenderElement::closeCommon() {
    // Programs go before their shaders.
    delete lumaProgram_;
    delete chromaProgram_;
    delete lumaShader_;
    delete chromaShader_;
    lumaProgram_ = chromaProgram_ = nullptr;
    lumaShader_ = chromaShader_ = nullptr;
    initialized_ = false;
}

bool LMBlenderElement::Init(GraphInitParams& params) {
    GraphElement::Init(params);
    renderer_ = params.renderer;
    if (!renderer_) {
        return false;
    }
    GPU::Vector2DI size =
        GPUEnginePreferencesService::Instance()->GetBestRenderTargetSize(*renderer_);
    // Shared setup runs only for the first blender to initialise, and a failure undoes it before
    // Init reports false.
    if (!initialized_ && !initCommon(*renderer_)) {
        Trace::UserLog("Blender: the keying shaders could not be set up");
        closeCommon();
        return false;
    }
    level_ = GPULevelService::Instance()->GetLevel();
    GPUResourceService* resources = GPUResourceService::Instance();
    // Blender A owns its target; an invalid one is deleted and nulled, so later code tests
    // target_. Blender B borrows shared texture 1, which Close does not delete.
    if (decl_ == kBlenderA) {
        target_ = GPU::RenderTarget2D::Create(*renderer_, size,
                                              static_cast<GPU::TextureColorFormat>(3), "Blender");
        if (target_ && target_->IsInvalid()) {
            delete target_;
            target_ = nullptr;
        }
    } else {
        target_ = resources->GetSharedTexture1();
    }
    if (level_ > 1) {
        // The bitmap is filled before the texture is made from it, so the texture starts with the
        // current mask.
        filter_ = VelBitmap::CreateBitmap(filterSize_.x, filterSize_.y, kVelBitmap32);
        updateFilterTexture();
        filterTexture_ = filter_
                             ? GPU::BitmapTexture2D::CreateFromBitmap(
                                   *renderer_, *filter_, static_cast<GPU::TextureColorFormat>(2))
                             : nullptr;
        // Point filtering keeps filter and HSV entries from being interpolated between neighbours.
        const GPU::SamplerFiltering nearest(GPU::kFilterPoint, GPU::kFilterPoint);
        lumaSurface_ = KeyingSurface(*renderer_, 2);
        chromaSurface_ = KeyingSurface(*renderer_, 3);
        if (filterTexture_) {
            lumaSurface_->SetTexture(1, *filterTexture_);
            lumaSurface_->GetMapping()->SetSamplerFiltering(1, nearest);
            chromaSurface_->SetTexture(2, *filterTexture_);
            chromaSurface_->GetMapping()->SetSamplerFiltering(2, nearest);
        }
        GPU::BitmapTexture3D* hsv = resources->GetRGBToHSVVolume();
        if (hsv && !hsv->IsInvalid()) {
            chromaSurface_->SetTexture(1, *hsv);
            chromaSurface_->GetMapping()->SetSamplerFiltering(1, nearest);
        }
        maskMode_ = kMaskNone;
        surface_ = nullptr;
        shader_ = nullptr;
        program_ = nullptr;
        softness_ = 0.15f;
        maskTarget_ = resources->GetSharedTexture2();
    }
    SetCopyMode(kCopyModeNone);
    pending_ = false;
    // Fusing is decided once, from the connections present at Init.
    fusesIntoNext_ = decl_ == kBlenderA && level_ >= 2 && feedsBlenderB();
    return true;
}

bool LMBlenderElement::feedsBlenderB() {
    // True only when exactly one connection of the output goes to a blender B's input A.
    return out_->CountConnections([](Pin& pin) {
        auto* next = dynamic_cast<LMBlenderElement*>(&pin.GetElement());
        return next && next->decl_ == kBlenderB && next->inA_ == &pin;
    }) == 1;
}

void LMBlenderElement::Close() {
    if (initialized_) {
        closeCommon();
    }
    GraphElement::Close();
    delete filterTexture_;
    filterTexture_ = nullptr;
    delete filter_;
    filter_ = nullptr;
    delete lumaSurface_;
    delete chromaSurface_;
    lumaSurface_ = chromaSurface_ = surface_ = nullptr;
    shader_ = nullptr;
    program_ = nullptr;
    // Only blender A deletes its target; blender B's belongs to the resource service.
    if (decl_ == kBlenderA) {
        delete target_;
    }
    target_ = nullptr;
    maskTarget_ = nullptr;
}

std::string LMBlenderElement::Describe() const {
    return std::string(decl_ == kBlenderA ? "blender A" : "blender B") + " (copy mode " +
           std::to_string(copyMode_) + ", mask mode " + std::to_string(maskMode_) +
           ", transition " + (transition_ ? transition_->GetName() : std::string("none")) + ")";
}

void LMBlenderElement::ProcessFrame() {
    // Cleared at the start of each frame, so a composite deferred in an earlier frame is never
    // drawn later.
    pending_ = false;
    if (!transition_) {
        return;
    }
    out_->ClearUpdate();
    const float m = mix_;
    GPU::Texture2D* a = inA_->GetTexture();
    GPU::Texture2D* b = inB_->GetTexture();
    if (!a && !b) {
        out_->SetTexture(nullptr);
        return;
    }
    if (decl_ == kBlenderB) {
        // With mix 0, blender B shows A's picture; a pending blender A below is drawn first so its
        // target holds that picture.
        if (m == 0.0f) {
            // Blender A's picture as it is: drawn now if it waits.
            if (LMBlenderElement* below = pendingBelow()) {
                below->resolve();
            }
            out_->SetTexture(a);
            return;
        }
        // With mix 1 and neither copy nor mask mode, B's picture passes through without
        // compositing.
        if (m == 1.0f && copyMode_ == kCopyModeNone && maskMode_ == kMaskNone) {
            out_->SetTexture(topPicture());
            return;
        }
        composite();
        return;
    }
    if (Preferences::Instance()->GetCopyMaskOnA()) {
        // With this preference blender A composites whenever B is present or A is missing, and
        // otherwise passes A through.
        if (b || !a) {
            composite();
        } else {
            out_->SetTexture(a);
        }
        return;
    }
    // Tracing the cases: B present or mix nonzero picks B's picture, else A. A composite happens
    // only when B is missing and mix is nonzero, because topPicture then returns null; B missing
    // with mix 0 gives A, which is non-null since both-null returned earlier.
    GPU::Texture2D* pick = (b || m != 0.0f) ? topPicture() : a;
    if (pick) {
        out_->SetTexture(pick);
    } else {
        composite();
    }
}

void LMBlenderElement::composite() {
    ++composites_;
    // The output points at target_ even when drawing is deferred, so blender B reading input A
    // sees this target.
    out_->SetTexture(target_);
    GPUResourceService* resources = GPUResourceService::Instance();
    auto shared = [&](GPU::Texture2D* t) {
        return t && (t == resources->GetSharedTexture1() || t == resources->GetSharedTexture2());
    };
    // A picture in a shared target may be drawn over by the elements that
    // run before blender B (an effect without a target of its own): it is
    // composited now.
    if (fusesIntoNext_ && target_ && !shared(inA_->GetTexture()) && !shared(inB_->GetTexture())) {
        // Blender B draws it within its own pass.
        pending_ = true;
        return;
    }
    // Here as blender B: with a pending A below, both transitions are drawn in one pass, stage 0
    // from A and stage 1 from this blender, over A's input A.
    LMBlenderElement* below = pendingBelow();
    if (below && target_ && renderer_) {
        CompositeStage stages[CompositePass::kMaxStages];
        GPU::Texture2D* under = nullptr;
        GPU::Texture2D* unused = nullptr;
        // Never reading the target the pass draws into.
        if (below->compositeStage(stages[0], under) && compositeStage(stages[1], unused) &&
            under != target_ && stages[0].top != target_ && stages[1].top != target_ &&
            CompositePass::Draw(*renderer_, *target_, under, stages, 2)) {
            // Clearing A's flag keeps resolve from drawing its composite a second time.
            below->pending_ = false;
            return;
        }
        // Fallback: A draws its own composite into its target first, then this blender composites
        // alone.
        below->resolve();
    }
    drawComposite();
}

bool LMBlenderElement::compositeStage(CompositeStage& stage, GPU::Texture2D*& under) {
    // A stage needs level 2 and a transition able to express the current mix as a composite stage.
    if (level_ < 2 || !transition_ || !transition_->GetCompositeStage(mix_, stage)) {
        return false;
    }
    under = inA_->GetTexture();
    stage.top = inB_->GetTexture();
    stage.topMap = GPU::CoordinateMap();
    // When B's input comes from an effect that has not drawn yet, the stage reads the effect's
    // input through its coordinate map, so the effect need not draw at all.
    if (LMFXElement* effect = pendingEffect()) {
        // The effect's input, read where the effect would show it.
        stage.top = effect->GetPendingInput();
        stage.topMap = effect->GetPendingMap();
    }
    stage.keying = kKeyNone;
    if (maskMode_ != kMaskNone && stage.top) {
        stage.keying = maskMode_ == kMaskChroma ? kKeyChroma : kKeyLuma;
        stage.filter = filterTexture_;
        stage.filterWidth = (float)filterSize_.x;
        stage.hsv = nullptr;
        GPU::BitmapTexture3D* hsv = GPUResourceService::Instance()->GetRGBToHSVVolume();
        if (maskMode_ == kMaskChroma && hsv && !hsv->IsInvalid()) {
            stage.hsv = hsv;
        }
        // Keying needs the filter texture, and chroma also the HSV volume; without them the caller
        // falls back to the shader path.
        if (!stage.filter || (stage.keying == kKeyChroma && !stage.hsv)) {
            return false;
        }
    }
    return true;
}

LMBlenderElement* LMBlenderElement::pendingBelow() const {
    Pin* from = inA_->GetConnection();
    auto* below = from ? dynamic_cast<LMBlenderElement*>(&from->GetElement()) : nullptr;
    // Only a blender connected straight to input A counts, and only while its composite is
    // pending.
    return below && below->pending_ ? below : nullptr;
}

LMFXElement* LMBlenderElement::pendingEffect() const {
    Pin* from = inB_->GetConnection();
    auto* effect = from ? dynamic_cast<LMFXElement*>(&from->GetElement()) : nullptr;
    return effect && effect->IsPending() ? effect : nullptr;
}

GPU::Texture2D* LMBlenderElement::topPicture() {
    if (LMFXElement* effect = pendingEffect()) {
        // Resolving first makes input B's texture hold the effect's drawn picture.
        effect->Resolve();
    }
    return inB_->GetTexture();
}

void LMBlenderElement::resolve() {
    if (pending_) {
        // The flag is cleared before drawing, so one pending composite is drawn at most once.
        pending_ = false;
        drawComposite();
    }
}

void LMBlenderElement::drawComposite() {
    GPU::Texture2D* a = inA_->GetTexture();
    if (target_ && renderer_) {
        CompositeStage stage;
        GPU::Texture2D* under = nullptr;
        // A one-stage pass is tried first; when it fails, drawing continues with the keying shader
        // and the transition.
        if (compositeStage(stage, under) &&
            CompositePass::Draw(*renderer_, *target_, under, &stage, 1)) {
            return;
        }
    }
    GPU::Texture2D* b = topPicture();
    GPU::Texture2D* top = b;
    // Keying draws B's picture through the selected shader into the mask target, which then stands
    // in as the transition's top picture.
    if (level_ >= 2 && maskMode_ != kMaskNone && b && surface_ && program_ && maskTarget_) {
        renderer_->BeginScene(*maskTarget_);
        surface_->SetTexture(0, *b);
        renderer_->BindShaderProgram(*program_);
        surface_->Display();
        renderer_->EndScene();
        top = maskTarget_;
    }
    transition_->ProcessFrame(*renderer_, target_, a, top, mix_, GPU::Vector2DF(0, 0),
                              GPU::Vector2DF(1, 1));
}
