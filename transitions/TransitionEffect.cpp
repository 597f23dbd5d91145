/*
 * Implements what every transition shares: the per-run GPU objects, the copy-mode blending and the
 * drawing step RenderDefaultCopy. LoadResources first releases whatever an earlier run left. Below
 * GPU level 2 it then builds two one-sampler surfaces and an off-screen target. From level 2 it
 * builds one two-sampler surface and a compiled copy shader and program per mode.
 * RenderDefaultCopy picks its path from the level recorded at load time. UnloadResources frees
 * everything and nulls the statics, so a draw after it returns early because quad1_ is null.
 */
#include "transitions/TransitionEffect.h"

#include <memory>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shader.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"
#include "transitions/CompositePass.h"

using namespace GPU;

// Read by every LoadResources, so a change takes effect at the next engine run.
std::string TransitionEffect::defaultPixelShaderProfile_ = "CG_PROFILE_ARBFP1";

// Indexed by BlenderCopyMode, so the order must follow the enum values 0 to 5.
const char* const TransitionEffect::kCopyShaderFiles[kCopyModeCount] = {
    "shaders:blender_none.psh",     "shaders:blender_add.psh",     "shaders:blender_multiply.psh",
    "shaders:blender_subtract.psh", "shaders:blender_minimum.psh", "shaders:blender_maximum.psh",
};

// -1 marks that no resources are loaded; LoadResources sets it and UnloadResources resets it.
int TransitionEffect::resourceLevel_ = -1;
Texture2D* TransitionEffect::blackTexture_ = nullptr;
GPUSurface* TransitionEffect::quad1_ = nullptr;
GPUSurface* TransitionEffect::quad2_ = nullptr;
RenderTarget2D* TransitionEffect::levelOneTarget_ = nullptr;
// Zero-initialised, and nulled again after each delete, so UnloadResources can run twice without
// double frees.
PixelShader* TransitionEffect::copyShaders_[kCopyModeCount] = {};
ShaderProgram* TransitionEffect::copyPrograms_[kCopyModeCount] = {};

namespace {

// Source times one plus destination times zero: the drawn picture simply replaces what the target
// held.
const Blending kCopy(kBlendAdd, kSrcOne, kDstZero);

// A null object and an invalid one are treated alike.
bool usable(const Object* o) {
    return o && !o->IsInvalid();
}

// A full-viewport surface with one 2D texture-coordinate array per sampler.
GPUSurface* makeSurface(Renderer& renderer, unsigned char samplers, bool colors) {
    // One entry of 2 per sampler, so samplers = 2 gives {2, 2}: two 2D coordinate arrays.
    std::vector<TexelCoordType> texels(samplers, 2);
    auto* surface = new GPUSurface(renderer, samplers,
                                   MeshArraysConfiguration(colors, false, texels), Vector2DF(1, 1));
    // If any part is invalid the whole surface is deleted, so callers only have to test for null.
    if (surface->IsInvalid() || !surface->GetMesh() || surface->GetMesh()->IsInvalid() ||
        !surface->GetMapping() || surface->GetMapping()->IsInvalid()) {
        delete surface;
        return nullptr;
    }
    return surface;
}

// The copy shader of one mode, or null (logged) when it cannot be read or
// compiled.
bool loadCopyShader(Renderer& renderer, const char* file, const std::string& profile,
                    PixelShader*& shader, ShaderProgram*& program) {
    // With no resources service the file counts as unreadable.
    VelResourcesService* resources = VelResourcesService::instance_;
    Path path(file, true);
    // The buffer is released on every return path.
    std::unique_ptr<char[]> text(resources ? resources->CreateBuffer(path, true) : nullptr);
    if (!text) {
        Trace::UserLog("Could not read the transition shader %s (%s)", file, path.GetPath());
        return false;
    }
    std::string source(text.get());
    shader = ShaderFactory::CreatePixelShader(renderer, source, profile);
    // A null result means the factory has no such profile, which is logged apart from a compile
    // failure.
    if (!shader) {
        Trace::UserLog("Unknown shader profile %s for %s", profile.c_str(), file);
        return false;
    }
    if (shader->IsInvalid()) {
        Trace::UserLog("Could not compile the transition shader %s: %s", file,
                       shader->GetCompilationResultString().c_str());
        delete shader;
        shader = nullptr;
        return false;
    }
    program = ShaderFactory::CreateShaderProgram(*shader);
    if (!usable(program)) {
        Trace::UserLog("Could not link the transition shader %s", file);
        // Both objects are deleted and both out-parameters nulled, so the arrays never keep half a
        // pair.
        delete program;
        delete shader;
        program = nullptr;
        shader = nullptr;
        return false;
    }
    return true;
}

} // namespace

TransitionEffect::TransitionEffect(const std::string& name, int level)
    : name_(name), level_(level), blending_(kBlendAdd, kSrcOne, kDstZero) {}

TransitionEffect::~TransitionEffect() = default;

bool TransitionEffect::OnInit(Renderer&) {
    return true;
}

void TransitionEffect::OnClose() {}

bool TransitionEffect::GetCompositeStage(float, CompositeStage&) {
    return false;
}

void TransitionEffect::SetCopyMode(BlenderCopyMode mode) {
    // Fixed-function blending of B (source) onto A (destination).
    static const Blending blendings[kCopyModeCount] = {
        Blending(kBlendAdd, kSrcOne, kDstZero),
        Blending(kBlendAdd, kSrcOne, kDstOne),
        Blending(kBlendAdd, kSrcDstColor, kDstZero),
        Blending(kBlendReverseSubtract, kSrcOne, kDstOne), // destination - source = A - B
        Blending(kBlendMin, kSrcOne, kDstOne),
        Blending(kBlendMax, kSrcOne, kDstOne),
    };
    // The mode is an int-backed enum, so out-of-range values are possible and are ignored.
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) >= kCopyModeCount) {
        return;
    }
    copyMode_ = mode;
    // Only the blending is stored; the shader for the mode is looked up at draw time.
    blending_ = blendings[mode];
}

PixelShader* TransitionEffect::GetPixelShader() const {
    // Null below level 2, outside a run, or when this mode failed to compile.
    return copyShaders_[copyMode_];
}

ShaderProgram* TransitionEffect::GetShaderProgram() const {
    return copyPrograms_[copyMode_];
}

Texture2D* TransitionEffect::blackTexture() {
    return blackTexture_;
}

bool TransitionEffect::LoadResources(Renderer& renderer) {
    // Releasing first keeps a repeated call from leaking the previous run's objects.
    UnloadResources();
    // Recorded once per run; drawing follows this value even if the service later reports another
    // level.
    resourceLevel_ = GPULevelService::Instance()->GetLevel();
    blackTexture_ = GPUResourceService::Instance()->GetBlackTexture();
    // Not counted as a failure: RenderDefaultCopy then skips frames that lack a picture.
    if (!blackTexture_) {
        Trace::UserLog("Transitions: no black texture (GPU resources not created)");
    }
    bool ok = true;
    if (resourceLevel_ < 2) {
        // quad1_ draws A and B; quad2_ has colors so its alpha can carry B's weight in the second
        // pass.
        quad1_ = makeSurface(renderer, 1, false);
        quad2_ = makeSurface(renderer, 1, true);
        levelOneTarget_ = RenderTarget2D::Create(
            renderer, GPUEnginePreferencesService::Instance()->GetBestRenderTargetSize(renderer),
            kColorFormatRGBA, "Transition for level <2");
        if (!usable(levelOneTarget_)) {
            Trace::UserLog("Could not create the render target \"Transition for level <2\"");
            delete levelOneTarget_;
            levelOneTarget_ = nullptr;
            ok = false;
        } else if (quad2_) {
            // quad2_ always samples the aside target, which renderFixedFunction fills in its first
            // pass.
            quad2_->SetTexture(0, *levelOneTarget_);
        }
        ok = ok && quad1_ && quad2_;
    } else {
        quad1_ = makeSurface(renderer, 2, false);
        ok = quad1_ != nullptr;
        // Every mode is tried even after a failure: the call sits before "&& ok", so it is never
        // short-circuited.
        for (int m = 0; m < kCopyModeCount; ++m) {
            ok = loadCopyShader(renderer, kCopyShaderFiles[m], defaultPixelShaderProfile_,
                                copyShaders_[m], copyPrograms_[m]) &&
                 ok;
        }
    }
    if (!quad1_ || (resourceLevel_ < 2 && !quad2_)) {
        Trace::UserLog("Could not create the transition surfaces");
    }
    return ok;
}

void TransitionEffect::UnloadResources() {
    CompositePass::Release();
    for (int m = 0; m < kCopyModeCount; ++m) {
        // Programs first: each holds its shader loaded.
        delete copyPrograms_[m];
        delete copyShaders_[m];
        copyPrograms_[m] = nullptr;
        copyShaders_[m] = nullptr;
    }
    delete quad1_;
    delete quad2_;
    delete levelOneTarget_;
    quad1_ = quad2_ = nullptr;
    levelOneTarget_ = nullptr;
    blackTexture_ = nullptr;
    resourceLevel_ = -1;
}

void TransitionEffect::RenderDefaultCopy(Renderer& renderer, RenderTarget2D* target, Texture2D* a,
                                         Texture2D* b, float factorA, float factorB) {
    // A missing picture becomes black; when black is missing too, the frame is skipped.
    Texture2D* black = blackTexture();
    a = a ? a : black;
    b = b ? b : black;
    if (!a || !b || !quad1_) {
        // Outside an engine run, or its objects could not be made.
        return;
    }
    try {
        // Exceptions are caught, and any scene left open is ended so the renderer can go on with
        // the next frame.
        if (resourceLevel_ < 2) {
            renderFixedFunction(renderer, target, *a, *b, factorB);
        } else {
            renderShader(renderer, target, *a, *b, factorA, factorB);
        }
    } catch (...) {
        Trace::UserLog("Catched exception in Transition\n");
        if (renderer.IsInScene()) {
            renderer.EndScene();
        }
    }
}

namespace {
int beginScene(Renderer& renderer, RenderTarget2D* target) {
    // Returns the renderer's status; the callers treat nonzero as "no scene" and draw nothing.
    return target ? renderer.BeginScene(*target) : renderer.BeginScene();
}
} // namespace

void TransitionEffect::renderFixedFunction(Renderer& renderer, RenderTarget2D* target, Texture2D& a,
                                           Texture2D& b, float factorB) {
    // Drawn in one pass when B is fully weighted; otherwise the blend is made
    // aside and laid over A with B's weight as its opacity.
    const bool complete = factorB == 1.0f;
    // factorA is not used: A is always laid down at full weight. Example with factorB 0.4: the
    // first pass puts A and then B, blended by mode, into levelOneTarget_. The second pass puts A
    // into target and lays the aside result over it at alpha 0.4, giving 0.6·A + 0.4·blend.
    if (!complete && (!levelOneTarget_ || !quad2_)) {
        return;
    }
    if (beginScene(renderer, complete ? target : levelOneTarget_) != 0) {
        return;
    }
    renderer.SetRenderState(kRenderStateDepthTest, false);
    renderer.SetRenderState(kRenderStateBlending, true);
    // A replaces whatever the target held, so earlier contents never leak in.
    renderer.SetBlending(kCopy);
    quad1_->SetTexture(0, a);
    quad1_->Display();
    // B goes onto A with the copy mode's blending.
    renderer.SetBlending(blending_);
    quad1_->SetTexture(0, b);
    quad1_->Display();
    renderer.EndScene();
    if (complete) {
        return;
    }
    if (beginScene(renderer, target) != 0) {
        return;
    }
    renderer.SetRenderState(kRenderStateDepthTest, false);
    renderer.SetRenderState(kRenderStateBlending, true);
    renderer.SetBlending(kCopy);
    quad1_->SetTexture(0, a);
    quad1_->Display();
    // src·alpha + dst·(1 − alpha), with the alpha set just below.
    renderer.SetBlending(Blending(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha));
    // quad2_ was made with colors, so this alpha reaches the blend.
    quad2_->SetColor(Color(1, 1, 1, factorB));
    quad2_->Display();
    renderer.EndScene();
}

void TransitionEffect::renderShader(Renderer& renderer, RenderTarget2D* target, Texture2D& a,
                                    Texture2D& b, float factorA, float factorB) {
    // One pass: the shader samples A and B and mixes them itself, and kCopy writes its output
    // unchanged.
    PixelShader* shader = copyShaders_[copyMode_];
    ShaderProgram* program = copyPrograms_[copyMode_];
    if (!program) {
        // The mode's shader is missing (logged when loading): mix without the
        // mode rather than show nothing.
        shader = copyShaders_[kCopyModeNone];
        program = copyPrograms_[kCopyModeNone];
    }
    if (beginScene(renderer, target) != 0) {
        return;
    }
    renderer.SetRenderState(kRenderStateDepthTest, false);
    renderer.SetRenderState(kRenderStateBlending, true);
    renderer.SetBlending(kCopy);
    quad1_->SetTexture(0, a);
    // Without any copy program the fixed stages show the last sampler: A.
    quad1_->SetTexture(1, program ? b : a);
    if (program) {
        // Set on every frame because all transitions using this mode share the shader.
        ShaderFloat fA("factor_A", factorA), fB("factor_B", factorB);
        shader->SetParameter(fA);
        shader->SetParameter(fB);
        renderer.BindShaderProgram(*program);
    }
    quad1_->Display();
    renderer.EndScene();
}
