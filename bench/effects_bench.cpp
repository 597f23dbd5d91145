// Cost of one frame of each built-in effect at the default full-screen
// output size (800 x 600) on this machine's renderer, drawn into a render
// target as the mixing graph does, with the parameters at their defaults.
//
// Then each shader effect of resources/FXFiles beside the cost of one plain
// full-screen pass (a texture copied onto the target), timed in turns with
// it: the ratio of its frame to as many plain passes as it draws shows what
// its shaders cost beyond the passes it really needs. Last lines:
//   shaderfx NAME ms=N passes=P ratio=R (plain pass M ms)
// (LUMIVO_BENCH_EFFECTS, names separated by commas, times only those).
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "effects/BuiltInEffects.h"
#include "effects/EffectLibrary.h"
#include "engine/RenderGraph.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "shaderfx/ShaderFXEffect.h"
#include "shaderfx/ShaderFXLoader.h"
#include "sources/ImageSource.h"
#include "sources/VelBitmap.h"

using namespace GPU;

namespace {

const int kW = 800, kH = 600;

void BM_EffectFrame(benchmark::State& state) {
    LinuxDisplayProperties props(kW, kH);
    std::unique_ptr<Renderer> renderer(
        GPU::Service::Get()->CreateRenderer(props, Vector2DI(kW, kH), RendererParameters()));
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    GPULevelService::Instance()->Rate(renderer->GetGPUCapabilities());
    std::unique_ptr<VelBitmap> bitmap(VelBitmap::CreateBitmap(kW, kH, kVelBitmap32));
    for (int y = 0; y < kH; ++y) {
        uint32_t* row =
            reinterpret_cast<uint32_t*>(bitmap->GetDataPtr() + y * bitmap->GetRowBytes());
        for (int x = 0; x < kW; ++x) {
            row[x] =
                0xFF000000u | (uint32_t)((x * 7) & 0xFF) << 16 | (uint32_t)((y * 3) & 0xFF) << 8;
        }
    }
    std::unique_ptr<BitmapTexture2D> source(BitmapTexture2D::CreateFromBitmap(*renderer, *bitmap));
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*renderer, Vector2DI(kW, kH), kColorFormatRGBA, "Shared Texture 1"));

    EffectLibrary::Reset();
    EffectLibrary& library = *EffectLibrary::Instance();
    RegisterBuiltInEffects(library);
    // The effect at the benchmark's index, in registration order.
    Effect* effect = nullptr;
    {
        IteratorPtr<Effect> it(library.GetEffectIterator());
        int i = 0;
        for (it->Begin(); !it->IsDone() && !effect; it->Next(), ++i) {
            effect = i == state.range(0) ? it->CurrentItem() : nullptr;
        }
    }
    if (!effect || effect->OnInit(*renderer)) {
        state.SkipWithError("no effect");
        return;
    }
    state.SetLabel(effect->GetName());
    std::unique_ptr<Processor> p(effect->CreateProcessor());
    double time = 0.0;
    if (!p || !p->DoStart(time)) {
        state.SkipWithError("cannot start");
        return;
    }
    // Contrast at its defaults passes the picture through: measure it at work.
    bool contrast = std::string(effect->GetName()) == "Contrast";
    float parameters[2] = {contrast ? 0.6f : effect->GetPameterDefault(0),
                           contrast ? 0.3f : effect->GetPameterDefault(1)};
    for (auto _ : state) {
        time += 1.0 / 30.0;
        p->DoBeforeFrame(time);
        p->DoProcessFrame(target.get(), source.get(), 2, parameters);
        p->DoAfterFrame();
        glFinish();
    }
    p->DoStop();
    p.reset();
    EffectLibrary::Reset();
}

BENCHMARK(BM_EffectFrame)->DenseRange(0, 14)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 800 x 600 picture the shader effects work on.
std::unique_ptr<VelBitmap> benchPicture() {
    std::unique_ptr<VelBitmap> bitmap(VelBitmap::CreateBitmap(kW, kH, kVelBitmap32));
    for (int y = 0; y < kH; ++y) {
        uint32_t* row =
            reinterpret_cast<uint32_t*>(bitmap->GetDataPtr() + y * bitmap->GetRowBytes());
        for (int x = 0; x < kW; ++x) {
            row[x] =
                0xFF000000u | (uint32_t)((x * 7) & 0xFF) << 16 | (uint32_t)((y * 3) & 0xFF) << 8;
        }
    }
    return bitmap;
}

// Milliseconds per frame of `effect` and of `plain`, measured in turns
// (five frames of one, then five of the other, ten times; the GPU drained
// after every frame), so that a change in the machine's load between them
// does not pass for a cost of the effect. Each is the lower quartile of its
// frames: other programs on the machine only ever add time, so the quicker
// frames are the ones that show the work itself.
template <class E, class P> std::pair<double, double> timePaired(E effect, P plain) {
    for (int i = 0; i < 3; ++i) {
        effect();
        plain();
    }
    glFinish();
    std::vector<double> spent[2];
    const int frames = 5, rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            for (int i = 0; i < frames; ++i) {
                auto start = std::chrono::steady_clock::now();
                if (which == 0) {
                    effect();
                } else {
                    plain();
                }
                glFinish();
                std::chrono::duration<double, std::milli> d =
                    std::chrono::steady_clock::now() - start;
                spent[which].push_back(d.count());
            }
        }
    }
    auto quartile = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 4];
    };
    return {quartile(spent[0]), quartile(spent[1])};
}

void shaderEffects() {
    LinuxDisplayProperties props(kW, kH);
    std::unique_ptr<Renderer> renderer(
        GPU::Service::Get()->CreateRenderer(props, Vector2DI(kW, kH), RendererParameters()));
    if (!renderer) {
        printf("shaderfx: no renderer\n");
        return;
    }
    GPULevelService::Instance()->Rate(renderer->GetGPUCapabilities());
    RenderTargetPool::Instance()->Init(*renderer, Vector2DI(kW, kH));
    std::unique_ptr<VelBitmap> bitmap = benchPicture();
    std::unique_ptr<BitmapTexture2D> source(BitmapTexture2D::CreateFromBitmap(*renderer, *bitmap));
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*renderer, Vector2DI(kW, kH), kColorFormatRGBA, "Shared Texture 1"));

    // One plain pass: the picture copied onto the target by a full-screen
    // quad, in a scene of its own.
    std::unique_ptr<Mapping> mapping(Mapping::Create(*renderer, 1));
    mapping->SetSamplerTexture(0, *source);
    Quad quad(*renderer, *mapping, MeshArraysConfiguration(false, true, {2, 2}), Vector2DI(1, 1),
              Vector2DF(2, 2));
    auto plainPass = [&] {
        renderer->BeginScene(*target);
        renderer->SetRenderState(kRenderStateDepthTest, false);
        renderer->SetRenderState(kRenderStateBlending, false);
        quad.Display();
        renderer->EndScene();
    };

    if (!VelResourcesService::Get()) {
        VelResourcesService::Boot();
    }
    SourceHandlerFactory::InstallHandlers(); // effects with pictures
    Path::SetAlias("fx", "res:FXFiles");
    if (FXList::initialize() != 0) {
        printf("shaderfx: cannot read fx:\n");
        return;
    }
    std::vector<std::string> lines;
    // LUMIVO_BENCH_EFFECTS="Swirl,Wave" times only those.
    const char* only = getenv("LUMIVO_BENCH_EFFECTS");
    for (int i = 0; i < FXList::GetCount(); ++i) {
        ShaderFXEffect& effect = *FXList::GetEffect(i);
        if (only && !std::regex_search(
                        only, std::regex("(^|,)" + std::string(effect.GetName()) + "(,|$)"))) {
            continue;
        }
        if (effect.OnInit(*renderer)) {
            continue;
        }
        std::unique_ptr<Processor> p(effect.CreateProcessor());
        double time = 0.0;
        if (!p || !p->DoStart(time)) {
            continue;
        }
        float parameters[2] = {effect.GetPameterDefault(0), effect.GetPameterDefault(1)};
        auto frame = [&] {
            time += 1.0 / 30.0;
            p->DoBeforeFrame(time);
            p->DoProcessFrame(target.get(), source.get(), 2, parameters);
            p->DoAfterFrame();
        };
        unsigned long long draws = renderer->GetDrawCount();
        frame();
        const int passes = (int)(renderer->GetDrawCount() - draws);
        const std::pair<double, double> ms = timePaired(frame, plainPass);
        char line[200];
        snprintf(line, sizeof line, "shaderfx %s ms=%.2f passes=%d ratio=%.2f (plain pass %.2f ms)",
                 effect.GetName(), ms.first, passes,
                 passes > 0 ? ms.first / (passes * ms.second) : 0.0, ms.second);
        lines.push_back(line);
        p->DoStop();
        p.reset();
        effect.Close();
    }
    FXList::release();
    RenderTargetPool::Instance()->Close();
    for (const std::string& l : lines) {
        printf("%s\n", l.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxInitializer toolkit;
    LinuxSystem::Boot();
    GPU::Service::Boot();
    benchmark::RunSpecifiedBenchmarks();
    shaderEffects();
    GPU::Service::Shutdown();
    return 0;
}
