// ISF files read as effects: what their inputs and passes become, and a
// table of broken files to the line and reason logged.
#include "shaderfx/ISFReader.h"
#include "tests/shaderfx/ShaderFXTestSupport.h"

using namespace sfxtest;

namespace {

// Reads ISF sources with ISF::Load and checks either the effect it builds or, when it refuses the
// source, the message it logs. LoadISF gives every load the same made-up path. The file name
// without its extension becomes the effect's name, and the logged errors checked here begin with
// that path. kInputs puts every input type and three passes in one file, and the first test checks
// how these become variables, render targets and pass samplers. The other tests run a table of
// broken files and a vertex shader error.
std::unique_ptr<ShaderFXEffect> LoadISF(const std::string& fs, const std::string* vs = nullptr,
                                        const char* path = "/nonexistent/My Effect.fs") {
    return std::unique_ptr<ShaderFXEffect>(ISF::Load(fs, vs, path));
}

// Covers every input type: an image, bool, long, three floats (second without a DEFAULT), color,
// point2D, audio and audioFFT. It also has one target sized by expressions, one sized in pixels
// and kept from frame to frame, and a last pass with no TARGET.
const char* kInputs = R"isf(/*{
    "CATEGORIES": ["Tests", "More"],
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "flag", "TYPE": "bool", "DEFAULT": true},
        {"NAME": "first", "LABEL": "First one", "TYPE": "float", "MIN": 0, "MAX": 4, "DEFAULT": 1},
        {"NAME": "mode", "TYPE": "long", "VALUES": [2, 5], "LABELS": ["Low", "High"], "DEFAULT": 5},
        {"NAME": "second", "TYPE": "float"},
        {"NAME": "third", "TYPE": "float", "DEFAULT": 0.25},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0, 0, 1]},
        {"NAME": "spot", "TYPE": "point2D", "DEFAULT": [0.5, 0.25]},
        {"NAME": "wave", "TYPE": "audio"},
        {"NAME": "fft", "TYPE": "audioFFT"}
    ],
    "PASSES": [
        {"TARGET": "halved", "WIDTH": "$WIDTH/2", "HEIGHT": "floor($HEIGHT / 4)"},
        {"TARGET": "pinned", "WIDTH": 32, "HEIGHT": "24", "PERSISTENT": true},
        {}
    ]
}*/
void main() {
    vec4 c = IMG_THIS_PIXEL(inputImage) * tint + IMG_NORM_PIXEL(wave, spot) + IMG_PIXEL(fft, spot);
    gl_FragColor = flag && mode == 5 ? c * first * second * third
                                     : IMG_NORM_PIXEL(halved, spot) + IMG_THIS_PIXEL(pinned);
}
)isf";

TEST(ISFReader, InputsPassesAndPicturesBecomeTheEffectsRecords) {
    LogCapture log;
    std::unique_ptr<ShaderFXEffect> e = LoadISF(kInputs);
    ASSERT_NE(e, nullptr) << log.All();
    EXPECT_STREQ(e->GetName(), "My Effect");
    EXPECT_STREQ(e->GetCategoryName(), "Tests");
    // Only the ID's top byte is checked, and it is 'i'.
    EXPECT_EQ(e->GetID() >> 24, (uint32_t)'i');
    // The first two floats follow the knobs; bool and long keep defaults.
    FXVariableList& v = e->GetVariables();
    // Five variables: the bool and long get the lumivo_ prefix, while colour, point, image and
    // audio inputs give none. The order is first, second, flag, mode, third, so the first two
    // floats lead.
    ASSERT_EQ(v.GetCount(), 5);
    EXPECT_STREQ(v.Get(0)->GetName(), "first");
    EXPECT_STREQ(v.Get(0)->GetDisplayName(), "First one");
    // The parameter default is the DEFAULT placed within its range: 1 on 0..4 gives 0.25.
    EXPECT_FLOAT_EQ(e->GetPameterDefault(0), 0.25f);
    EXPECT_STREQ(v.Get(1)->GetName(), "second");
    EXPECT_STREQ(v.Get(2)->GetName(), "lumivo_flag");
    // The bool's true is stored as 1.
    EXPECT_FLOAT_EQ(v.Get(2)->GetValue(), 1.0f);
    EXPECT_STREQ(v.Get(3)->GetName(), "lumivo_mode");
    EXPECT_FLOAT_EQ(v.Get(3)->GetValue(), 5.0f);
    // VALUES [2, 5] become an enumeration where value 2 has index 0.
    EXPECT_EQ(v.Get(3)->get_enumeration_index_of_value(2.0f), 0);
    EXPECT_STREQ(v.Get(4)->GetName(), "third");
    // Targets: private, double-buffered, sized in percent or pixels.
    auto* half = static_cast<FXTexture_RenderTarget*>(e->GetTextures().Find("halved"));
    auto* fixed = static_cast<FXTexture_RenderTarget*>(e->GetTextures().Find("pinned"));
    ASSERT_TRUE(half && fixed);
    EXPECT_TRUE(half->IsPrivate() && half->IsDoubleBuffered());
    // $WIDTH/2 of 640 is 320, and floor($HEIGHT / 4) of 480 is 120.
    EXPECT_EQ(half->get_size(GPU::Vector2DI(640, 480)), GPU::Vector2DI(320, 120));
    // WIDTH as a number and HEIGHT as the text "24" both give fixed pixels, whatever the output's
    // size.
    EXPECT_EQ(fixed->get_size(GPU::Vector2DI(640, 480)), GPU::Vector2DI(32, 24));
    // Three passes, each binding the images in the order the shader
    // declares them.
    ASSERT_EQ(e->GetPasses().GetCount(), 3);
    const FXPass& last = *e->GetPasses().Get(2);
    // The pass with no TARGET draws into output.
    EXPECT_STREQ(last.renderTarget_, "output");
    EXPECT_STREQ(e->GetPasses().Get(0)->renderTarget_, "halved");
    ASSERT_EQ(last.unitCount_, 5);
    // inputImage, wave and fft are bound under the built-in names input_visual, input_waveform and
    // input_spectrum, and the targets keep their own names. tint and spot are no images and take
    // no unit.
    const char* bound[] = {"input_visual", "input_waveform", "input_spectrum", "halved", "pinned"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_STREQ(last.sampler_[k], bound[k]) << k;
    }
}

TEST(ISFReader, RefusesBrokenFilesNamingTheLineAndTheReason) {
    struct Case {
        const char* what;
        std::string fs;
        std::string logged; // after "ISF file <path>, "
    };
    // A valid shader body, so each case fails only because of what is put before it.
    const std::string ok = "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n";
    const Case cases[] = {
        {"no header", ok, "line 1: no JSON description at the top (a comment /*{ ... }*/)"},
        {"header not closed", "/*{ \"INPUTS\": [] }\n" + ok,
         "line 1: the description's comment is not closed"},
        {"JSON syntax",
         "/*{\n  \"INPUTS\": [\n    {\"NAME\": \"a\" \"TYPE\": \"float\"}\n]}*/\n" + ok,
         "line 3: "},
        {"JSON not an object", "/*[1, 2]*/\n" + ok, "line 1: the description is not a JSON object"},
        {"unknown type", "/*{\"INPUTS\": [{\"NAME\": \"m\", \"TYPE\": \"matrix\"}]}*/\n" + ok,
         "line 1: input \"m\" has the unknown TYPE \"matrix\""},
        {"input without a type", "/*{\"INPUTS\": [{\"NAME\": \"m\"}]}*/\n" + ok,
         "line 1: an input without NAME or TYPE"},
        {"input name no shader name",
         "/*{\"INPUTS\": [{\"NAME\": \"a b\", \"TYPE\": \"float\"}]}*/\n" + ok,
         "line 1: input name \"a b\" is no shader name"},
        {"input named as a word of the shader language",
         "/*{\"INPUTS\": [{\"NAME\": \"half\", \"TYPE\": \"float\"}]}*/\n" + ok,
         "line 1: input name \"half\" is no shader name"},
        {"two inputs of a name",
         "/*{\"INPUTS\": [{\"NAME\": \"a\", \"TYPE\": \"float\"}, "
         "{\"NAME\": \"a\", \"TYPE\": \"bool\"}]}*/\n" +
             ok,
         "line 1: two inputs named \"a\""},
        {"bad size expression",
         "/*{\"PASSES\": [{\"TARGET\": \"t\", \"WIDTH\": \"$WIDTH/\"}, {}]}*/\n" + ok,
         "line 1: pass 0: WIDTH \"$WIDTH/\": expected a number or a name"},
        {"unknown size name",
         "/*{\"PASSES\": [{\"TARGET\": \"t\", \"WIDTH\": \"$SIZE\"}, {}]}*/\n" + ok,
         "line 1: pass 0: WIDTH \"$SIZE\": unknown name $SIZE"},
        {"target named as an input",
         "/*{\"INPUTS\": [{\"NAME\": \"t\", \"TYPE\": \"float\"}], "
         "\"PASSES\": [{\"TARGET\": \"t\"}, {}]}*/\n" +
             ok,
         "line 1: TARGET \"t\" is also an input's name"},
        {"imported picture without a path", "/*{\"IMPORTED\": {\"pic\": {}}}*/\n" + ok,
         "line 1: imported picture \"pic\" has no PATH"},
        {"too many images",
         "/*{\"PASSES\": [{\"TARGET\": \"a\"}, {\"TARGET\": \"b\"}, {\"TARGET\": \"c\"}, "
         "{\"TARGET\": \"d\"}, {\"TARGET\": \"e\"}, {\"TARGET\": \"f\"}, {\"TARGET\": \"g\"}, "
         "{\"TARGET\": \"h\"}, {}]}*/\n" +
             ok,
         "line 1: more than 8 images (inputs, pictures and targets)"},
        {"a NUL character", "/*{}*/\nvoid main() {}\n" + std::string(1, '\0'),
         "line 3: a NUL character in the file"},
        {"shader error on line 4",
         "/*{\n}*/\nvoid main() {\n    gl_FragColor = undefinedThing;\n}\n",
         "line 4: 'undefinedThing' : undeclared identifier"},
    };
    // Each case must both fail to load and log its reason after the path. A fresh LogCapture per
    // case keeps earlier messages out of the check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(LoadISF(c.fs), nullptr);
        EXPECT_TRUE(log.HasPart("ISF file /nonexistent/My Effect.fs, " + c.logged)) << log.All();
    }
}

TEST(ISFReader, AVertexShaderErrorSaysSo) {
    const std::string fs =
        "/*{}*/\nvarying vec2 v;\nvoid main() { gl_FragColor = vec4(v, 0, 1); }\n";
    const std::string vs =
        "varying vec2 v;\nvoid main() {\n    isf_vertShaderInit();\n    v = nope;\n}\n";
    LogCapture log;
    EXPECT_EQ(LoadISF(fs, &vs), nullptr);
    // A vertex shader error names its line within the vertex shader's own text, here the line of v
    // = nope.
    EXPECT_TRUE(log.HasPart("ISF file /nonexistent/My Effect.fs, line 4 of the vertex shader: "))
        << log.All();
    const std::string good = "varying vec2 v;\nvoid main() {\n    isf_vertShaderInit();\n    v = "
                             "isf_FragNormCoord;\n}\n";
    // The same fragment shader loads with a valid vertex shader, so the failure above came from
    // the vertex shader alone.
    EXPECT_NE(LoadISF(fs, &good), nullptr) << log.All();
}

} // namespace
