/*
 * Graph elements that run an effect's processor on the picture at their input pin and put the
 * result, or the input itself, on their output pin. The plain element serves deck A, deck B, the
 * master slot and the final slot, reading its two parameters from engine control variables. The
 * master element adds a mix of the effect over its input by an amount. Either can leave work
 * pending instead of drawing: a deck effect keeps its input and parameters until Resolve draws
 * them, and the master leaves its mix for the final effect, which draws it inside its own pass and
 * calls MixDone, or calls ResolveMix to draw it apart. Processor calls sit in try blocks: a throw
 * is logged and, while drawing, an open scene is ended and the input passes through.
 */
#include "engine/FXElement.h"

#include "effects/Effect.h"
#include "engine/BlenderElement.h"
#include "engine/ControlAccess.h"
#include "engine/OutputElements.h"
#include "foundation/Platform.h"
#include "foundation/Variable.h"
#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"

namespace {

// The shared target that is not the picture being read.
GPU::RenderTarget2D* sharedTarget(GPU::Texture2D* input) {
    GPUResourceService* resources = GPUResourceService::Instance();
    GPU::RenderTarget2D* target = resources->GetSharedTexture1();
    // Drawing into the texture being sampled would read and write one picture, so the second
    // shared texture is taken when the first is missing or is the input.
    if (!target || target == input) {
        target = resources->GetSharedTexture2();
    }
    return target;
}

// A unit quad over the whole target showing unit 0.
GPUSurface* makeSurface(GPU::Renderer& renderer, bool colors) {
    std::vector<GPU::TexelCoordType> texels(1, 2);
    auto* surface = new GPUSurface(renderer, 1, GPU::MeshArraysConfiguration(colors, false, texels),
                                   GPU::Vector2DF(1, 1));
    // A surface with any invalid part is deleted and null comes back; callers check for null
    // before drawing.
    if (surface->IsInvalid() || !surface->GetMesh() || surface->GetMesh()->IsInvalid() ||
        !surface->GetMapping() || surface->GetMapping()->IsInvalid()) {
        delete surface;
        return nullptr;
    }
    return surface;
}

} // namespace

// Shared by every element and on by default: clearing it turns off both the deferred deck draw and
// the master's fused mix.
std::atomic<bool> LMFXElement::folding_{true};

LMFXElement::LMFXElement(FXDecl decl) : decl_(decl) {
    out_ = AddBitmapPin(PIN_OUTPUT);
    in_ = AddBitmapPin(PIN_INPUT);
    // Rows follow the declaration order deck A, deck B, master, final; any other declaration keeps
    // null parameters, which read as 0.
    static const int codes[4][2] = {
        {ControlCodes::kFXA1, ControlCodes::kFXA2},
        {ControlCodes::kFXB1, ControlCodes::kFXB2},
        {ControlCodes::kFXM1, ControlCodes::kFXM2},
        {ControlCodes::kFXF1, ControlCodes::kFXF2},
    };
    if (decl >= kFXDeckA && decl <= kFXFinal) {
        param1_ = EngineControls::FindVariable(codes[decl][0]);
        param2_ = EngineControls::FindVariable(codes[decl][1]);
    }
}

LMFXElement::~LMFXElement() {
    delete processor_;
    processor_ = nullptr;
    delete target_;
    target_ = nullptr;
}

void LMFXElement::SetEffect(Effect* effect) {
    // The element's stored pending input and parameters are meant for the old processor, so they
    // are dropped before it is deleted.
    pending_ = false; // what was left pending belonged to the processor going
    delete processor_;
    processor_ = nullptr;
    name_.clear();
    effect_ = effect;
    // Remembered so that BeforeFrame can tell when the effect has been rebuilt with a new
    // revision.
    revision_ = effect ? effect->GetRevision() : 0;
    if (!effect) {
        return;
    }
    // A dirty effect, or one whose processor throws, gets no processor: the input passes through,
    // yet the name is kept for logs and Describe.
    if (!effect->IsDirty()) {
        try {
            processor_ = effect->CreateProcessor();
        } catch (...) {
            Trace::Dump("Got exeption processing effect %s", effect->GetName());
            processor_ = nullptr;
        }
    }
    name_ = effect->GetName();
}

void LMFXElement::SetParameters(float p1, float p2) {
    if (param1_) {
        param1_->SetFloat(p1);
    }
    if (param2_) {
        param2_->SetFloat(p2);
    }
}

float LMFXElement::GetParameter(int i) const {
    return readParameter(i);
}

float LMFXElement::readParameter(int i) const {
    const Variable* v = i == 0 ? param1_ : param2_;
    return v ? v->GetFloat() : 0.0f;
}

// Snaps a band just around the middle to exactly 0.5: 0.495 gives 0.5, while 0.49 and 0.51 stay as
// they are.
float LMFXElement::DeadZone(float value) {
    return (value >= 0.4921094f && value <= 0.50007814f) ? 0.5f : value;
}

bool LMFXElement::Init(GraphInitParams& params) {
    GraphElement::Init(params);
    // Without a renderer the element fails to initialise; a target that cannot be made only logs,
    // and ProcessFrame then draws into a shared target instead.
    if (!params.renderer) {
        return false;
    }
    delete target_;
    target_ = GPU::RenderTarget2D::Create(
        *params.renderer,
        GPUEnginePreferencesService::Instance()->GetBestRenderTargetSize(*params.renderer),
        static_cast<GPU::TextureColorFormat>(3), "LMFXElement render target");
    if (target_ && target_->IsInvalid()) {
        Trace::UserLog("Could not make the render target of effect element %d (error %d)", decl_,
                       target_->GetErrorCode());
        delete target_;
        target_ = nullptr;
    }
    pending_ = false;
    // Deferring applies only to deck A and deck B, on GPU level 2 or above, and only when their
    // output goes to a single blender.
    foldable_ = (decl_ == kFXDeckA || decl_ == kFXDeckB) &&
                GPULevelService::Instance()->GetLevel() >= 2 && feedsBlender();
    return true;
}

bool LMFXElement::feedsBlender() {
    // One blender's input B, and previews.
    int blenders = 0;
    // A blender connection counts whether or not it lands on input B, so a second blender rules
    // folding out; preview connections are accepted, and any other kind of connection is rejected.
    const int n = out_->CountConnections([&](Pin& pin) {
        if (auto* blender = dynamic_cast<LMBlenderElement*>(&pin.GetElement())) {
            ++blenders;
            return blender->GetPinInB() == &pin;
        }
        return dynamic_cast<LMPreviewElement*>(&pin.GetElement()) != nullptr;
    });
    // Folding is allowed only when the count is not negative and exactly one blender connection
    // was seen.
    return n >= 0 && blenders == 1;
}

// Draws a deferred deck effect: the output already names target_, so only a failed or missing
// processor or target sends the saved input through instead.
void LMFXElement::Resolve() {
    if (!pending_) {
        return;
    }
    pending_ = false;
    try {
        if (!processor_ || !target_ ||
            !processor_->DoProcessFrame(target_, pendingInput_, 2, pendingParameters_)) {
            out_->SetTexture(pendingInput_);
        }
    } catch (...) {
        Trace::Dump("Got exeption processing effect %s", name_.c_str());
        // A throw inside a scene would otherwise leave the renderer mid-scene for the next
        // element.
        if (processor_ && processor_->GetRenderer().IsInScene()) {
            processor_->GetRenderer().EndScene();
        }
        out_->SetTexture(pendingInput_);
    }
}

void LMFXElement::Close() {
    pending_ = false;
    GraphElement::Close();
    delete processor_;
    processor_ = nullptr;
    delete target_;
    target_ = nullptr;
}

// Always reports success so the graph keeps running; a processor that fails or throws on start is
// dropped and the input passes through from then on.
bool LMFXElement::Start(double& time) {
    if (!processor_) {
        return true;
    }
    bool started = false;
    try {
        started = processor_->DoStart(time);
    } catch (...) {
        Trace::Dump("Got exeption processing effect %s", name_.c_str());
    }
    if (!started) {
        // From now on the input passes through.
        delete processor_;
        processor_ = nullptr;
    }
    return true;
}

void LMFXElement::Stop() {
    if (!processor_) {
        return;
    }
    try {
        processor_->DoStop();
    } catch (...) {
        Trace::Dump("Got exeption processing effect %s", name_.c_str());
    }
}

void LMFXElement::BeforeFrame(double& time) {
    GraphElement::BeforeFrame(time);
    // Stop must come before SetEffect because SetEffect deletes the running processor; Start then
    // gets the new one going within this same frame.
    if (effect_ && effect_->GetRevision() != revision_) {
        // The effect's file was read again and its new version compiled.
        Stop();
        SetEffect(effect_);
        Start(time);
    }
    if (!processor_) {
        return;
    }
    try {
        processor_->DoBeforeFrame(time);
    } catch (...) {
        Trace::Dump("Got exeption processing effect %s", name_.c_str());
    }
}

void LMFXElement::AfterFrame() {
    if (!processor_) {
        return;
    }
    try {
        processor_->DoAfterFrame();
    } catch (...) {
        Trace::Dump("Got exeption processing effect %s", name_.c_str());
    }
}

// Only a master element wired straight into this input with its mix still undrawn is returned.
LMMasterFXElement* LMFXElement::pendingMaster() const {
    Pin* from = in_->GetConnection();
    auto* master = from ? dynamic_cast<LMMasterFXElement*>(&from->GetElement()) : nullptr;
    return master && master->IsMixPending() ? master : nullptr;
}

std::string LMFXElement::Describe() const {
    return std::string("effect ") + (effect_ ? effect_->GetName() : "none");
}

void LMFXElement::ProcessFrame() {
    out_->ClearUpdate();
    // Every frame starts with nothing deferred; a deferral left over from the last frame is never
    // drawn.
    pending_ = false;
    GPU::Texture2D* input = nullptr;
    LMMasterFXElement* master = pendingMaster();
    try {
        // With brightness disabled, the final effect passes its input through, so a pending master
        // mix must be drawn first for that texture to hold a picture.
        if (decl_ == kFXFinal && Preferences::Instance()->GetDisabledBrightness()) {
            if (master) {
                master->ResolveMix();
            }
            out_->SetTexture(in_->GetTexture());
            return;
        }
        if (processor_) {
            // Only deck and final parameters snap around 0.5; the master reads its own raw.
            float parameters[2] = {DeadZone(readParameter(0)), DeadZone(readParameter(1))};
            if (master) {
                // The master effect's mix and this effect in one pass.
                const bool mixed =
                    target_ &&
                    (master->IsTintPending()
                         ? processor_->DoProcessTintedMixFrame(
                               target_, master->GetPendingInput(), master->GetPendingTint(),
                               master->GetPendingAmount(), 2, parameters)
                         : processor_->DoProcessMixedFrame(
                               target_, master->GetPendingInput(), master->GetRenderTarget(),
                               master->GetPendingAmount(), 2, parameters));
                // When the fused draw fails, ResolveMix draws the master's mix on its own so the
                // input texture is ready for the ordinary path below.
                if (mixed) {
                    master->MixDone();
                    out_->SetTexture(target_);
                    return;
                }
                master->ResolveMix();
            }
            input = in_->GetTexture();
            // Instead of drawing now, the output is pointed at target_ and the input and
            // parameters are kept for Resolve; this needs the coordinate map from the processor.
            if (foldable_ && folding_ && input && target_ &&
                processor_->GetCoordinateMap(2, parameters, pendingMap_)) {
                pending_ = true;
                pendingInput_ = input;
                pendingParameters_[0] = parameters[0];
                pendingParameters_[1] = parameters[1];
                out_->SetTexture(target_);
                return;
            }
            // Without a target of its own the element borrows a shared one that is not its input.
            GPU::RenderTarget2D* target = target_ ? target_ : sharedTarget(input);
            if (target && processor_->DoProcessFrame(target, input, 2, parameters)) {
                out_->SetTexture(target);
                return;
            }
        } else if (master) {
            master->ResolveMix();
        }
        out_->SetTexture(in_->GetTexture());
    } catch (...) {
        Trace::Dump("Got exeption processing effect %s", name_.c_str());
        if (processor_ && processor_->GetRenderer().IsInScene()) {
            processor_->GetRenderer().EndScene();
        }
        // A mix left pending would leave the input texture undrawn, so it is drawn before the
        // input passes through.
        if (master && master->IsMixPending()) {
            master->ResolveMix();
        }
        out_->SetTexture(in_->GetTexture());
    }
}

LMMasterFXElement::LMMasterFXElement(FXDecl decl) : LMFXElement(decl) {}

LMMasterFXElement::~LMMasterFXElement() {
    delete copySurface_;
    delete tintedSurface_;
    delete tintSurface_;
}

// The mix amount and the on switch are looked up before the base Init, so they are set even when
// it fails.
bool LMMasterFXElement::Init(GraphInitParams& params) {
    amount_ = EngineControls::FindVariable(ControlCodes::kFXMix);
    masterOn_ = EngineControls::FindMapping("MASTER_FX");
    if (!LMFXElement::Init(params)) {
        return false;
    }
    renderer_ = params.renderer;
    delete copySurface_;
    delete tintedSurface_;
    delete tintSurface_;
    copySurface_ = makeSurface(*renderer_, false);
    tintedSurface_ = makeSurface(*renderer_, true);
    tintSurface_ = makeSurface(*renderer_, true);
    // A missing surface only logs: drawTint and drawMix check for null and fall back to passing a
    // picture through.
    if (!copySurface_ || !tintedSurface_ || !tintSurface_) {
        Trace::UserLog("Could not make the surfaces of the master effect");
    }
    if (tintSurface_) {
        // The input times the vertex colour, as a tinting effect draws it.
        tintSurface_->GetMapping()->SetColorCombination(
            0, GPU::SamplerColorCombination(GPU::kColorModulate, GPU::kColorArgPreviousColor,
                                            GPU::kColorArgTextureColor));
    }
    // The tinted surface always shows the effect's own picture, which drawMix lays over the input.
    if (tintedSurface_ && target_) {
        tintedSurface_->SetTexture(0, *target_);
    }
    pending_ = false;
    // Fusing needs GPU level 2 or above and exactly one connection, to the input pin of a final
    // effect.
    fusesIntoNext_ = GPULevelService::Instance()->GetLevel() >= 2 && feedsFinalEffect();
    return true;
}

void LMMasterFXElement::Close() {
    LMFXElement::Close();
    delete copySurface_;
    delete tintedSurface_;
    delete tintSurface_;
    copySurface_ = nullptr;
    tintedSurface_ = nullptr;
    tintSurface_ = nullptr;
}

bool LMMasterFXElement::feedsFinalEffect() {
    return out_->CountConnections([](Pin& pin) {
        auto* next = dynamic_cast<LMFXElement*>(&pin.GetElement());
        return next && next->GetDecl() == kFXFinal && next->GetPinIn() == &pin;
    }) == 1;
}

void LMMasterFXElement::ProcessFrame() {
    pending_ = false;
    tinted_ = false;
    GPU::Texture2D* input = nullptr;
    try {
        // With no mix variable the amount is 1, which shows the effect alone.
        float amount = amount_ ? amount_->GetFloat() : 1.0f;
        input = in_->GetTexture();
        // The input passes through when the master switch reads below 0.5, the amount is 0, or
        // there is no input or processor.
        if ((masterOn_ && masterOn_->GetValue() < 0.5f) || amount == 0.0f || !input ||
            !processor_) {
            out_->SetTexture(input);
            return;
        }
        float parameters[2] = {readParameter(0), readParameter(1)};
        out_->ClearUpdate();
        GPU::RenderTarget2D* mix = sharedTarget(input);
        // For a tint-only effect below full amount, nothing is drawn here: the tint is kept and
        // the final effect, or ResolveMix, applies it.
        if (fusesIntoNext_ && folding_ && amount < 1.0f && target_ && mix && tintSurface_ &&
            processor_->TakeTint(2, parameters, tint_)) {
            // The final effect mixes the tinted input within its own pass:
            // the effect itself draws nothing.
            leavePending(input, amount, mix, true);
            return;
        }
        const bool done = target_ && processor_->DoProcessFrame(target_, input, 2, parameters);
        // At full amount the effect's picture is the output and no mix is drawn.
        if (done && amount == 1.0f) {
            out_->SetTexture(target_);
            return;
        }
        // A failed draw mixes at amount 0, so the mix target receives a plain copy of the input;
        // without target_ the input is sent on directly.
        if (!done) {
            amount = 0.0f;
            if (!target_) {
                // Nothing of the effect to mix in.
                out_->SetTexture(input);
                return;
            }
        }
        if (done && fusesIntoNext_ && mix) {
            // The final effect draws the mix within its own pass.
            leavePending(input, amount, mix, false);
            return;
        }
        drawMix(input, amount, mix);
    } catch (...) {
        Trace::Dump("Got exeption processing master effect");
        if (renderer_ && renderer_->IsInScene()) {
            renderer_->EndScene();
        }
        pending_ = false;
        out_->SetTexture(input);
    }
}

// The output names the mix target before anything is drawn there; the final effect either fills it
// in its own pass or calls ResolveMix.
void LMMasterFXElement::leavePending(GPU::Texture2D* input, float amount, GPU::RenderTarget2D* mix,
                                     bool tinted) {
    pending_ = true;
    tinted_ = tinted;
    pendingInput_ = input;
    pendingAmount_ = amount;
    pendingTarget_ = mix;
    out_->SetTexture(mix);
}

void LMMasterFXElement::ResolveMix() {
    if (!pending_) {
        return;
    }
    pending_ = false;
    try {
        // A tinted mix first draws input × tint into target_, so drawMix can then lay that over
        // the input like any effect picture.
        if (tinted_) {
            tinted_ = false;
            if (!drawTint(pendingInput_, tint_)) {
                out_->SetTexture(pendingInput_);
                return;
            }
        }
        drawMix(pendingInput_, pendingAmount_, pendingTarget_);
    } catch (...) {
        Trace::Dump("Got exeption processing master effect");
        if (renderer_ && renderer_->IsInScene()) {
            renderer_->EndScene();
        }
        out_->SetTexture(pendingInput_);
    }
}

bool LMMasterFXElement::drawTint(GPU::Texture2D* input, const GPU::Color& tint) {
    // A non-zero BeginScene result counts as failure, and the caller passes the input through.
    if (!input || !target_ || !tintSurface_ || !renderer_ || renderer_->BeginScene(*target_) != 0) {
        return false;
    }
    // One and zero factors replace what target_ held with the tinted input.
    renderer_->SetBlending(GPU::Blending(GPU::kBlendAdd, GPU::kSrcOne, GPU::kDstZero));
    tintSurface_->SetColor(tint);
    tintSurface_->SetTexture(0, *input);
    tintSurface_->Display();
    renderer_->EndScene();
    return true;
}

// input × (1 − amount) + the effect × amount, drawn into mix.
void LMMasterFXElement::drawMix(GPU::Texture2D* input, float amount, GPU::RenderTarget2D* mix) {
    // Without a mix target or surfaces, any amount above 0 shows the effect unmixed: at 0.3 the
    // output is target_, at 0 it is the input.
    if (!mix || !copySurface_ || !tintedSurface_ || !renderer_ ||
        renderer_->BeginScene(*mix) != 0) {
        out_->SetTexture(amount > 0.0f ? static_cast<GPU::Texture2D*>(target_) : input);
        return;
    }
    // The input is copied in first and the effect then blends over it with alpha equal to the
    // amount: at 0.25, each pixel ends as 0.75 input plus 0.25 effect.
    copySurface_->SetTexture(0, *input);
    copySurface_->Display();
    renderer_->SetBlending(
        GPU::Blending(GPU::kBlendAdd, GPU::kSrcSrcAlpha, GPU::kDstOneMinusSrcAlpha));
    tintedSurface_->SetColor(GPU::Color(1, 1, 1, amount));
    tintedSurface_->Display();
    renderer_->EndScene();
    out_->SetTexture(mix);
}
