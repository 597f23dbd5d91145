/*
 * Implements the generator GPU fixture: the suite setup boots the resource, visual source, PNG,
 * GPU level and effect services, each only if not already booted, and SetUp gives every test a
 * fresh renderer, points "gen:" at the test's scratch folder, empties the waveform and spectrum
 * histories and initialises the render target pool and effects for that renderer. Prepare loads a
 * generator from text, tells it about the renderer and keeps it in generators_; Make also starts
 * it; Frame advances the shared clock by 0.02 and triggers; Pixels reads the main target back.
 * TearDown must run in the order given: generators are stopped and closed before the effects and
 * the pool they use are closed, and the "gen" alias is restored.
 */
#include "tests/generators/GeneratorGpuSupport.h"

#include <wx/image.h>

#include "effects/BuiltInEffects.h"
#include "effects/EffectLibrary.h"
#include "engine/RenderGraph.h"
#include "foundation/ResourcesService.h"
#include "gpu/services/GPUServices.h"
#include "sources/VisualSource.h"

namespace gentest {

::testing::AssertionResult RgbNear(uint32_t actual, uint32_t expected, int tolerance) {
    // Setting the alpha byte to 0xFF on both sides makes the comparison ignore alpha.
    return gputest::PixelNear(actual | 0xFF000000u, expected | 0xFF000000u, tolerance);
}

bool AnyLight(const std::vector<uint32_t>& pixels) {
    for (uint32_t p : pixels) {
        // Only the RGB bits are tested; a pixel counts as light if any of them is set.
        if ((p & 0xFFFFFF) != 0) {
            return true;
        }
    }
    return false;
}

void GeneratorGpuTest::SetUpTestSuite() {
    // Each service is booted only when not already running, so a second suite in the same process
    // does not boot it twice.
    if (!VelResourcesService::Get()) {
        VelResourcesService::Boot();
    }
    if (VisualSourceService::Instance()->GetCount() == 0) {
        VisualSourceService::Boot();
    }
    // Picture saves PNG files through wxImage, which needs the PNG handler registered.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    // The display is given the fixture's kW x kH size before the GPU level service is initialised.
    LinuxDisplayProperties rating(kW, kH);
    ASSERT_TRUE(GPULevelService::Instance()->Initialize(rating));
    if (EffectLibrary::Instance()->GetEffectCount() == 0) {
        RegisterBuiltInEffects(*EffectLibrary::Instance());
    }
}

void GeneratorGpuTest::SetUp() {
    renderer_ = NewRenderer(kW, kH);
    ASSERT_NE(renderer_, nullptr);
    // Points "gen:" at the scratch folder so that "gen:NAME.png" finds the files Picture writes;
    // TearDown points it back at "res:GENFiles".
    Path::SetAlias("gen", dir_.path().c_str());
    GeneratorLibrary::Instance();
    // Emptied so waveform and spectrum data fed by an earlier test cannot reach this one.
    GeneratorWaveformSystem::Reset();
    GeneratorSpectrumSystem::Reset();
    // The pool is initialised with this test's renderer at kW x kH.
    RenderTargetPool::Instance()->Init(*renderer_, GPU::Vector2DI(kW, kH));
    GraphInitParams params;
    params.renderer = renderer_;
    // Matched by OnGraphClose in TearDown, after the generators are closed.
    EffectLibrary::Instance()->OnGraphInit(params);
}

void GeneratorGpuTest::TearDown() {
    for (auto& g : generators_) {
        // Stop is called until the use count reaches zero, so a generator started more than once
        // is fully stopped before OnGraphClose.
        while (g->GetUseCount() > 0) {
            g->Stop();
        }
        g->OnGraphClose();
    }
    generators_.clear();
    EffectLibrary::Instance()->OnGraphClose();
    RenderTargetPool::Instance()->Close();
    // Removes any controller channels a test installed.
    GeneratorInputs::Install(nullptr);
    GeneratorLibrary::Reset();
    Path::SetAlias("gen", "res:GENFiles");
    GpuTest::TearDown();
}

void GeneratorGpuTest::Picture(const std::string& name,
                               const std::function<uint32_t(int, int)>& f) {
    wxImage image(kW, kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const uint32_t c = f(x, y);
            // Only the low 24 bits of f's value are written; the image has no alpha.
            image.SetRGB(x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        }
    }
    // Written into the folder the "gen" alias points at during the test.
    ASSERT_TRUE(image.SaveFile(dir_ / (name + ".png"), wxBITMAP_TYPE_PNG));
}

Generator* GeneratorGpuTest::Prepare(const std::string& text) {
    // The text is loaded directly with LoadFromText; the path only names the generator.
    auto g = std::make_unique<Generator>(Path("gen:test.xml"));
    // A generator that does not load is dropped here and never kept in generators_.
    if (!g->LoadFromText(text.c_str())) {
        ADD_FAILURE() << "the generator does not load";
        return nullptr;
    }
    GraphInitParams params;
    params.renderer = renderer_;
    // Kept in generators_ after OnGraphInit so that TearDown stops and closes it even if the test
    // fails.
    g->OnGraphInit(params);
    generators_.push_back(std::move(g));
    return generators_.back().get();
}

Generator* GeneratorGpuTest::Make(const std::string& text) {
    Generator* g = Prepare(text);
    // A generator that fails to start stays in generators_ and is still closed in TearDown.
    if (g && !g->Start()) {
        ADD_FAILURE() << "the generator does not start";
        return nullptr;
    }
    return g;
}

void GeneratorGpuTest::Frame(Generator& g) {
    // The clock starts at 1.0, so the first frame is triggered at 1.02, the second at 1.04.
    time_ += 0.02;
    g.Trigger(time_);
}

std::vector<uint32_t> GeneratorGpuTest::Pixels(Generator& g) {
    // The main target's GPU target, which is null when the generator holds none.
    GPU::RenderTarget2D* target = g.GetMainRenderTarget()->GetRenderTarget();
    if (!target) {
        ADD_FAILURE() << "no main render target";
        // An all-black buffer of the full size keeps At in range after the failure is recorded.
        return std::vector<uint32_t>((size_t)kW * kH, 0);
    }
    // The scene is begun on the main target so that ReadAll reads that target, and ended
    // afterwards.
    EXPECT_EQ(renderer_->BeginScene(*target), 0);
    std::vector<uint32_t> pixels = ReadAll(*renderer_);
    EXPECT_EQ(renderer_->EndScene(), 0);
    return pixels;
}

} // namespace gentest
