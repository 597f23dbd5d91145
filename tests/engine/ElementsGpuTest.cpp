// The elements on the off-screen renderer: a still image on a source
// element's pin, the effect elements with a real effect and with processors
// that fail or throw, the master effect's partial amount, the switcher and
// the terminals wired as in the mixing graph.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "engine/FXElement.h"
#include "engine/OutputElements.h"
#include "engine/SourceElement.h"
#include "model/Preferences.h"
#include "sources/ImageSource.h"
#include "tests/effects/EffectTestSupport.h"
#include "tests/engine/ElementTestSupport.h"

using namespace elemtest;
using namespace fxtest;
using gputest::ARGB;

namespace {

constexpr uint32_t kRed = ARGB(255, 255, 0, 0);
constexpr uint32_t kGreen = ARGB(255, 0, 255, 0);
constexpr uint32_t kBlue = ARGB(255, 0, 0, 255);

// Hands a fixed texture on, as an element upstream would.
struct Feeder : GraphElement {
    Feeder() { out = AddBitmapPin(PIN_OUTPUT); }
    void ProcessFrame() override { out->SetTexture(texture); }
    BitmapPin* out;
    GPU::Texture2D* texture = nullptr;
};

// What the fake effect's processor does with a frame.
struct Behaviour {
    bool starts = true;
    bool draws = true;
    bool throws = false;
    GPU::Color color{0, 0, 1, 1};
    std::vector<float> parameters;
    // Counts ProcessFrame calls, including ones that fail or throw.
    int frames = 0;
};

// Fills the target with one colour and records the parameters it got.
class FillProcessor : public Processor {
public:
    FillProcessor(GPU::Renderer& renderer, Behaviour& b) : Processor(renderer), b_(b) {}
    // Returning false here is the "cannot start" case, after which the element keeps no processor.
    bool Start(GPU::Renderer&, double&) override { return b_.starts; }
    bool ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::Texture2D*,
                      int count, float* parameters) override {
        ++b_.frames;
        // Copies the count values the element passed; with two declared parameters a test expects
        // two.
        b_.parameters.assign(parameters, parameters + count);
        // A nonzero BeginScene result means no scene opened, so nothing is drawn and failure is
        // reported.
        if (renderer.BeginScene(*target) != 0) {
            return false;
        }
        renderer.ClearColorBuffer(b_.color);
        if (b_.throws) {
            // Leaves its scene open: the element must close it.
            throw std::runtime_error("broken effect");
        }
        // The scene is ended even when draws is false; that case has drawn but reports failure,
        // and the element then hands its input on.
        renderer.EndScene();
        return b_.draws;
    }

private:
    Behaviour& b_;
};

class FillEffect : public Effect {
public:
    FillEffect(Behaviour& b, bool initialises = true)
        : Effect("Fill"), b_(b), initialises_(initialises) {}
    // The tests expect OnInit to return false when this succeeds and true when it fails, the
    // latter marking the effect dirty.
    bool Init(GPU::Renderer& renderer) override {
        renderer_ = &renderer;
        return initialises_;
    }
    Processor* CreateProcessor() override {
        // Counting processors lets a test tell whether a new version brought a new one.
        ++made;
        return new FillProcessor(*renderer_, b_);
    }
    int GetParameterCount() const override { return 2; }
    const char* GetParameterName(int) const override { return "p"; }
    // A new version of the effect, as a file read again gives.
    unsigned GetRevision() const override { return revision; }
    // Raising it is how a test makes a new version of the effect.
    unsigned revision = 0;
    int made = 0;

private:
    Behaviour& b_;
    bool initialises_;
    GPU::Renderer* renderer_ = nullptr;
};

class Elements : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        GPUResourceService* resources = GPUResourceService::Instance();
        ASSERT_TRUE(resources->Initialize());
        ASSERT_TRUE(resources->CreateResources(*renderer_));
        // Elements read control variables and mappings from room_; TearDown uninstalls it before
        // the room is destroyed.
        EngineControls::InstallControlRoom(&room_);
        params_.renderer = renderer_;
    }
    void TearDown() override {
        EngineControls::InstallControlRoom(nullptr);
        // Resets preferences that a test such as the final-effect one changes.
        Preferences::Instance()->SetParams(PreferenceParams());
        GPUResourceService::Instance()->ReleaseResources();
        EffectTest::TearDown();
    }

    // The centre pixel of a texture drawn over the whole window.
    uint32_t Shown(GPU::Texture2D* texture) {
        EXPECT_NE(texture, nullptr);
        // A null texture has already failed the expectation above; 0 lets the caller's comparison
        // go on.
        if (!texture) {
            return 0;
        }
        std::unique_ptr<GPUSurface> s = Surface(texture);
        EXPECT_EQ(renderer_->BeginScene(), 0);
        // Cleared to transparent black so an undrawn pixel reads as 0.
        renderer_->ClearColorBuffer(GPU::Color(0, 0, 0, 0));
        EXPECT_EQ(s->Display(), 0);
        // Read at the window's centre while the scene is still open.
        uint32_t p = PixelAt(*renderer_, kW / 2, kH / 2);
        EXPECT_EQ(renderer_->EndScene(), 0);
        return p;
    }

    // One frame of an element fed by `input`.
    static void Run(GraphElement& element, Feeder& input) {
        // Both elements' state is cleared and both begin a frame at 0.04 s; then the element
        // processes and ends the frame, while the feeder gets no AfterFrame.
        double t = 0.04;
        input.ClearState();
        element.ClearState();
        input.BeforeFrame(t);
        element.BeforeFrame(t);
        element.Process();
        element.AfterFrame();
    }

    FakeControlRoom room_;
    GraphInitParams params_;
};

TEST_F(Elements, SourceShowsAStillImageOnItsPin) {
    ImageSource image(8, 8, kVelBitmap32);
    ASSERT_TRUE(image.Init());
    for (int y = 0; y < 8; ++y) {
        // Rows are stepped by GetRowBytes, which may be wider than 8 pixels of 4 bytes.
        auto* row = reinterpret_cast<uint32_t*>(image.GetBitmap()->GetDataPtr() +
                                                y * image.GetBitmap()->GetRowBytes());
        std::fill(row, row + 8, kGreen);
    }
    // Deck controls at full speed and scratching mean nothing to a still.
    room_.Add(ControlCodes::kSpeedA, 1.0f);
    room_.Add(ControlCodes::kScratchA, 1.0f);
    room_.Add(ControlCodes::kJogA, 3.0f);
    LMSourceElement source(kSourceA);
    ASSERT_TRUE(source.Init(params_));
    double t = 0.0;
    ASSERT_TRUE(source.Start(t));
    EXPECT_EQ(source.GetPin()->GetTexture(), nullptr);

    source.SetSource(&image);
    // SetSource takes one use of the image, given back when the source is set to null.
    EXPECT_EQ(image.GetUseCount(), 1);
    t = 0.04;
    source.BeforeFrame(t);
    source.ProcessFrame();
    GPU::Texture2D* texture = source.GetPin()->GetTexture();
    EXPECT_TRUE(gputest::PixelNear(Shown(texture), kGreen));
    // The first frame with the still hands on a texture and marks the pin updated; later frames
    // keep it unmarked.
    EXPECT_TRUE(source.GetPin()->Updated());

    // A still never changes: later frames keep the texture without handing
    // it on again.
    t = 0.08;
    source.BeforeFrame(t);
    source.ProcessFrame();
    EXPECT_EQ(source.GetPin()->GetTexture(), texture);
    EXPECT_FALSE(source.GetPin()->Updated());

    source.SetSource(nullptr);
    EXPECT_EQ(image.GetUseCount(), 0);
    t = 0.12;
    source.BeforeFrame(t);
    source.ProcessFrame();
    EXPECT_EQ(source.GetPin()->GetTexture(), nullptr);
    source.Close();
    image.Close();
}

TEST_F(Elements, EffectElementAppliesItsEffectOrPassesThrough) {
    Feeder input;
    input.texture = Solid(ARGB(255, 200, 100, 50));
    LMFXElement fx(kFXDeckA);
    Pin::Connect(*fx.GetPinIn(), *input.out);
    ASSERT_TRUE(fx.Init(params_));
    ASSERT_NE(fx.GetRenderTarget(), nullptr);

    Invert invert;
    // False from OnInit means the effect initialised; the dirty effect below returns true.
    ASSERT_FALSE(invert.OnInit(*renderer_));
    fx.SetEffect(&invert);
    EXPECT_STREQ(fx.GetEffectName().c_str(), "Invert");
    double t = 0.0;
    fx.Start(t);
    Run(fx, input);
    EXPECT_EQ(fx.GetPinOut()->GetTexture(), fx.GetRenderTarget());
    // Inverting 200, 100, 50 gives 255 minus each: 55, 155, 205.
    EXPECT_TRUE(RgbNear(Shown(fx.GetPinOut()->GetTexture()), ARGB(255, 55, 155, 205), 2));

    // The effect is changed between Stop and Start, as in each case here.
    fx.Stop();
    fx.SetEffect(nullptr);
    fx.Start(t);
    EXPECT_TRUE(fx.GetEffectName().empty());
    Run(fx, input);
    EXPECT_EQ(fx.GetPinOut()->GetTexture(), input.texture) << "no effect: the input itself";

    // An effect whose Init failed is dirty: no processor, the input passes.
    Behaviour b;
    FillEffect dirty(b, false);
    ASSERT_TRUE(dirty.OnInit(*renderer_));
    fx.SetEffect(&dirty);
    fx.Start(t);
    // A dirty effect gets no processor, yet its name is still reported.
    EXPECT_EQ(fx.GetProcessor(), nullptr);
    EXPECT_STREQ(fx.GetEffectName().c_str(), "Fill");
    Run(fx, input);
    EXPECT_EQ(fx.GetPinOut()->GetTexture(), input.texture);
    EXPECT_EQ(b.frames, 0);
    fx.Close();
}

// A new version of the effect taking over gets the element a processor of
// it at the next frame, once.
TEST_F(Elements, AnEffectsNewVersionGetsANewProcessorAtTheNextFrame) {
    Feeder input;
    input.texture = Solid(ARGB(255, 200, 100, 50));
    LMFXElement fx(kFXDeckA);
    Pin::Connect(*fx.GetPinIn(), *input.out);
    ASSERT_TRUE(fx.Init(params_));
    Behaviour b;
    FillEffect fill(b);
    ASSERT_FALSE(fill.OnInit(*renderer_));
    fx.SetEffect(&fill);
    double t = 0.0;
    fx.Start(t);
    // Two frames of the same version share one processor.
    Run(fx, input);
    Run(fx, input);
    EXPECT_EQ(fill.made, 1);
    // A new revision and a red fill: the next frame must make a second processor and draw red with
    // it.
    fill.revision = 1;
    b.color = GPU::Color(1, 0, 0, 1);
    Run(fx, input);
    EXPECT_EQ(fill.made, 2);
    EXPECT_NE(fx.GetProcessor(), nullptr);
    EXPECT_TRUE(RgbNear(Shown(fx.GetPinOut()->GetTexture()), ARGB(255, 255, 0, 0), 2));
    Run(fx, input);
    EXPECT_EQ(fill.made, 2) << "once per version";
    fx.Close();
}

TEST_F(Elements, FailingEffectsNeverStopTheFrame) {
    Feeder input;
    input.texture = Solid(kRed);
    LMFXElement fx(kFXDeckB);
    Pin::Connect(*fx.GetPinIn(), *input.out);
    ASSERT_TRUE(fx.Init(params_));
    double t = 0.0;

    // Per row: how the processor behaves, whether the element keeps a processor after Start, and
    // whether its own target or the input comes out.
    const struct {
        const char* what;
        bool starts, draws, throws;
        bool keepsProcessor;
        bool showsEffect;
    } table[] = {
        {"draws", true, true, false, true, true},
        {"cannot start", false, true, false, false, false},
        {"passes through", true, false, false, true, false},
        {"throws", true, true, true, true, false},
    };
    // A throwing processor keeps its place, but the frame falls back to the input.
    for (const auto& row : table) {
        Behaviour b;
        b.starts = row.starts;
        b.draws = row.draws;
        b.throws = row.throws;
        FillEffect effect(b);
        ASSERT_FALSE(effect.OnInit(*renderer_));
        // Stopping before SetEffect lets the element drop the previous row's effect, which has
        // already gone out of scope.
        fx.Stop();
        fx.SetEffect(&effect);
        fx.Start(t);
        EXPECT_EQ(fx.GetProcessor() != nullptr, row.keepsProcessor) << row.what;
        Run(fx, input);
        // Even the throwing processor, which leaves its scene open, must leave the renderer out of
        // a scene after the frame.
        EXPECT_FALSE(renderer_->IsInScene()) << row.what;
        GPU::Texture2D* out = fx.GetPinOut()->GetTexture();
        if (row.showsEffect) {
            EXPECT_EQ(out, fx.GetRenderTarget()) << row.what;
            EXPECT_TRUE(RgbNear(Shown(out), kBlue, 1)) << row.what;
        } else {
            EXPECT_EQ(out, input.texture) << row.what;
        }
        // The effect is local to this iteration, so the element is stopped and cleared of it
        // before it is destroyed.
        fx.Stop();
        fx.SetEffect(nullptr);
    }
    fx.Close();
}

TEST_F(Elements, KnobsNearTheMiddleReachTheEffectAsExactlyOneHalf) {
    // The parameter variables must exist in the room for SetParameters to store anything; the next
    // test shows zeros without them.
    room_.Add(ControlCodes::kFXA1, 0.0f);
    room_.Add(ControlCodes::kFXA2, 0.0f);
    Feeder input;
    input.texture = Solid(kRed);
    LMFXElement fx(kFXDeckA);
    Pin::Connect(*fx.GetPinIn(), *input.out);
    ASSERT_TRUE(fx.Init(params_));
    Behaviour b;
    FillEffect effect(b);
    ASSERT_FALSE(effect.OnInit(*renderer_));
    fx.SetEffect(&effect);
    double t = 0.0;
    fx.Start(t);

    const struct {
        float set, reaches;
    } table[] = {
        {0.495f, 0.5f},     {0.5f, 0.5f},       {0.4921094f, 0.5f}, {0.50007814f, 0.5f},
        {0.4921f, 0.4921f}, {0.5002f, 0.5002f}, {0.2f, 0.2f},       {1.0f, 1.0f},
    };
    // 0.4921094 and 0.50007814 still snap to 0.5 while 0.4921 and 0.5002 pass unchanged, so the
    // dead zone's edges lie between each pair; 0.2 and 1.0 are far outside it.
    for (const auto& row : table) {
        // The second knob gets the mirror value, so a row in the dead zone puts both knobs in it.
        fx.SetParameters(row.set, 1.0f - row.set);
        // GetParameter returns the value as set; only what reaches the processor is snapped.
        EXPECT_FLOAT_EQ(fx.GetParameter(0), row.set) << "stored as set";
        Run(fx, input);
        ASSERT_EQ(b.parameters.size(), 2u);
        // Exact comparison: a snapped value must be exactly 0.5.
        EXPECT_EQ(b.parameters[0], row.reaches) << row.set;
    }
    // The second parameter goes through the same dead zone.
    fx.SetParameters(0.1f, 0.499f);
    Run(fx, input);
    EXPECT_EQ(b.parameters[1], 0.5f);
    fx.Close();
}

TEST_F(Elements, WithoutParameterVariablesTheEffectGetsZero) {
    // Without a control room there are no parameter variables, so values set are not kept.
    EngineControls::InstallControlRoom(nullptr);
    Feeder input;
    input.texture = Solid(kRed);
    LMFXElement fx(kFXDeckA);
    Pin::Connect(*fx.GetPinIn(), *input.out);
    ASSERT_TRUE(fx.Init(params_));
    Behaviour b;
    FillEffect effect(b);
    ASSERT_FALSE(effect.OnInit(*renderer_));
    fx.SetEffect(&effect);
    fx.SetParameters(0.7f, 0.3f);
    EXPECT_EQ(fx.GetParameter(0), 0.0f);
    EXPECT_EQ(fx.GetParameter(1), 0.0f);
    double t = 0.0;
    fx.Start(t);
    Run(fx, input);
    EXPECT_EQ(b.parameters, (std::vector<float>{0.0f, 0.0f}));
    fx.Close();
}

TEST_F(Elements, FinalEffectStepsAsideWhileBrightnessIsDisabled) {
    Feeder input;
    input.texture = Solid(kRed);
    LMFXElement final(kFXFinal);
    Pin::Connect(*final.GetPinIn(), *input.out);
    ASSERT_TRUE(final.Init(params_));
    Behaviour b;
    FillEffect effect(b);
    ASSERT_FALSE(effect.OnInit(*renderer_));
    final.SetEffect(&effect);
    double t = 0.0;
    final.Start(t);
    // Disabled, then enabled, on the same started element, so the switch happens between frames.
    for (bool disabled : {true, false}) {
        PreferenceParams p;
        p.disableBrightness = disabled;
        Preferences::Instance()->SetParams(p);
        Run(final, input);
        EXPECT_EQ(final.GetPinOut()->GetTexture(),
                  disabled ? input.texture : static_cast<GPU::Texture2D*>(final.GetRenderTarget()))
            << "disabled " << disabled;
    }
    final.Close();
}

TEST_F(Elements, MasterEffectMixesByItsAmount) {
    // Where the output comes from: the input, the element's own target, or the shared mix target.
    enum Output { kInput, kOwnTarget, kMix };
    const struct {
        const char* what;
        std::optional<float> amount;
        std::optional<float> masterOn;
        bool draws;
        Output output;
        uint32_t pixel;
    } table[] = {
        {"half", 0.5f, 1.0f, true, kMix, ARGB(255, 128, 0, 128)},
        {"a quarter", 0.25f, 1.0f, true, kMix, ARGB(255, 191, 0, 64)},
        {"full", 1.0f, 1.0f, true, kOwnTarget, kBlue},
        {"no amount variable", std::nullopt, 1.0f, true, kOwnTarget, kBlue},
        {"no control room", std::nullopt, std::nullopt, true, kOwnTarget, kBlue},
        {"switched off", 0.5f, 0.2f, true, kInput, kRed},
        {"switch at one half", 1.0f, 0.5f, true, kOwnTarget, kBlue},
        {"amount 0", 0.0f, 1.0f, true, kInput, kRed},
        {"effect fails", 0.5f, 1.0f, false, kMix, kRed},
    };
    // The effect fills blue over red input: amount 0.5 gives 127.5 per channel, shown as 128, 0,
    // 128, and 0.25 gives 0.75 × 255 = 191 red with 0.25 × 255 = 64 blue. A missing amount or room
    // acts as full amount, MASTER_FX at 0.2 switches the effect off while 0.5 keeps it on, and a
    // failing effect still goes through the mix target but shows red.
    for (const auto& row : table) {
        FakeControlRoom room;
        if (row.amount) {
            room.Add(ControlCodes::kFXMix, *row.amount);
        }
        if (row.masterOn) {
            room.Map("MASTER_FX", *row.masterOn);
        }
        // With neither value no control room is installed, which is the "no control room" row.
        EngineControls::InstallControlRoom(row.masterOn || row.amount ? &room : nullptr);
        Feeder input;
        input.texture = Solid(kRed);
        // A new master element per row, so no state carries over.
        LMMasterFXElement master;
        Pin::Connect(*master.GetPinIn(), *input.out);
        ASSERT_TRUE(master.Init(params_)) << row.what;
        Behaviour b;
        b.draws = row.draws;
        FillEffect effect(b);
        ASSERT_FALSE(effect.OnInit(*renderer_));
        master.SetEffect(&effect);
        double t = 0.0;
        master.Start(t);
        Run(master, input);
        GPU::Texture2D* out = master.GetPinOut()->GetTexture();
        switch (row.output) {
        case kInput:
            EXPECT_EQ(out, input.texture) << row.what;
            break;
        case kOwnTarget:
            EXPECT_EQ(out, master.GetRenderTarget()) << row.what;
            break;
        case kMix:
            // The partial mix is drawn into the resource service's first shared texture.
            EXPECT_EQ(out, GPUResourceService::Instance()->GetSharedTexture1()) << row.what;
            break;
        }
        EXPECT_TRUE(RgbNear(Shown(out), row.pixel, 2)) << row.what;
        master.Close();
    }
}

TEST_F(Elements, MasterEffectWithoutAnEffectOrInputPassesThrough) {
    room_.Add(ControlCodes::kFXMix, 0.5f);
    Feeder input;
    input.texture = Solid(kRed);
    LMMasterFXElement master;
    Pin::Connect(*master.GetPinIn(), *input.out);
    ASSERT_TRUE(master.Init(params_));
    Run(master, input);
    EXPECT_EQ(master.GetPinOut()->GetTexture(), input.texture);

    Behaviour b;
    FillEffect effect(b);
    ASSERT_FALSE(effect.OnInit(*renderer_));
    master.SetEffect(&effect);
    double t = 0.0;
    master.Start(t);
    // A null input with an effect gives a null output and the processor is not called.
    input.texture = nullptr;
    Run(master, input);
    EXPECT_EQ(master.GetPinOut()->GetTexture(), nullptr);
    EXPECT_EQ(b.frames, 0);
    master.Close();
}

TEST_F(Elements, SwitcherShowsTheBackgroundOnInstaBlack) {
    const struct {
        std::optional<float> instaBlack;
        bool background;
    } table[] = {
        {std::nullopt, false}, {0.0f, false}, {0.5f, false}, {0.51f, true}, {1.0f, true},
    };
    // Missing, 0 and 0.5 keep the mix; 0.51 and 1 switch to the background, so the switch needs
    // more than one half.
    for (const auto& row : table) {
        FakeControlRoom room;
        if (row.instaBlack) {
            room.Map("INSTA_BLACK", *row.instaBlack);
        }
        EngineControls::InstallControlRoom(&room);
        Feeder mix, background;
        mix.texture = Solid(kRed);
        background.texture = Solid(kGreen);
        LMSwitcher switcher;
        Pin::Connect(*switcher.GetPinInA(), *mix.out);
        Pin::Connect(*switcher.GetPinInB(), *background.out);
        ASSERT_TRUE(switcher.Init(params_));
        double t = 0.0;
        mix.BeforeFrame(t);
        background.BeforeFrame(t);
        // The switcher is not started: Init and Process are enough for it to choose.
        switcher.Process();
        EXPECT_EQ(switcher.GetPinOut()->GetTexture(),
                  row.background ? background.texture : mix.texture)
            << (row.instaBlack ? *row.instaBlack : -1.0f);
        switcher.Close();
    }
}

TEST_F(Elements, TerminalsHandOnWhatReachesThem) {
    // The reference is kept so INSTA_BLACK can be flipped later without mapping again, which would
    // replace the channel.
    FakeChannel& instaBlack = room_.Map("INSTA_BLACK", 0.0f);
    // Makes an initialised 4 by 4 still of one colour, owned by the returned pointer.
    auto solidImage = [](uint32_t color) {
        auto image = std::make_unique<ImageSource>(4, 4, kVelBitmap32);
        EXPECT_TRUE(image->Init());
        VelBitmap* b = image->GetBitmap();
        for (int y = 0; y < b->GetHeight(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(b->GetDataPtr() + y * b->GetRowBytes());
            std::fill(row, row + b->GetWidth(), color);
        }
        return image;
    };
    auto red = solidImage(kRed);
    auto green = solidImage(kGreen);

    // A slice of the mixing graph: deck A through its effect to its preview
    // and, by the switcher, to the main output; the background beside it.
    Graph graph;
    auto* main = new LMMainOutElement;
    auto* background = new LMSourceElement(kSourceBackground);
    auto* deck = new LMSourceElement(kSourceA);
    auto* fx = new LMFXElement(kFXDeckA);
    auto* preview = new LMPreviewElement;
    auto* switcher = new LMSwitcher;
    for (GraphElement* e :
         std::initializer_list<GraphElement*>{main, background, deck, fx, preview, switcher}) {
        graph.Insert(e);
    }
    // Deck to effect; the effect's output feeds the preview and the switcher's A input, while the
    // background feeds its B input.
    graph.Connect(*fx->GetPinIn(), *deck->GetPin());
    graph.Connect(*preview->GetPinIn(), *fx->GetPinOut());
    graph.Connect(*switcher->GetPinInA(), *fx->GetPinOut());
    graph.Connect(*switcher->GetPinInB(), *background->GetPin());
    graph.Connect(*main->GetPinIn(), *switcher->GetPinOut());
    ASSERT_TRUE(graph.Init(params_));
    ASSERT_TRUE(graph.Start());
    EXPECT_TRUE(main->IsTerminal());
    EXPECT_TRUE(preview->IsTerminal());
    EXPECT_EQ(preview->GetRenderer(), renderer_);

    graph.ProcessFrame();
    // With no sources set neither terminal has a texture.
    EXPECT_EQ(main->GetOutput(), nullptr) << "nothing plays yet";
    EXPECT_EQ(preview->GetOutput(), nullptr);

    deck->SetSource(red.get());
    background->SetSource(green.get());
    graph.ProcessFrame();
    // The effect element has no effect, so the preview gets the deck pin's own texture.
    EXPECT_EQ(preview->GetOutput(), deck->GetPin()->GetTexture());
    EXPECT_TRUE(gputest::PixelNear(Shown(preview->GetOutput()), kRed));
    EXPECT_TRUE(gputest::PixelNear(Shown(main->GetOutput()), kRed));

    instaBlack.value = 1.0f;
    graph.ProcessFrame();
    // INSTA_BLACK at 1 turns the main output to the green background by the next frame.
    EXPECT_TRUE(gputest::PixelNear(Shown(main->GetOutput()), kGreen));
    EXPECT_TRUE(gputest::PixelNear(Shown(preview->GetOutput()), kRed))
        << "the preview keeps showing the deck";

    // Sources are detached before the graph stops and closes, and the images are closed only after
    // that.
    deck->SetSource(nullptr);
    background->SetSource(nullptr);
    graph.Stop();
    graph.Close();
    red->Close();
    green->Close();
}

} // namespace
