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

using namespace GPU;

std::string TransitionEffect::defaultPixelShaderProfile_ = "CG_PROFILE_ARBFP1";

const char* const TransitionEffect::kCopyShaderFiles[kCopyModeCount] = {
    "shaders:blender_none.psh",     "shaders:blender_add.psh",     "shaders:blender_multiply.psh",
    "shaders:blender_subtract.psh", "shaders:blender_minimum.psh", "shaders:blender_maximum.psh",
};

struct TransitionEffect::Shared {
    // The level the objects below were made for: drawing follows it even if
    // the level service is changed during the run.
    GPULevel level = -1;
    Texture2D* black = nullptr; // the resource service's
    GPUSurface* quad1 = nullptr;
    GPUSurface* quad2 = nullptr;
    RenderTarget2D* levelOneTarget = nullptr;
    PixelShader* shaders[kCopyModeCount] = {};
    ShaderProgram* programs[kCopyModeCount] = {};
};

TransitionEffect::Shared TransitionEffect::shared_;

namespace {

const Blending kCopy(kBlendAdd, kSrcOne, kDstZero);

bool usable(const Object* o) {
    return o && !o->IsInvalid();
}

// A full-viewport surface with one 2D texture-coordinate array per sampler.
GPUSurface* makeSurface(Renderer& renderer, unsigned char samplers, bool colors) {
    std::vector<TexelCoordType> texels(samplers, 2);
    auto* surface = new GPUSurface(renderer, samplers,
                                   MeshArraysConfiguration(colors, false, texels), Vector2DF(1, 1));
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
    VelResourcesService* resources = VelResourcesService::instance_;
    Path path(file, true);
    std::unique_ptr<char[]> text(resources ? resources->CreateBuffer(path, true) : nullptr);
    if (!text) {
        Trace::UserLog("Could not read the transition shader %s (%s)", file, path.GetPath());
        return false;
    }
    std::string source(text.get());
    shader = ShaderFactory::CreatePixelShader(renderer, source, profile);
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
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) >= kCopyModeCount) {
        return;
    }
    copyMode_ = mode;
    blending_ = blendings[mode];
}

PixelShader* TransitionEffect::GetPixelShader() const {
    return shared_.shaders[copyMode_];
}

ShaderProgram* TransitionEffect::GetShaderProgram() const {
    return shared_.programs[copyMode_];
}

Texture2D* TransitionEffect::blackTexture() {
    return shared_.black;
}

bool TransitionEffect::LoadResources(Renderer& renderer) {
    UnloadResources();
    Shared& s = shared_;
    s.level = GPULevelService::Instance()->GetLevel();
    s.black = GPUResourceService::Instance()->GetBlackTexture();
    if (!s.black) {
        Trace::UserLog("Transitions: no black texture (GPU resources not created)");
    }
    bool ok = true;
    if (s.level < 2) {
        s.quad1 = makeSurface(renderer, 1, false);
        s.quad2 = makeSurface(renderer, 1, true);
        s.levelOneTarget = RenderTarget2D::Create(
            renderer, GPUEnginePreferencesService::Instance()->GetBestRenderTargetSize(renderer),
            kColorFormatRGBA, "Transition for level <2");
        if (!usable(s.levelOneTarget)) {
            Trace::UserLog("Could not create the render target \"Transition for level <2\"");
            delete s.levelOneTarget;
            s.levelOneTarget = nullptr;
            ok = false;
        } else if (s.quad2) {
            s.quad2->SetTexture(0, *s.levelOneTarget);
        }
        ok = ok && s.quad1 && s.quad2;
    } else {
        s.quad1 = makeSurface(renderer, 2, false);
        ok = s.quad1 != nullptr;
        for (int m = 0; m < kCopyModeCount; ++m) {
            ok = loadCopyShader(renderer, kCopyShaderFiles[m], defaultPixelShaderProfile_,
                                s.shaders[m], s.programs[m]) &&
                 ok;
        }
    }
    if (!s.quad1 || (s.level < 2 && !s.quad2)) {
        Trace::UserLog("Could not create the transition surfaces");
    }
    return ok;
}

void TransitionEffect::UnloadResources() {
    Shared& s = shared_;
    for (int m = 0; m < kCopyModeCount; ++m) {
        // Programs first: each holds its shader loaded.
        delete s.programs[m];
        delete s.shaders[m];
        s.programs[m] = nullptr;
        s.shaders[m] = nullptr;
    }
    delete s.quad1;
    delete s.quad2;
    delete s.levelOneTarget;
    s.quad1 = s.quad2 = nullptr;
    s.levelOneTarget = nullptr;
    s.black = nullptr;
    s.level = -1;
}

void TransitionEffect::RenderDefaultCopy(Renderer& renderer, RenderTarget2D* target, Texture2D* a,
                                         Texture2D* b, float factorA, float factorB) {
    Texture2D* black = blackTexture();
    a = a ? a : black;
    b = b ? b : black;
    if (!a || !b || !shared_.quad1) {
        // Outside an engine run, or its objects could not be made.
        return;
    }
    try {
        if (shared_.level < 2) {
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
    return target ? renderer.BeginScene(*target) : renderer.BeginScene();
}
} // namespace

void TransitionEffect::renderFixedFunction(Renderer& renderer, RenderTarget2D* target, Texture2D& a,
                                           Texture2D& b, float factorB) {
    Shared& s = shared_;
    // Drawn in one pass when B is fully weighted; otherwise the blend is made
    // aside and laid over A with B's weight as its opacity.
    const bool complete = factorB == 1.0f;
    if (!complete && (!s.levelOneTarget || !s.quad2)) {
        return;
    }
    if (beginScene(renderer, complete ? target : s.levelOneTarget) != 0) {
        return;
    }
    renderer.SetRenderState(kRenderStateDepthTest, false);
    renderer.SetRenderState(kRenderStateBlending, true);
    renderer.SetBlending(kCopy);
    s.quad1->SetTexture(0, a);
    s.quad1->Display();
    renderer.SetBlending(blending_);
    s.quad1->SetTexture(0, b);
    s.quad1->Display();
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
    s.quad1->SetTexture(0, a);
    s.quad1->Display();
    renderer.SetBlending(Blending(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha));
    s.quad2->SetColor(Color(1, 1, 1, factorB));
    s.quad2->Display();
    renderer.EndScene();
}

void TransitionEffect::renderShader(Renderer& renderer, RenderTarget2D* target, Texture2D& a,
                                    Texture2D& b, float factorA, float factorB) {
    Shared& s = shared_;
    PixelShader* shader = s.shaders[copyMode_];
    ShaderProgram* program = s.programs[copyMode_];
    if (!program) {
        // The mode's shader is missing (logged when loading): mix without the
        // mode rather than show nothing.
        shader = s.shaders[kCopyModeNone];
        program = s.programs[kCopyModeNone];
    }
    if (beginScene(renderer, target) != 0) {
        return;
    }
    renderer.SetRenderState(kRenderStateDepthTest, false);
    renderer.SetRenderState(kRenderStateBlending, true);
    renderer.SetBlending(kCopy);
    s.quad1->SetTexture(0, a);
    // Without any copy program the fixed stages show the last sampler: A.
    s.quad1->SetTexture(1, program ? b : a);
    if (program) {
        ShaderFloat fA("factor_A", factorA), fB("factor_B", factorB);
        shader->SetParameter(fA);
        shader->SetParameter(fB);
        renderer.BindShaderProgram(*program);
    }
    s.quad1->Display();
    renderer.EndScene();
}
