// Cost of one frame of each built-in effect at the default full-screen
// output size (800 x 600) on this machine's renderer, drawn into a render
// target as the mixing graph does, with the parameters at their defaults.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <GL/gl.h>

#include <cstdint>
#include <memory>

#include "effects/BuiltInEffects.h"
#include "effects/EffectLibrary.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "sources/VelBitmap.h"

using namespace GPU;

namespace {

const int kW = 800, kH = 600;

void BM_EffectFrame(benchmark::State& state) {
    LinuxDisplayProperties props(kW, kH);
    std::unique_ptr<Renderer> renderer(
        Service::Get()->CreateRenderer(props, Vector2DI(kW, kH), RendererParameters()));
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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    wxInitializer toolkit;
    LinuxSystem::Boot();
    Service::Boot();
    benchmark::RunSpecifiedBenchmarks();
    Service::Shutdown();
    return 0;
}
