// A stage for generators outside the engine (tools and benchmarks): an EGL
// off-screen renderer, the services a generator needs, a generated drum
// signal fed through the real audio analyser, the tempo service's own
// clock for the beats, and the read-back of the generator's frame.
// Header only: each program that uses it includes it once.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>

#include "audio/AudioAnalyzer.h"
#include "audio/AudioSource.h"
#include "audio/TempoService.h"
#include "effects/BuiltInEffects.h"
#include "effects/EffectLibrary.h"
#include "engine/FrameGrabber.h"
#include "engine/RenderGraph.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "generators/Generator.h"
#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "shaderfx/ShaderFXLoader.h"
#include "sources/VisualSource.h"

namespace genstage {

// Buffers of a loop at 120 beats a minute: a decaying 60 Hz kick on each
// beat, a noise burst half way between beats and a quiet chord, 2048
// samples at 44100 Hz.
class DrumSignal : public AudioSource {
public:
    DrumSignal() {
        rate_ = 44100;
        bits_ = 16;
        channels_ = 1;
        bufferSize_ = 2048 * 2;
    }
    bool Init(const AudioParameters&) override { return true; }
    void Close() override {}
    bool Start() override { return true; }
    void Stop() override {}
    // The buffer that ends at time t (seconds).
    void Feed(double t) {
        std::vector<short> s(2048);
        for (int i = 0; i < 2048; ++i) {
            const double at = std::fmax(0.0, t - (2048 - i) / 44100.0);
            const double sinceBeat = std::fmod(at, 0.5);
            const double sinceSnare = std::fmod(at + 0.25, 0.5);
            const double kick = std::exp(-sinceBeat * 14.0) * std::sin(2 * M_PI * 60 * at);
            noise_ = noise_ * 1103515245u + 12345u;
            const double white = ((noise_ >> 16) & 0x7FFF) / 16384.0 - 1.0;
            const double snare = 0.5 * std::exp(-sinceSnare * 25.0) * white;
            double chord = 0;
            for (double f : {220.0, 277.2, 329.6, 880.0}) {
                chord += 0.06 * std::sin(2 * M_PI * f * at);
            }
            s[(size_t)i] = (short)std::lround(22000.0 * (0.6 * kick + snare + chord));
        }
        NotifyBuffer(s.data(), (int)(s.size() * sizeof(short)));
    }

private:
    unsigned noise_ = 1;
};

class Stage {
public:
    // Boots what a generator needs and makes a w x h renderer; check Ok().
    Stage(int w, int h) : display_(w, h), w_(w), h_(h) {
        TimeService::Instance();
        if (!VelResourcesService::Get()) {
            VelResourcesService::Boot();
        }
        if (!GPU::Service::Get()) {
            GPU::Service::Boot();
        }
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
            wxImage::AddHandler(new wxPNGHandler);
        }
        if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) {
            wxImage::AddHandler(new wxJPEGHandler);
        }
        if (!GPULevelService::Instance()->Initialize(display_)) {
            return;
        }
        if (VisualSourceService::Instance()->GetCount() == 0) {
            VisualSourceService::Boot();
        }
        if (EffectLibrary::Instance()->GetEffectCount() == 0) {
            RegisterBuiltInEffects(*EffectLibrary::Instance());
            // The shader effects too, as the program has them: a generator's
            // Effect pass may run one.
            if (!Path::resolveAlias("fx")) {
                Path::SetAlias("fx", "res:FXFiles");
            }
            ShaderFXLoader::Initialize(EffectLibrary::Instance());
        }
        GPU::RendererParameters params;
        renderer_.reset(
            GPU::Service::Get()->CreateRenderer(display_, GPU::Vector2DI(w, h), params));
        if (!renderer_ || renderer_->IsInvalid()) {
            renderer_.reset();
            return;
        }
        GPUResourceService::Instance()->Initialize();
        GPUResourceService::Instance()->CreateResources(*renderer_);
        RenderTargetPool::Instance()->Init(*renderer_, GPU::Vector2DI(w, h));
        GraphInitParams init;
        init.renderer = renderer_.get();
        EffectLibrary::Instance()->OnGraphInit(init);
        AudioAnalyzer::Instance()->Init(signal_);
        TempoService::Instance()->SetBaseTempo(120);
        // The tempo clock only moves forwards: start after its last beat.
        clock_ = std::max(clock_, TempoService::Instance()->GetLastBeat() + 1.0);
        grabber_ = std::make_unique<FrameGrabber>(*renderer_);
    }
    ~Stage() {
        grabber_.reset();
        AudioAnalyzer::Instance()->Close();
        if (renderer_) {
            if (GeneratorLibrary::Exists()) {
                GeneratorLibrary::Instance()->OnGraphClose();
            }
            EffectLibrary::Instance()->OnGraphClose();
            RenderTargetPool::Instance()->Close();
            GPUResourceService::Instance()->ReleaseResources();
        }
    }
    bool Ok() const { return renderer_ != nullptr; }
    GPU::Renderer& GetRenderer() { return *renderer_; }

    // The library of the folder behind "gen:", prepared for the renderer.
    GeneratorLibrary* Library() {
        GeneratorLibrary* library = GeneratorLibrary::Instance();
        library->Init();
        GraphInitParams init;
        init.renderer = renderer_.get();
        library->OnGraphInit(init);
        return library;
    }

    // The audio and the beat of the stage's clock, 1/30 s later than the
    // last frame (of any generator), then one frame of g.
    void Frame(Generator& g) {
        clock_ += 1.0 / 30.0;
        const double t = clock_;
        signal_.Feed(t);
        AudioAnalyzer::Instance()->Trigger();
        TempoService::Instance()->RunClock(t);
        double time = t;
        g.Trigger(time);
        RenderTargetPool::Instance()->SanityCheck();
    }

    // The frame of g at w x h, rows from the top (0xAARRGGBB).
    std::vector<uint32_t> Grab(Generator& g, int w, int h) {
        std::vector<uint32_t> pixels;
        grabber_->Grab(g.GetFrameTexture(*renderer_), w, h, pixels);
        return pixels;
    }

    // Waits for the GPU to finish what it was given.
    void Finish() {
        std::vector<uint32_t> pixel;
        grabber_->Grab(RenderTargetPool::Instance()->Allocate("finish"), 1, 1, pixel);
        RenderTargetPool::Instance()->SanityCheck();
    }

private:
    LinuxDisplayProperties display_;
    int w_, h_;
    std::unique_ptr<GPU::Renderer> renderer_;
    std::unique_ptr<FrameGrabber> grabber_;
    DrumSignal signal_;
    double clock_ = 10.0;
};

} // namespace genstage
