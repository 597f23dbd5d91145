// Parameter texts, animated colours, the audio histories, polar
// coordinates and the colour tables, as tables of cases.
#include <cmath>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "audio/AudioAnalyzer.h"
#include "generators/GeneratorParameters.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

// The value sits outside every expected component in the tables below, so any write made by a
// refused parse shows up as a mismatch.
constexpr float kNone = -777.0f; // the value a refused text leaves

// Each row is parsed by the parameter type its count selects, starting from kNone in every
// component. Accepted rows must give the listed components, and refused rows must leave all of
// them at kNone, so a refusal may not write even part of a vector.
TEST(GeneratorParameterText, ValuesAndVectors) {
    struct Row {
        const char* text;
        int count; // 1 value, 2-4 vectors
        bool accepted;
        // Only the first count entries matter, and only for accepted rows. The rest stay zero from
        // aggregate initialisation.
        float v[4];
    };
    // The rows pin down the grammar: leading space and sign are allowed, and trailing text after a
    // number is ignored. A space after the comma is accepted but a space before it is refused.
    // Extra components are dropped ("1,2,3" as a 2D vector gives 1,2), too few are refused, and
    // nan and inf are refused.
    const Row rows[] = {
        {"2.5", 1, true, {2.5f}},      {"2.5x", 1, true, {2.5f}}, // the number ends where it ends
        {"  -3", 1, true, {-3.0f}},    {"+4", 1, true, {4.0f}},
        {"1e2", 1, true, {100.0f}},    {".5", 1, true, {0.5f}},
        {"abc", 1, false, {}},         {"", 1, false, {}},
        {"nan", 1, false, {}}, // no runaway values from a file
        {"inf", 1, false, {}},         {"1,2", 2, true, {1, 2}},
        {"1, 2", 2, true, {1, 2}},     {"1 ,2", 2, false, {}},
        {"1;2", 2, false, {}},         {"1", 2, false, {}},
        {"1,2,3", 2, true, {1, 2}},    {"10,10,10", 3, true, {10, 10, 10}},
        {"1,2", 3, false, {}},         {"0.1,0.2,0.3,0.4", 4, true, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"0.1,0.2,0.3", 4, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Prefilling with kNone makes components that a type never writes still compare against
        // the refusal value.
        float got[4] = {kNone, kNone, kNone, kNone};
        bool ok = false;
        // A count of 4 lands in the default branch, so every count other than 1 to 3 would also be
        // read as a 4D vector.
        switch (r.count) {
        case 1: {
            GeneratorValue v(kNone);
            ok = v.InitFromString(r.text);
            got[0] = v.GetValue();
            break;
        }
        case 2: {
            GeneratorVector2D v(kNone, kNone);
            ok = v.InitFromString(r.text);
            // The comma operator runs both assignments in order as one statement.
            got[0] = v.GetValue().x, got[1] = v.GetValue().y;
            break;
        }
        case 3: {
            GeneratorVector3D v(kNone, kNone, kNone);
            ok = v.InitFromString(r.text);
            got[0] = v.GetValue().x, got[1] = v.GetValue().y, got[2] = v.GetValue().z;
            break;
        }
        default: {
            GeneratorVector4D v(kNone, kNone, kNone, kNone);
            ok = v.InitFromString(r.text);
            const GPU::Vector4DF& g = v.GetValue();
            got[0] = g.x, got[1] = g.y, got[2] = g.z, got[3] = g.w;
            break;
        }
        }
        EXPECT_EQ(ok, r.accepted);
        // Only the count components the row's type owns are compared.
        for (int i = 0; i < r.count; ++i) {
            EXPECT_FLOAT_EQ(got[i], r.accepted ? r.v[i] : kNone) << "component " << i;
        }
    }
    // A string parameter is expected to accept any text and replace its previous value wholesale.
    GeneratorString s("before");
    EXPECT_TRUE(s.InitFromString("any text at all"));
    EXPECT_EQ(s.GetValue(), "any text at all");
}

// The exp attribute is split at its first equals sign, with both sides trimmed. A second equals
// sign ends the value, so "a = b = c" gives name a and value b. An empty side is still accepted.
TEST(GeneratorParameterText, ExpressionsSplitAtTheEqualsSign) {
    struct Row {
        const char* exp;
        bool ok;
        const char* name;
        const char* value;
    };
    const Row rows[] = {
        {" speed = 2.5 ", true, "speed", "2.5"},
        {"speed=3", true, "speed", "3"},
        {"texture = my picture", true, "texture", "my picture"},
        {"a = b = c", true, "a", "b"},
        {"=5", true, "", "5"},
        {"speed =", true, "speed", ""},
        {"speed", false, "", ""},
        {"", false, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.exp);
        // The extra action attribute checks that only exp feeds the split.
        TiXmlElement e("parameter");
        e.SetAttribute("exp", r.exp);
        e.SetAttribute("action", "ignored");
        // Both outputs start as "old" so the test can see that ParseNode overwrites them even when
        // it returns false.
        std::string name = "old", value = "old";
        EXPECT_EQ(GeneratorParameterService::Instance()->ParseNode(e, name, value), r.ok);
        EXPECT_EQ(name, r.name);
        EXPECT_EQ(value, r.value);
    }
    // An element with no exp attribute at all is refused and must clear both outputs to empty.
    TiXmlElement bare("parameter");
    std::string name = "old", value = "old";
    EXPECT_FALSE(GeneratorParameterService::Instance()->ParseNode(bare, name, value));
    EXPECT_EQ(name, "");
    EXPECT_EQ(value, "");
}

// The colour components (red, green, blue, alpha).
::testing::AssertionResult ColorIs(const GPU::Color& c, float r, float g, float b, float a,
                                   float tolerance = 1e-5f) {
    // Each channel is compared by absolute difference against its own tolerance. The failure
    // message lists the actual channels, then the expected ones.
    if (std::fabs(c.red - r) <= tolerance && std::fabs(c.green - g) <= tolerance &&
        std::fabs(c.blue - b) <= tolerance && std::fabs(c.alpha - a) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha
           << ") instead of (" << r << ", " << g << ", " << b << ", " << a << ")";
}

// Colour words are case sensitive, so "rainbow" is refused. Two numbers are too few. A refusal
// leaves the mode at kColorFixed.
TEST(GeneratorColors, TextsAcceptedAndRefused) {
    struct Row {
        const char* text;
        bool ok;
        GeneratorColorMode mode;
    };
    const Row rows[] = {
        {"1,0,0", true, kColorFixed},
        {"1,0,0,0.5", true, kColorFixed},
        {"FastRainbow", true, kColorFastRainbow},
        {"Rainbow", true, kColorRainbow},
        {"Blue", true, kColorBlue},
        {"Red", true, kColorRed},
        {"Green", true, kColorGreen},
        {"rainbow", false, kColorFixed},
        {"Purple", false, kColorFixed},
        {"1,0", false, kColorFixed},
        {"", false, kColorFixed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Each row starts from a fresh colour, so the mode checked is the one this text alone
        // sets.
        GeneratorColor c(0.25f, 0.25f, 0.25f, 0.25f);
        EXPECT_EQ(c.InitFromString(r.text), r.ok);
        EXPECT_EQ(c.GetMode(), r.mode);
        // HasChanged is expected to be true exactly for the animated modes, whose value moves with
        // the clock.
        EXPECT_EQ(c.HasChanged(), r.mode != kColorFixed);
    }
    GeneratorColor red;
    ASSERT_TRUE(red.InitFromString("1,0,0"));
    // Three numbers give an opaque colour: alpha defaults to 1.
    EXPECT_TRUE(ColorIs(red.GetValue(), 1, 0, 0, 1));
    ASSERT_TRUE(red.InitFromString("1,0,0,0.5"));
    EXPECT_TRUE(ColorIs(red.GetValue(), 1, 0, 0, 0.5f));
    ASSERT_FALSE(red.InitFromString("Purple"));
    EXPECT_TRUE(ColorIs(red.GetValue(), 1, 0, 0, 0.5f)) << "a refused text changes nothing";

    GeneratorColor animated;
    ASSERT_TRUE(animated.InitFromString("Blue"));
    // A numeric text given after a colour word is accepted but does not switch the mode back to
    // fixed.
    ASSERT_TRUE(animated.InitFromString("0,1,0"));
    EXPECT_EQ(animated.GetMode(), kColorBlue) << "numbers keep the animation";
}

// Milliseconds handed to the generator clock through fixedClock, so each test sets time exactly
// instead of reading a real clock.
int64_t gNow = 0;
int64_t fixedClock() {
    return gNow;
}

TEST(GeneratorColors, AnimatedColoursFollowTheClock) {
    GeneratorClock::Set(fixedClock);
    struct Row {
        const char* word;
        // Seconds are turned into milliseconds at the gNow assignment, with SetPhase(0) applied
        // first.
        double a; // seconds, phase 0
        float r, g, b;
    };
    // Rainbow runs through red, yellow-green, cyan, blue and magenta, and is back at red after 6
    // s. For example, at 1.5 s it gives (0.5, 1, 0). FastRainbow's blue at π/4 s is
    // (cos(π/4)+1)/2, about 0.854.
    const Row rows[] = {
        {"FastRainbow", 0.0, 1.0f, 0.5f, 1.0f},
        {"FastRainbow", M_PI / 4, 0.5f, 1.0f, (float)((std::cos(M_PI / 4) + 1) / 2)},
        {"Blue", 0.0, 0.4f, 0.0f, 1.0f},
        {"Blue", M_PI / 2, 0.0f, 0.0f, 1.0f},
        {"Red", 0.0, 1.0f, 0.3f, 0.0f},
        {"Green", 0.0, 0.0f, 1.0f, 0.5f},
        {"Green", 2 * M_PI / 3, 0.0f, 1.0f, 0.0f},
        {"Rainbow", 0.0, 1, 0, 0},
        {"Rainbow", 1.5, 0.5f, 1, 0},
        {"Rainbow", 3.0, 0, 1, 1},
        {"Rainbow", 4.0, 0, 0, 1},
        {"Rainbow", 5.5, 1, 0, 0.5f},
        {"Rainbow", 6.0, 1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.word) + " at " + std::to_string(row.a));
        GeneratorColor c;
        ASSERT_TRUE(c.InitFromString(row.word));
        c.SetPhase(0);
        // Rounding to whole milliseconds is why the comparison allows 2e-3. For example, π/4 s
        // becomes 785 ms rather than 785.398.
        gNow = (int64_t)std::llround(row.a * 1000.0);
        EXPECT_TRUE(ColorIs(c.GetValue(), row.r, row.g, row.b, 1.0f, 2e-3f));
    }

    // The wheel runs once in 6 s without jumps, whatever the phase.
    GeneratorColor rainbow;
    ASSERT_TRUE(rainbow.InitFromString("Rainbow"));
    // The sweep starts at an arbitrary 100000 ms and steps one millisecond at a time through the
    // full 6000 ms cycle.
    gNow = 100000;
    GPU::Color previous = rainbow.GetValue();
    const GPU::Color start = previous;
    for (int ms = 1; ms <= 6000; ++ms) {
        gNow = 100000 + ms;
        GPU::Color c = rainbow.GetValue();
        // The summed change of the three channels must stay within 0.01 per millisecond, which
        // rules out any jump at a segment border.
        ASSERT_LE(std::fabs(c.red - previous.red) + std::fabs(c.green - previous.green) +
                      std::fabs(c.blue - previous.blue),
                  0.01f)
            << "at " << ms << " ms";
        previous = c;
    }
    // After exactly 6000 ms the colour must match where it started, within 1e-3.
    EXPECT_TRUE(ColorIs(previous, start.red, start.green, start.blue, 1.0f, 1e-3f));
    // The clock hook is removed so later tests do not run on the frozen gNow.
    GeneratorClock::Set(nullptr);
}

// Both histories are singletons that persist between tests, so they are cleared before and after
// each test to keep one test's buffers out of another.
class AudioHistory : public ::testing::Test {
protected:
    void SetUp() override {
        GeneratorWaveformSystem::Reset();
        GeneratorSpectrumSystem::Reset();
    }
    void TearDown() override { SetUp(); }
};

// Each 16-bit sample is divided by 16384. So 16384 reads 1.0, 32767 reads just under 2, and -32768
// reads -2.
TEST_F(AudioHistory, WaveformReadsSamplesOver16384) {
    GeneratorWaveformSystem& wave = *GeneratorWaveformSystem::Instance();
    EXPECT_EQ(wave.GetBufferValue(0.5f), 0.0f) << "before any buffer";
    const short samples[] = {0, 16384, -16384, 32767, -32768};
    // The 10 bytes at 16 bits per sample make five values.
    wave.Take(reinterpret_cast<const char*>(samples), sizeof samples, 16);
    EXPECT_EQ(wave.GetValueCount(), 5);
    struct Row {
        float x, value;
    };
    // With five samples, x = 0.26 reads the second sample and x = 1.0 the last. Positions below 0,
    // above 1 and NaN read 0.
    const Row rows[] = {{0.0f, 0.0f},  {0.26f, 1.0f}, {0.5f, -1.0f}, {0.76f, 32767 / 16384.0f},
                        {1.0f, -2.0f}, {1.3f, 0.0f},  {-0.1f, 0.0f}, {NAN, 0.0f}};
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(wave.GetBufferValue(r.x), r.value) << "x = " << r.x;
    }
    const char odd[3] = {1, 2, 3};
    // Three bytes at 8 bits are refused, so the previous five samples must still be readable.
    wave.Take(odd, 3, 8); // not 16-bit: nothing changes
    EXPECT_FLOAT_EQ(wave.GetBufferValue(0.26f), 1.0f);
}

// Twelve frames go in but only ten are kept, so the two oldest (k = 10 and k = 11) are gone. The
// whole part of x selects the frame, with 0 the newest. The fraction selects the byte within it:
// 1.5 reads frame 1, byte index 2, the value 13, scaled by 1/255.
TEST_F(AudioHistory, SpectrumKeepsTenFramesNewestFirst) {
    GeneratorSpectrumSystem& spectrum = *GeneratorSpectrumSystem::Instance();
    EXPECT_EQ(spectrum.GetBufferValue(0.0f), 0.0f);
    // Frame k holds the bytes 10k+1 .. 10k+4, fed oldest (k = 11) first.
    for (int k = 11; k >= 0; --k) {
        const unsigned char frame[4] = {(unsigned char)(10 * k + 1), (unsigned char)(10 * k + 2),
                                        (unsigned char)(10 * k + 3), (unsigned char)(10 * k + 4)};
        spectrum.Take(frame, 4);
    }
    struct Row {
        float x;
        int byte; // -1: 0
    };
    const Row rows[] = {{0.0f, 1},  {0.999f, 4}, {1.0f, 11},  {1.5f, 13},
                        {9.0f, 91}, {9.99f, 94}, {10.0f, -1}, {-0.01f, -1}};
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(spectrum.GetBufferValue(r.x), r.byte < 0 ? 0.0f : r.byte / 255.0f)
            << "x = " << r.x;
    }
}

TEST_F(AudioHistory, BothHistoriesComeFromTheAnalyser) {
    audiotest::BufferSource source;
    AudioParameters params;
    ASSERT_TRUE(source.Init(params));
    ASSERT_TRUE(AudioAnalyzer::Instance()->Init(source));
    // The 2048 samples are kept so the waveform can be compared value for value against them.
    std::vector<short> samples = audiotest::Sine(1000.0, 0.5, 2048);
    source.Feed(samples);
    AudioAnalyzer::Instance()->Trigger();
    GeneratorWaveformSystem::Instance()->ProcessAudio();
    GeneratorSpectrumSystem::Instance()->ProcessAudio();
    AudioAnalyzer::Instance()->Close();

    GeneratorWaveformSystem& wave = *GeneratorWaveformSystem::Instance();
    ASSERT_EQ(wave.GetValueCount(), 2048);
    for (int i : {0, 100, 1000, 2047}) {
        // The half-step offset keeps each x clear of the border between neighbouring samples.
        const float x = (i + 0.5f) / 2047.0f;
        EXPECT_FLOAT_EQ(wave.GetBufferValue(x), samples[i] / 16384.0f) << i;
    }
    GeneratorSpectrumSystem& spectrum = *GeneratorSpectrumSystem::Instance();
    // The analyser's spectrum has one eighth as many values as the buffer had samples: 256 here.
    ASSERT_EQ(spectrum.GetValueCount(), 2048 / 8);
    float loudest = 0;
    // The steps of 1/256 visit each of the 256 values in frame 0 once.
    for (int p = 0; p < 256; ++p) {
        loudest = std::max(loudest, spectrum.GetBufferValue(p / 256.0f));
    }
    EXPECT_GT(loudest, 0.0f) << "a 1 kHz tone shows in the newest spectrum";
    // Frame 1 is empty because only one spectrum was taken since the fixture's reset.
    EXPECT_EQ(spectrum.GetBufferValue(1.5f), 0.0f) << "the frame before it was silence";
}

TEST_F(AudioHistory, SpectrumMovesOnOncePerAnalysedBuffer) {
    // Two generators on screen refresh the history every frame, several
    // frames a buffer: it moves on only when the analyser took a new buffer.
    audiotest::BufferSource source;
    AudioParameters params;
    ASSERT_TRUE(source.Init(params));
    AudioAnalyzer& analyser = *AudioAnalyzer::Instance();
    ASSERT_TRUE(analyser.Init(source));
    GeneratorSpectrumSystem& spectrum = *GeneratorSpectrumSystem::Instance();
    // Each simulated frame triggers the analyser once and then refreshes the spectrum twice, as
    // two generators drawing in the same frame would.
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            analyser.Trigger();
            spectrum.ProcessAudio();
            spectrum.ProcessAudio();
        }
    };
    // Scans the 256 values of one history frame, using the whole part of the position to pick the
    // frame.
    auto loudestOf = [&](int frame) {
        float loudest = 0;
        for (int p = 0; p < 256; ++p) {
            loudest = std::max(loudest, spectrum.GetBufferValue(frame + p / 256.0f));
        }
        return loudest;
    };
    source.Feed(audiotest::Sine(1000.0, 0.5, 2048));
    frames(3);
    EXPECT_GT(loudestOf(0), 0.0f);
    EXPECT_EQ(loudestOf(1), 0.0f) << "one buffer: one spectrum in the history";
    source.Feed(std::vector<short>(2048, 0));
    // Four frames of silence must push the tone's spectrum back exactly one place, not four.
    frames(4);
    EXPECT_GT(loudestOf(1), 0.0f) << "the tone's spectrum moved back one place";
    EXPECT_EQ(loudestOf(2), 0.0f);
    analyser.Close();
}

TEST(GeneratorTools, PolarCoordinatesPutTheCornersAtRadiusOne) {
    GeneratorTools& tools = *GeneratorTools::Instance();
    struct Row {
        float x, y, radius, angle;
    };
    // The rows fit radius = sqrt((x² + y²)/2), so (1,1) gives 1 and (0,-1) gives about 0.707. They
    // fit angle = atan2(x, -y), measured from straight down toward +x, so (1,1) gives 3π/4.
    const Row rows[] = {{0, -1, 0.70710678f, 0.0f},
                        {1, 1, 1.0f, (float)(3 * M_PI / 4)},
                        {-1, -1, 1.0f, (float)(-M_PI / 4)},
                        {1, 0, 0.70710678f, (float)(M_PI / 2)},
                        {0.3f, -0.2f, std::sqrt(0.13f * 0.5f), std::atan2(0.3f, 0.2f)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        GPU::Polar p;
        tools.CartesianToPolar(GPU::Vector2DF(r.x, r.y), p);
        EXPECT_NEAR(p.radius, r.radius, 1e-6);
        EXPECT_NEAR(p.angle, r.angle, 1e-6);
        GPU::Vector2DF back;
        // Converting back must restore the original point within 1e-6.
        tools.PolarToCartesian(p, back);
        EXPECT_NEAR(back.x, r.x, 1e-6);
        EXPECT_NEAR(back.y, r.y, 1e-6);
    }
}

TEST(GeneratorTools, ColourTablesOfTheCodesInUse) {
    // The rows read the table as hue·1024 + saturation·32 + value, with 32 levels each. Value 31
    // at saturation 0 is white, and everything at value 0 is black.
    const uint32_t* hsv = GeneratorTools::initHSV_RGB_table(33);
    ASSERT_NE(hsv, nullptr);
    EXPECT_EQ(GeneratorTools::initHSV_RGB_table(33), hsv) << "built once";
    EXPECT_EQ(hsv[0 * 1024 + 31 * 32 + 31], 0xFF0000u) << "pure red";
    EXPECT_EQ(hsv[0 * 1024 + 0 * 32 + 31], 0xFFFFFFu) << "white";
    EXPECT_EQ(hsv[0], 0u) << "black";
    const uint32_t* rgb = GeneratorTools::initRGB_HSV_table(0);
    ASSERT_NE(rgb, nullptr);
    // In the reverse table, the entry for full red holds saturation and value at their maximum in
    // its low 16 bits.
    EXPECT_EQ(rgb[31 * 1024] & 0xFFFF, 0xFFFFu) << "red: full saturation and value";
    // Only codes 33 and 0 build a table; others return null.
    EXPECT_EQ(GeneratorTools::initHSV_RGB_table(1), nullptr);
    EXPECT_EQ(GeneratorTools::initRGB_HSV_table(7), nullptr);
}

} // namespace
