// Cost of translating a Cg pixel shader: cold (a source never seen before,
// so glslang and SPIRV-Cross run) and warm (answered from the cache).
#include <benchmark/benchmark.h>

#include <string>

#include "gpu/cg/CgTranslator.h"

namespace {

// A typical built-in effect: two inputs, two parameters, a little arithmetic.
std::string EffectSource(int variant) {
    return "uniform float amount = 0.5;\n"
           "uniform float contrast = 1.0;\n"
           "float4 main(float2 uv : TEXCOORD0, uniform sampler2D texture_0,\n"
           "            uniform sampler2D texture_1) : COLOR\n"
           "{\n"
           "    float4 a = tex2D(texture_0, uv);\n"
           "    float4 b = tex2D(texture_1, uv);\n"
           "    float4 c = lerp(a, b, amount);\n"
           "    c.rgb = (c.rgb - 0.5) * contrast + 0.5;\n"
           "    return c * " +
           std::to_string(1.0 + variant * 1e-6) + ";\n}\n";
}

void BM_TranslateCold(benchmark::State& state) {
    static int variant = 0;
    for (auto _ : state) {
        std::shared_ptr<const GPU::CG::Translation> t =
            GPU::CG::Translate(EffectSource(++variant), "main", GPU::CG::Stage::Fragment);
        if (!t->ok)
            state.SkipWithError(t->listing.c_str());
        benchmark::DoNotOptimize(t->glsl.data());
    }
}
BENCHMARK(BM_TranslateCold)->Unit(benchmark::kMillisecond);

void BM_TranslateWarm(benchmark::State& state) {
    const std::string source = EffectSource(-1);
    GPU::CG::Translate(source, "main", GPU::CG::Stage::Fragment);
    for (auto _ : state) {
        std::shared_ptr<const GPU::CG::Translation> t =
            GPU::CG::Translate(source, "main", GPU::CG::Stage::Fragment);
        benchmark::DoNotOptimize(t->glsl.data());
    }
}
BENCHMARK(BM_TranslateWarm)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
