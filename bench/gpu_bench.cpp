// Costs of the GPU layer on this machine's renderer: one textured
// full-screen pass through the layer against the same pass in raw OpenGL,
// and the upload of a 720p bitmap. Its last lines give the ratio of the two
// passes per size ("pass WxH ratio=R"; the goal is at most 1.05), the median
// of several interleaved repetitions.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/ogl/GLFunctions.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/linux/GLContextLinux.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "sources/VelBitmap.h"

using namespace GPU;

namespace {

const int kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};

std::unique_ptr<VelBitmap> testBitmap(int w, int h) {
    std::unique_ptr<VelBitmap> b(new VelBitmap(w, h, kVelBitmap32));
    b->allocateSpace();
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(b->GetDataPtr() + y * b->GetRowBytes());
        for (int x = 0; x < w; ++x) {
            row[x] =
                0xFF000000u | (uint32_t)((x * 7) & 0xFF) << 16 | (uint32_t)((y * 3) & 0xFF) << 8;
        }
    }
    return b;
}

std::map<std::pair<int, int>, double> passRatios;

// One full-screen textured pass through the layer: scene, surface, present.
struct LayerPass {
    LayerPass(int w, int h) : props(w, h), bitmap(testBitmap(w, h)) {
        renderer.reset(static_cast<RendererOGL*>(
            Service::Get()->CreateRenderer(props, Vector2DI(w, h), RendererParameters())));
        if (!renderer) {
            return;
        }
        texture.reset(BitmapTexture2D::CreateFromBitmap(*renderer, *bitmap));
        surface.reset(new GPUSurface(
            *renderer, 1, MeshArraysConfiguration(true, false, std::vector<TexelCoordType>{2}),
            Vector2DF(1, 1)));
        surface->SetTexture(0, *texture);
    }
    ~LayerPass() {
        surface.reset();
        texture.reset();
        renderer.reset();
    }
    bool ok() const { return renderer && texture; }
    void makeCurrent() { renderer->GetMainContext()->MakeCurrent(); }
    void draw() {
        renderer->BeginScene();
        surface->Display();
        renderer->EndScene();
        renderer->Present();
        glFinish();
    }

    LinuxDisplayProperties props;
    std::unique_ptr<VelBitmap> bitmap;
    std::unique_ptr<RendererOGL> renderer;
    std::unique_ptr<BitmapTexture2D> texture;
    std::unique_ptr<GPUSurface> surface;
};

void BM_LayerPass(benchmark::State& state) {
    LayerPass layer((int)state.range(0), (int)state.range(1));
    if (!layer.ok()) {
        state.SkipWithError("no renderer");
        return;
    }
    for (auto _ : state) {
        layer.draw();
    }
}

// The same pass written directly against OpenGL: its own context, a
// framebuffer object of the same size, the same texturing (texture colour,
// vertex alpha), one strip.
struct RawPass {
    RawPass(int w, int h) : bitmap(testBitmap(w, h)) {
        display = EGLContextLinux::GetDisplay();
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (context == EGL_NO_CONTEXT || !makeCurrent()) {
            context = EGL_NO_CONTEXT;
            return;
        }
        gl.GenFramebuffers(1, &fbo);
        gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl.GenRenderbuffers(1, &color);
        gl.BindRenderbuffer(GL_RENDERBUFFER, color);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        gl.GenRenderbuffers(1, &depth);
        gl.BindRenderbuffer(GL_RENDERBUFFER, depth);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glViewport(0, 0, w, h);
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     bitmap->GetDataPtr());
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, pos);
        glColorPointer(4, GL_FLOAT, 0, colors);
        glTexCoordPointer(2, GL_FLOAT, 0, uv);
    }
    ~RawPass() {
        if (context == EGL_NO_CONTEXT) {
            return;
        }
        makeCurrent();
        glDeleteTextures(1, &tex);
        gl.DeleteRenderbuffers(1, &color);
        gl.DeleteRenderbuffers(1, &depth);
        gl.DeleteFramebuffers(1, &fbo);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
    bool ok() const { return context != EGL_NO_CONTEXT; }
    bool makeCurrent() { return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context); }
    void draw() {
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFlush();
        glFinish();
    }

    std::unique_ptr<VelBitmap> bitmap;
    EGLDisplay display;
    EGLContext context;
    GLuint fbo = 0, color = 0, depth = 0, tex = 0;
    const float pos[12] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0};
    const float uv[8] = {0, 0, 0, 1, 1, 0, 1, 1};
    const float colors[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

void BM_RawPass(benchmark::State& state) {
    RawPass raw((int)state.range(0), (int)state.range(1));
    if (!raw.ok()) {
        state.SkipWithError("no context");
        return;
    }
    for (auto _ : state) {
        raw.draw();
    }
}

// The ratio of the two passes, measured so that it is not noise: both
// passes warm up, then each repetition times short blocks of layer frames
// and of raw frames in turn (layer, raw, raw, layer ...), so that a change of
// the machine's load falls on both alike, and keeps the fastest block of
// each: the one least disturbed by other work. The figure is the median of
// the repetitions' ratios. Timing blocks rather than single frames keeps the
// clock and the context switch out of it.
constexpr int kRepetitions = 11;
constexpr int kBlockPairs = 4;
constexpr double kBlockSeconds = 0.04;

template <class Pass> double timeBlock(Pass& pass, int frames) {
    pass.makeCurrent();
    glFinish();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        pass.draw();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct RatioFigures {
    double median = 0, low = 0, high = 0;
};

RatioFigures measureRatio(LayerPass& layer, RawPass& raw) {
    // Warm-up, which also tells how many frames fill a block.
    timeBlock(layer, 5);
    timeBlock(raw, 5);
    const double frame = std::max(timeBlock(raw, 5) / 5, 1e-5);
    const int frames = std::max(2, (int)(kBlockSeconds / frame));
    std::vector<double> ratios;
    for (int r = 0; r < kRepetitions; ++r) {
        double layerBest = 1e30, rawBest = 1e30;
        for (int b = 0; b < kBlockPairs; ++b) {
            if (b % 2 == 0) {
                layerBest = std::min(layerBest, timeBlock(layer, frames));
                rawBest = std::min(rawBest, timeBlock(raw, frames));
            } else {
                rawBest = std::min(rawBest, timeBlock(raw, frames));
                layerBest = std::min(layerBest, timeBlock(layer, frames));
            }
        }
        ratios.push_back(layerBest / rawBest);
    }
    std::sort(ratios.begin(), ratios.end());
    return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

void BM_PassRatio(benchmark::State& state) {
    int w = (int)state.range(0), h = (int)state.range(1);
    LayerPass layer(w, h);
    RawPass raw(w, h);
    if (!layer.ok() || !raw.ok()) {
        state.SkipWithError("no context");
        return;
    }
    RatioFigures figures;
    for (auto _ : state) {
        figures = measureRatio(layer, raw);
    }
    state.counters["ratio"] = figures.median;
    state.counters["ratio_low"] = figures.low;
    state.counters["ratio_high"] = figures.high;
    passRatios[{w, h}] = figures.median;
}

// A 1280x720 bitmap uploaded into its texture.
void BM_TextureUpload720p(benchmark::State& state) {
    LinuxDisplayProperties props(64, 64);
    std::unique_ptr<Renderer> r(
        Service::Get()->CreateRenderer(props, Vector2DI(64, 64), RendererParameters()));
    auto bitmap = testBitmap(1280, 720);
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*r, *bitmap));
    for (auto _ : state) {
        t->Update();
        glFinish();
    }
    t.reset();
}

void passSizes(benchmark::internal::Benchmark* b) {
    for (const auto& s : kSizes) {
        b->Args({s[0], s[1]});
    }
    b->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
}

BENCHMARK(BM_LayerPass)->Apply(passSizes);
BENCHMARK(BM_RawPass)->Apply(passSizes);
// One iteration is the whole measurement (several seconds).
BENCHMARK(BM_PassRatio)
    ->Args({kSizes[0][0], kSizes[0][1]})
    ->Args({kSizes[1][0], kSizes[1][1]})
    ->Args({kSizes[2][0], kSizes[2][1]})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TextureUpload720p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Service::Boot();
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& s : kSizes) {
        auto ratio = passRatios.find({s[0], s[1]});
        if (ratio != passRatios.end()) {
            std::cout << "pass " << s[0] << "x" << s[1] << " ratio=" << std::fixed
                      << std::setprecision(3) << ratio->second << std::endl;
        }
    }
    Service::Shutdown();
    return 0;
}
