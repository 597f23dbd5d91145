// Each module drawn on the off-screen renderer with fixed inputs, checked
// where its formula gives a definite picture; and the runtime's targets.
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

#include "audio/AudioAnalyzer.h"
#include "audio/TempoService.h"
#include "engine/RenderGraph.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/generators/GeneratorGpuSupport.h"

using gputest::ARGB;

namespace gentest {
namespace {

// Textures, Cameras and Passes are always written, empty or not, in that order.
std::string Gen(const std::string& textures, const std::string& passes,
                const std::string& cameras = "") {
    return "<Generator name=\"T\"><Textures>" + textures + "</Textures><Cameras>" + cameras +
           "</Cameras><Passes>" + passes + "</Passes></Generator>";
}

std::string Pic(const std::string& name) {
    // The picture NAME reads NAME.png, which Picture or Solid writes under "gen:".
    return "<picture name=\"" + name + "\" file=\"" + name + ".png\"/>";
}

// Every pass cleans by default; passing "" as the attributes gives a pass that draws over what
// earlier passes left.
std::string Pass(const std::string& module, const std::vector<std::string>& params,
                 const std::string& attributes = "clean=\"true\"") {
    std::string s = "<pass module=\"" + module + "\" " + attributes + ">";
    for (const std::string& p : params) {
        s += "<parameter exp=\"" + p + "\"/>";
    }
    return s + "</pass>";
}

// A waveform of constant level v (-2 to 2) in the generators' history.
void Waveform(float v, int samples = 512) {
    // Each sample is v times 16384, so v = 0.5 gives 8192 in every sample.
    std::vector<short> s((size_t)samples, (short)std::lround(v * 16384));
    GeneratorWaveformSystem::Instance()->Take(reinterpret_cast<const char*>(s.data()),
                                              (int)(s.size() * sizeof(short)), 16);
}

using ModuleGpu = GeneratorGpuTest;

// The tempo service's own clock (120 beats a minute) run at t twice, so
// that "now" is no beat; returns t.
double NoBeat(double t) {
    // At 120 beats a minute a beat falls every half second.
    TempoService::Instance()->SetBaseTempo(120);
    TempoService::Instance()->RunClock(t);
    TempoService::Instance()->RunClock(t);
    EXPECT_FALSE(TempoService::Instance()->IsBeatTime());
    return t;
}

// The clock a second after t: a beat. Returns that time.
double Beat(double t) {
    // One second is two beat periods at 120 beats a minute.
    TempoService::Instance()->RunClock(t + 1.0);
    EXPECT_TRUE(TempoService::Instance()->IsBeatTime());
    return t + 1.0;
}

// The first pass fills the target with grey; the second, without cleaning, draws the row's
// parameters over it, so "factor = 0.5" gives red 0.5 × 255 + 0.5 × 128 ≈ 191 and green 0.5 × 128
// = 64.
TEST_F(ModuleGpu, FadeCopiesAddsAndMultipliesItsCorners) {
    Solid("grey", ARGB(255, 128, 128, 128));
    Solid("red", ARGB(255, 255, 0, 0));
    Solid("paint", ARGB(255, 255, 64, 128));
    struct Row {
        const char* what;
        std::vector<std::string> params;
        uint32_t inside, outside; // top-left quarter, bottom-right quarter
    };
    // Add: 128 + 0.5 × 255 gives red 255 after clamping and keeps green at 128. Multiply by (255,
    // 64, 128) turns grey into (128, 32, 64). The corners A (-1,1), B (-1,0), C (0,0) and D (0,1)
    // span clip x from -1 to 0 and y from 0 to 1, which is the top-left quarter.
    const std::vector<Row> rows = {
        {"copy, whole target", {"texture = red"}, ARGB(255, 255, 0, 0), ARGB(255, 255, 0, 0)},
        {"copy at half factor over grey",
         {"texture = red", "factor = 0.5"},
         ARGB(255, 191, 64, 64),
         ARGB(255, 191, 64, 64)},
        {"add weighted by alpha",
         {"texture = red", "factor = 0.5", "mode = add"},
         ARGB(255, 255, 128, 128),
         ARGB(255, 255, 128, 128)},
        {"multiply darkens by the picture",
         {"texture = paint", "mode = multiply"},
         ARGB(255, 128, 32, 64),
         ARGB(255, 128, 32, 64)},
        {"corners: the top-left quarter only",
         {"texture = red", "A = -1,1", "B = -1,0", "C = 0,0", "D = 0,1"},
         ARGB(255, 255, 0, 0),
         ARGB(255, 128, 128, 128)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Generator* g = Make(Gen(Pic("grey") + Pic("red") + Pic("paint"),
                                Pass("Fade", {"texture = grey"}) + Pass("Fade", r.params, "")));
        ASSERT_NE(g, nullptr);
        Frame(*g);
        std::vector<uint32_t> p = Pixels(*g);
        // (kW/4, kH/4) lies in the top-left quarter and (3kW/4, 3kH/4) in the bottom-right one.
        EXPECT_TRUE(RgbNear(At(p, kW / 4, kH / 4), r.inside));
        EXPECT_TRUE(RgbNear(At(p, 3 * kW / 4, 3 * kH / 4), r.outside));
    }
}

// Each frame adds a quarter of red (64). Without cleaning, the second frame builds up to 128; with
// clean="true" or clean="0,0,0" the target is cleared first and shows 64 again. An empty attribute
// behaves like clean="false".
TEST_F(ModuleGpu, TheMainTargetIsClearedOnceAndThenOnlyWhenAsked) {
    Solid("red", ARGB(255, 255, 0, 0));
    struct Row {
        const char* clean;
        int second; // red after the second frame
    };
    const Row rows[] = {
        {"", 128}, {"clean=\"false\"", 128}, {"clean=\"true\"", 64}, {"clean=\"0,0,0\"", 64}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clean);
        // A new generator each row, so every row starts from a target that has never been drawn
        // on.
        Generator* g = Make(Gen(
            Pic("red"), Pass("Fade", {"texture = red", "factor = 0.25", "mode = add"}, r.clean)));
        ASSERT_NE(g, nullptr);
        Frame(*g);
        EXPECT_TRUE(RgbNear(At(Pixels(*g), kW / 2, kH / 2), ARGB(255, 64, 0, 0)))
            << "opaque black at start";
        Frame(*g);
        EXPECT_TRUE(RgbNear(At(Pixels(*g), kW / 2, kH / 2), ARGB(255, r.second, 0, 0)));
    }
    // A colour to clean with.
    Generator* g =
        Make(Gen(Pic("red"), Pass("Fade", {"texture = red", "factor = 0"}, "clean=\"0,0,1\"")));
    ASSERT_NE(g, nullptr);
    Frame(*g);
    EXPECT_TRUE(RgbNear(At(Pixels(*g), 5, 5), ARGB(255, 0, 0, 255)));
}

TEST_F(ModuleGpu, ASharedTargetHoldsItsPassForTheRestOfTheFrame) {
    Solid("red", ARGB(255, 255, 0, 0));
    // "buffer" gives no private attribute, so it is expected to be shared and held only during a
    // frame.
    Generator* g =
        Make("<Generator name=\"T\"><Textures>" + Pic("red") +
             "<render_target name=\"buffer\"/></Textures><Passes>" +
             Pass("Fade", {"texture = red"}, "target=\"buffer\" clean=\"true\"") +
             Pass("Fade", {"texture = buffer", "factor = 0.5"}) + "</Passes></Generator>");
    ASSERT_NE(g, nullptr);
    // Index 1 because the main render target is entry 0.
    GeneratorRenderTarget* buffer = g->GetRenderTargets().GetAt(1);
    ASSERT_FALSE(buffer->IsPrivate());
    EXPECT_EQ(buffer->GetRenderTarget(), nullptr) << "nothing borrowed outside a frame";
    Frame(*g);
    // Red drawn into the buffer, then half of it into the main target, gives red 128.
    EXPECT_TRUE(RgbNear(At(Pixels(*g), kW / 2, kH / 2), ARGB(255, 128, 0, 0)));
    EXPECT_EQ(buffer->GetRenderTarget(), nullptr) << "given back after the frame";
    RenderTargetPool::Instance()->SanityCheck();
    // After each frame the pool holds one image, the one the buffer gave back, and a second frame
    // reuses it instead of adding another.
    EXPECT_EQ(RenderTargetPool::Instance()->GetCount(), 1);
    Frame(*g);
    EXPECT_EQ(RenderTargetPool::Instance()->GetCount(), 1) << "the same image again";
}

TEST_F(ModuleGpu, PicturesAndRenderTargetsShowTheSameWayUp) {
    Picture("top",
            [](int, int y) { return y < kH / 2 ? ARGB(255, 255, 0, 0) : ARGB(255, 0, 0, 255); });
    // Through two private targets and back: a feedback loop must not flip.
    Generator* g = Make("<Generator name=\"T\"><Textures>" + Pic("top") +
                        "<render_target name=\"a\" private=\"true\"/>"
                        "<render_target name=\"b\" size=\"50%,50%\"/></Textures><Passes>" +
                        Pass("Fade", {"texture = top"}, "target=\"a\"") +
                        Pass("Fade", {"texture = a"}, "target=\"b\"") +
                        Pass("Fade", {"texture = b"}) + "</Passes></Generator>");
    ASSERT_NE(g, nullptr);
    Frame(*g);
    std::vector<uint32_t> p = Pixels(*g);
    EXPECT_TRUE(RgbNear(At(p, kW / 2, kH / 4), ARGB(255, 255, 0, 0)));
    EXPECT_TRUE(RgbNear(At(p, kW / 2, 3 * kH / 4), ARGB(255, 0, 0, 255)));
}

// At level 0.5 the sprites sit at y 0.5. With scale 0.5 and offset -0.5 they sit at 0.5 × 0.5 -
// 0.5 = -0.25 and take the colour 1,0,0. With a spectrum of bytes all 255 the sprites sit at the
// top edge.
TEST_F(ModuleGpu, ParticlesFollowTheWaveformAndTheSpectrum) {
    Solid("white", ARGB(255, 255, 255, 255));
    struct Row {
        const char* what;
        std::vector<std::string> params;
        float level;      // waveform level fed
        int spectrumByte; // or -1
        double y;         // where the sprites sit
        uint32_t colour;
    };
    const std::vector<Row> rows = {
        {"waveform at 0.5",
         {"texture = white", "size = 0.05", "resolution = 4"},
         0.5f,
         -1,
         0.5,
         ARGB(255, 255, 255, 255)},
        {"scaled, offset and coloured",
         {"texture = white", "size = 0.05", "resolution = 4", "scale = 0.5", "offset = -0.5",
          "color = 1,0,0", "glitter = 2"},
         0.5f,
         -1,
         -0.25,
         ARGB(255, 255, 0, 0)},
        {"spectrum",
         {"texture = white", "size = 0.05", "resolution = 4", "source = spectrum"},
         0.0f,
         255,
         1.0 - 0.06,
         ARGB(255, 255, 255, 255)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Fed before Make so that the generator's first frame already reads this level.
        Waveform(r.level);
        if (r.spectrumByte >= 0) {
            std::vector<unsigned char> s(256, (unsigned char)r.spectrumByte);
            GeneratorSpectrumSystem::Instance()->Take(s.data(), 256);
        }
        double y = r.y;
        // For the spectrum row this look point replaces the row's own y.
        if (r.spectrumByte >= 0) {
            // The sprites' centres sit at 1; look just inside the target.
            y = 1.0 - 0.02;
        }
        Generator* g = Make(Gen(Pic("white"), Pass("ParticleAudio", r.params)));
        ASSERT_NE(g, nullptr);
        Frame(*g);
        std::vector<uint32_t> p = Pixels(*g);
        // Sprites are expected at clip x -0.5, 0 and 0.5, with black a quarter unit to the right
        // of each; at 200 wide, x 0 is column 100.
        for (double x : {-0.5, 0.0, 0.5}) {
            EXPECT_TRUE(RgbNear(At(p, PixelColumn(x), PixelRow(y)), r.colour))
                << "sprite at x " << x;
            EXPECT_TRUE(RgbNear(At(p, PixelColumn(x + 0.25), PixelRow(y)), 0)) << "between sprites";
        }
        // Half a unit towards the centre must be black: y 0 for the 0.5 row, 0.25 for -0.25, 0.48
        // for the spectrum row.
        EXPECT_TRUE(RgbNear(At(p, PixelColumn(0), PixelRow(y > 0 ? y - 0.5 : y + 0.5)), 0));
    }
}

TEST_F(ModuleGpu, ShapeAudioBandsFollowTheLevel) {
    Solid("white", ARGB(255, 255, 255, 255));
    struct Row {
        const char* shape;
        float level;
        std::vector<double> lit, dark; // clip y at the centre column
    };
    // At level 0.25 with width 0.5 the line lights about 0 to 0.5, leaving -0.1 and 0.6 dark;
    // "fill" also lights -0.2 but not -0.3; "sparkle" is drawn like "line".
    const std::vector<Row> rows = {
        {"line", 0.25f, {0.05, 0.25, 0.45}, {-0.1, 0.6}},
        {"line", -0.25f, {-0.05, -0.45}, {0.1, -0.6}},
        {"fill", 0.25f, {-0.2, 0.25, 0.45}, {-0.3, 0.6}},
        {"fill", -0.25f, {0.2, -0.25, -0.45}, {0.3, -0.6}}, // extends downwards only
        {"sparkle", 0.25f, {0.05, 0.45}, {-0.1, 0.6}},      // an unknown shape: a line
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.shape) + " at " + std::to_string(r.level));
        Waveform(r.level);
        Generator* g = Make(Gen(
            Pic("white"), Pass("ShapeAudio", {"texture = white", "width = 0.5", "resolution = 3",
                                              std::string("shape = ") + r.shape})));
        ASSERT_NE(g, nullptr);
        Frame(*g);
        std::vector<uint32_t> p = Pixels(*g);
        // Every check is on the centre column, kW/2.
        for (double y : r.lit) {
            EXPECT_TRUE(RgbNear(At(p, kW / 2, PixelRow(y)), ARGB(255, 255, 255, 255))) << "y " << y;
        }
        for (double y : r.dark) {
            EXPECT_TRUE(RgbNear(At(p, kW / 2, PixelRow(y)), 0)) << "y " << y;
        }
    }
}

// Drawn with the Whirl preset and no bass channel installed, the picture is expected to appear
// shifted right by about two pixels: column 0 is left uncovered, and blue starts past kW/2 + 1.
TEST_F(ModuleGpu, WhirlWithoutBassShiftsTheGridAlongX) {
    // Red left of the middle, blue right of it.
    Picture("halves",
            [](int x, int) { return x < kW / 2 ? ARGB(255, 255, 0, 0) : ARGB(255, 0, 0, 255); });
    Generator* g =
        Make(Gen(Pic("halves"), Pass("Deformation", {"texture = halves", "preset = Whirl"})));
    ASSERT_NE(g, nullptr);
    // The same columns are checked on each of three frames, so the shift is expected not to build
    // up from frame to frame.
    for (int frame = 0; frame < 3; ++frame) {
        Frame(*g);
        std::vector<uint32_t> p = Pixels(*g);
        // 0.02 of clip space is two pixels at 200 wide.
        EXPECT_TRUE(RgbNear(At(p, 0, kH / 2), 0)) << "uncovered on the left";
        EXPECT_TRUE(RgbNear(At(p, kW / 2, kH / 2), ARGB(255, 255, 0, 0)));
        EXPECT_TRUE(RgbNear(At(p, kW / 2 + 1, kH / 2), ARGB(255, 255, 0, 0)));
        EXPECT_TRUE(RgbNear(At(p, kW / 2 + 3, kH / 2), ARGB(255, 0, 0, 255)));
        // Row 2, near the top, has the same boundary: the shift is expected only along x.
        EXPECT_TRUE(RgbNear(At(p, kW / 2 + 1, 2), ARGB(255, 255, 0, 0))) << "y unchanged";
    }
}

TEST_F(ModuleGpu, ExpandMovesTheGridOnceAfterEachStart) {
    Picture("dot", [](int x, int y) {
        return std::abs(x - kW / 2) < 20 && std::abs(y - kH / 2) < 15 ? ARGB(255, 255, 255, 255)
                                                                      : ARGB(255, 0, 0, 0);
    });
    // An 8x6 grid of vertices; the test only relies on the first frame's output.
    Generator* g = Make(Gen(
        Pic("dot"), Pass("Deformation", {"texture = dot", "preset = Expand", "resolution = 8,6"})));
    ASSERT_NE(g, nullptr);
    Frame(*g);
    std::vector<uint32_t> first = Pixels(*g);
    for (int i = 0; i < 3; ++i) {
        Frame(*g);
        // The frames after the first equal it pixel for pixel.
        EXPECT_EQ(Pixels(*g), first) << "still after the first frame";
    }
    // Outwards: the 8x6 grid's inner vertices move away from the centre, so
    // the dot's edge moves out by about 0.01 * sqrt(2) of clip space.
    int litRows = 0;
    for (int y = 0; y < kH; ++y) {
        // A row counts as lit when the blue byte of the centre column is above 128; the dot's rows
        // are |y - 75| < 15, 29 rows.
        litRows += (At(first, kW / 2, y) & 0xFF) > 128;
    }
    EXPECT_GT(litRows, 29) << "the picture's own dot is 29 rows high";
    // A new Start is expected to reset the grid, so its first frame is the same picture again.
    g->Stop();
    ASSERT_TRUE(g->Start());
    Frame(*g);
    EXPECT_EQ(Pixels(*g), first) << "the same once more after a new start";
}

TEST_F(ModuleGpu, Spectrum3DDrawsOneCubePerCellOfItsGrid) {
    Solid("white", ARGB(255, 255, 255, 255));
    const std::string camera = "<camera module=\"ZoomingCamera\" name=\"cam\">"
                               "<parameter exp=\"distance_max = 25\"/></camera>";
    // Both grid sizes are checked against the processor's own column and row counts.
    for (const char* resolution : {"10,10", "3,2"}) {
        SCOPED_TRACE(resolution);
        Generator* g = Make(Gen(Pic("white"),
                                Pass("Spectrum3D", {"texture = white", "camera = cam",
                                                    std::string("resolution = ") + resolution}),
                                camera));
        ASSERT_NE(g, nullptr);
        auto* p = dynamic_cast<Spectrum3DProcessor*>(g->GetPasses().GetAt(0)->GetProcessor());
        ASSERT_NE(p, nullptr);
        const unsigned long long before = renderer_->GetDrawCount();
        Frame(*g);
        // The draws counted over one frame equal columns times rows, one per cube.
        EXPECT_EQ(renderer_->GetDrawCount() - before,
                  (unsigned long long)(p->GetColumns() * p->GetRows()));
        EXPECT_TRUE(AnyLight(Pixels(*g)));
    }
    // A louder spectrum raises the cubes: the picture changes.
    Generator* g =
        Make(Gen(Pic("white"), Pass("Spectrum3D", {"texture = white", "camera = cam"}), camera));
    ASSERT_NE(g, nullptr);
    Frame(*g);
    std::vector<uint32_t> quiet = Pixels(*g);
    // A spectrum of 256 bytes of 255, taken between the two frames.
    std::vector<unsigned char> loud(256, 255);
    GeneratorSpectrumSystem::Instance()->Take(loud.data(), 256);
    Frame(*g);
    EXPECT_NE(Pixels(*g), quiet);
}

TEST_F(ModuleGpu, AVolumePlaneFacingTheCameraCoversWhatItsDistanceGives) {
    Solid("red", ARGB(255, 255, 0, 0));
    // A plane of size 1 at distance 2 under a 90 degree field of view: half
    // its height (0.5) over the distance, 0.25 of clip space each way.
    struct Row {
        const char* face;
        bool shown;
    };
    // A plane facing the camera shows its front, so only "back" hides it.
    for (const Row& r : {Row{"front_and_back", true}, Row{"front", true}, Row{"back", false}}) {
        SCOPED_TRACE(r.face);
        Generator* g = Make(Gen(Pic("red"),
                                Pass("Volume", {"texture = red", "camera = cam", "shape = plane",
                                                std::string("face_visibility = ") + r.face}),
                                "<camera module=\"ZoomingCamera\" name=\"cam\">"
                                "<parameter exp=\"distance_max = 2\"/></camera>"));
        ASSERT_NE(g, nullptr);
        Frame(*g);
        std::vector<uint32_t> p = Pixels(*g);
        const uint32_t plane = r.shown ? ARGB(255, 255, 0, 0) : 0;
        EXPECT_TRUE(RgbNear(At(p, kW / 2, kH / 2), plane));
        // Clip y 0.2 is row 60 and lies inside the plane's 0.25; y 0.3 lies outside it.
        EXPECT_TRUE(RgbNear(At(p, kW / 2, PixelRow(0.2)), plane));
        EXPECT_TRUE(RgbNear(At(p, kW / 2, PixelRow(0.3)), 0));
        // Across, 0.25 is divided by the 200:150 aspect ratio, giving 0.1875, so clip x 0.17 is
        // inside and 0.21 is outside.
        EXPECT_TRUE(RgbNear(At(p, PixelColumn(0.17), kH / 2), plane)); // 0.25 / (4/3)
        EXPECT_TRUE(RgbNear(At(p, PixelColumn(0.21), kH / 2), 0));
    }
    // Every shape draws.
    for (const char* shape : {"cube", "sphere", "cylinder", "donut"}) {
        SCOPED_TRACE(shape);
        // RotatingCamera at distance 4,4; each shape only has to light some pixel.
        Generator* g = Make(
            Gen(Pic("red"),
                Pass("Volume", {"texture = red", "camera = cam", std::string("shape = ") + shape}),
                "<camera module=\"RotatingCamera\" name=\"cam\">"
                "<parameter exp=\"distance = 4,4\"/></camera>"));
        ASSERT_NE(g, nullptr);
        Frame(*g);
        EXPECT_TRUE(AnyLight(Pixels(*g)));
    }
}

TEST_F(ModuleGpu, ADistortedShapeChangesOnTheBeatOnly) {
    Solid("white", ARGB(255, 255, 255, 255));
    // The tempo clock is moved only through NoBeat and Beat; the frame clock takes its own 0.02
    // steps.
    Generator* g = Make(Gen(Pic("white"),
                            Pass("DistortedShape", {"texture = white", "camera = cam", "size = 3",
                                                    "shape = random_cube"}),
                            "<camera module=\"ZoomingCamera\" name=\"cam\">"
                            "<parameter exp=\"distance_max = 3\"/></camera>"));
    ASSERT_NE(g, nullptr);
    TempoService* tempo = TempoService::Instance();
    tempo->SetBaseTempo(120);
    double clock = NoBeat(10000.0);
    Frame(*g);
    std::vector<uint32_t> before = Pixels(*g);
    EXPECT_TRUE(AnyLight(before));
    // Without a beat, and with no bass channel installed, the second frame is expected to match
    // the first exactly.
    Frame(*g);
    EXPECT_EQ(Pixels(*g), before) << "no beat, no bass channel: the shape stays";
    clock = Beat(clock);
    Frame(*g);
    EXPECT_NE(Pixels(*g), before);
    // Leaves the tempo service on a time that is not a beat, for later tests.
    NoBeat(clock);
}

// A controller channel of fixed value.
struct FixedChannel : I_ControlChannel {
    float value = 0;
    float GetValue() override { return value; }
};
// Answers only "audio:0:bass"; every other address gets null.
struct Channels : I_GeneratorChannels {
    FixedChannel bass;
    I_ControlChannel* GetChannel(const char* address) override {
        return std::string(address) == "audio:0:bass" ? &bass : nullptr;
    }
};

TEST_F(ModuleGpu, AnAnimatedPlaneLeavesItsStillStateOnlyWhenItsFrequencyAllows) {
    Solid("red", ARGB(255, 255, 0, 0));
    Channels channels;
    // A bass of 1 is the loudest the rows feed.
    channels.bass.value = 1;
    double clock = NoBeat(20000.0);
    struct Row {
        const char* what;
        bool channel;
        const char* frequency;
        bool leaves;
    };
    // Frequency 0 keeps the plane still while a bass channel is installed; with no channel it
    // leaves its still state even at frequency 0, and frequency 1 with a bass of 1 lets it leave.
    const Row rows[] = {{"frequency 0 with a bass channel", true, "0", false},
                        {"no bass channel", false, "0", true},
                        {"frequency 1, loud bass", true, "1", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Installed before Make; null takes away any earlier channels for the "no bass channel"
        // row.
        GeneratorInputs::Install(r.channel ? &channels : nullptr);
        Generator* g =
            Make(Gen(Pic("red"),
                     Pass("AnimatedPlane",
                          {"texture = red", std::string("animation_frequency = ") + r.frequency})));
        ASSERT_NE(g, nullptr);
        auto* plane =
            dynamic_cast<AnimatedPlaneProcessor*>(g->GetPasses().GetAt(0)->GetProcessor());
        ASSERT_NE(plane, nullptr);
        Frame(*g);
        // Still: the plane of size 2 at distance 1 fills the square view.
        EXPECT_TRUE(RgbNear(At(Pixels(*g), kW / 2, kH / 2), ARGB(255, 255, 0, 0)));
        bool left = false;
        // Up to 20 beats, stopping at the first frame whose state is other than 0.
        for (int beat = 0; beat < 20 && !left; ++beat) {
            // The plane's phases run on the application clock: let a phase
            // of no length end before the next beat.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            clock = Beat(clock);
            Frame(*g);
            // State 0 is the still state checked after the first frame.
            left = plane->GetState() != 0;
        }
        EXPECT_EQ(left, r.leaves);
    }
    // Leaves the tempo service on a time that is not a beat.
    NoBeat(clock);
}

TEST_F(ModuleGpu, AnEffectRunsOnAGeneratorTexture) {
    Solid("red", ARGB(255, 255, 0, 0));
    Generator* g =
        Make(Gen(Pic("red"), Pass("Effect", {"name = Invert", "texture = red", "param1 = 0.3",
                                             "param2_bass_influence = 1"})));
    ASSERT_NE(g, nullptr);
    Frame(*g);
    // Invert turns red (255,0,0) into (0,255,255).
    EXPECT_TRUE(RgbNear(At(Pixels(*g), kW / 2, kH / 2), ARGB(255, 0, 255, 255)));

    trace_.Clear();
    // Prepare, not Make, so a failing Start adds no test failure and only the logged message is
    // checked.
    Generator* missing =
        Prepare(Gen(Pic("red"), Pass("Effect", {"name = Nothing", "texture = red"})));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->Start());
    EXPECT_TRUE(
        InOrder(trace_.user, {"Error in EffectModuleProcessor: could not find effect: Nothing"}));
}

// The bass raises an effect's parameter by its influence: a grey picture
// through Contrast's brightness at 0.3 with an influence of 0.5 shows, on a
// loud low tone, what a brightness of 0.8 shows without it.
TEST_F(ModuleGpu, TheBassMovesAnEffectsParameterByItsInfluence) {
    Solid("grey", ARGB(255, 128, 128, 128));
    // The analyzer reads from this source, into which the test feeds sound.
    audiotest::BufferSource source;
    AudioAnalyzer::Reset();
    ASSERT_TRUE(AudioAnalyzer::Instance()->Init(source));
    // Each call makes a new generator with the given brightness and influence and returns its
    // centre pixel after one frame, or 0 if it does not load.
    auto shown = [&](const char* brightness, const char* influence) {
        Generator* g = Make(Gen(
            Pic("grey"), Pass("Effect", {"name = Contrast", "texture = grey",
                                         std::string("param1 = ") + brightness,
                                         std::string("param1_bass_influence = ") + influence})));
        EXPECT_NE(g, nullptr);
        if (!g) {
            return 0u;
        }
        Frame(*g);
        return At(Pixels(*g), kW / 2, kH / 2);
    };
    const uint32_t quiet = shown("0.3", "0.5");
    const uint32_t bright = shown("0.8", "0");
    // The two brightnesses must differ by more than 8 per channel, so a match after the tone
    // cannot be a coincidence.
    EXPECT_FALSE(RgbNear(quiet, bright, 8)) << "the brightness shows";
    const std::vector<short> tone = audiotest::Sine(20.0, 1.0, 2048 * 10);
    // The tone goes in as ten blocks of 2048 samples, each followed by one Trigger of the
    // analyzer.
    for (size_t at = 0; at + 2048 <= tone.size(); at += 2048) {
        source.Feed(std::vector<short>(tone.begin() + at, tone.begin() + at + 2048));
        AudioAnalyzer::Instance()->Trigger();
    }
    ASSERT_EQ(AudioAnalyzer::Instance()->GetBass(), 1.0f);
    // With bass 1, 0.3 + 0.5 × 1 = 0.8, so the pixel must match the brightness 0.8 drawn before
    // the tone.
    EXPECT_TRUE(RgbNear(shown("0.3", "0.5"), bright, 2));
    EXPECT_TRUE(RgbNear(shown("0.3", "0"), quiet, 2)) << "no influence, no change";
    // Closed and reset so the analyzer's state does not carry over to later tests.
    AudioAnalyzer::Instance()->Close();
    AudioAnalyzer::Reset();
}

// In each row something a pass needs is missing, so Start fails. Prepare is used so that failure
// does not also fail the test.
TEST_F(ModuleGpu, WhatIsMissingAtStartKeepsTheGeneratorFromShowing) {
    Solid("red", ARGB(255, 255, 0, 0));
    struct Row {
        const char* what;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"a picture whose file is missing", Gen(Pic("absent"), Pass("Fade", {"texture = absent"}))},
        {"Fade texture that names nothing", Gen(Pic("red"), Pass("Fade", {"texture = nothing"}))},
        {"Deformation without texture", Gen(Pic("red"), Pass("Deformation", {"preset = Rotate"}))},
        {"Volume without camera", Gen(Pic("red"), Pass("Volume", {"texture = red"}))},
        {"Effect without texture", Gen(Pic("red"), Pass("Effect", {"name = Invert"}))},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Generator* g = Prepare(r.text);
        ASSERT_NE(g, nullptr);
        EXPECT_FALSE(g->Start());
        // A failed start leaves no GPU target on the main render target.
        EXPECT_EQ(g->GetMainRenderTarget()->GetRenderTarget(), nullptr) << "everything stopped";
        double t = 5.0;
        g->Trigger(t); // nothing to draw, nothing drawn
        // Triggering a generator that did not start draws nothing, so Updated stays false.
        EXPECT_FALSE(g->Updated());
        g->Stop();
    }
}

} // namespace
} // namespace gentest
