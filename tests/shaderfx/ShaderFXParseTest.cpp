// The effect-file reader without a GPU: every rejection with its message,
// the defaults a file leaves, variables, conditions, default samplers and
// the GPU level read from the profiles.
#include <cstring>

#include "tests/shaderfx/ShaderFXTestSupport.h"

using namespace sfxtest;

namespace {

// Loads effect documents from text without a GPU and checks either what the reader builds or the
// reason it logs. The helpers put one element with the given attributes in its list and append
// kPass, so the document has the single pass a valid file needs while that element is under test.
// pass() builds the passes list itself. rejections() gathers one broken document per rule, and the
// first test loads each and expects its message followed by a final failure line. The other tests
// check the defaults a minimal file leaves, pass attributes, render target sizes and sharing,
// variables, conditions, the GPU level taken from profiles, the Cg prelude and copying an effect's
// data.
const std::string kPass = "<passes><pass/></passes>";
// A pixel shader that reads unit 0 as a power-of-two 2D texture through the prelude's macros. Its
// length enters the expected count of the long-shader case.
const std::string kCode = "float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_POT) : COLOR "
                          "{ return TEX_0_2D_POT(uv); }";

// variable, shape, target, picture and sampler differ only in the list and element they write, and
// every one appends kPass.
std::string variable(const std::string& attributes) {
    return "<variables><ui_variable " + attributes + "/></variables>" + kPass;
}
std::string shape(const std::string& attributes) {
    return "<shapes><preset_shape " + attributes + "/></shapes>" + kPass;
}
std::string target(const std::string& attributes) {
    return "<textures><render_target " + attributes + "/></textures>" + kPass;
}
std::string picture(const std::string& attributes) {
    return "<textures><picture " + attributes + "/></textures>" + kPass;
}
std::string sampler(const std::string& attributes) {
    return "<samplers><sampler " + attributes + "/></samplers>" + kPass;
}
// Builds the whole passes list, so callers use it alone or after their own lists.
std::string pass(const std::string& attributes) {
    return "<passes><pass " + attributes + "/></passes>";
}

// One broken document, with the log line that must appear when it fails to load.
struct Rejection {
    const char* what;
    std::string document; // a whole file
    std::string message;  // the reason, one line of the log
};

// Cases are grouped by the part of the file at fault, one rule each, so SCOPED_TRACE names the
// rule that failed. The limits shown are an id of four characters, at most 64 passes, a shape
// resolution of 1 to 256, shader code of at most 16386 characters, and sampler units numbered
// without gaps from 1 on; a missing unit 0 is not refused.
std::vector<Rejection> rejections() {
    // Thirty-two declared samplers, and a pass that reads the target rt directly on unit 0. With
    // that many samplers rt gets no default sampler, and the reader reports it as no texture or
    // sampler name.
    std::string manySamplers = "<textures><render_target name=\"rt\"/></textures><samplers>";
    for (int i = 0; i < 32; ++i) {
        manySamplers += "<sampler name=\"s" + std::to_string(i) + "\" texture=\"input_spectrum\"/>";
    }
    manySamplers += "</samplers>" + pass("texture_sampler_0=\"rt\"");
    // Sixty-five passes, one more than the 64 the message allows.
    std::string manyPasses = "<passes>";
    for (int i = 0; i < 65; ++i) {
        manyPasses += "<pass/>";
    }
    manyPasses += "</passes>";
    // 17000 spaces push the shader past the limit. The expected count is the prelude's size plus
    // kCode's size plus 17000, so the count includes the prelude the reader puts in front.
    std::string longCode = "<shaders>" + Pixel("p", kCode + std::string(17000, ' ')) + "</shaders>";
    // One document appears twice: the condition 5 > 1 logs both the condition error and the pass
    // attribute error. An unknown name in texture_sampler_0 or render_target fails when the
    // default sampler is made, while a sampler over an unknown texture names the sampler. Reading
    // a render target in the pass that writes it is refused unless the target is double buffered,
    // whether directly, through output or through another sampler over it. An enumeration needs
    // name=value pairs. The missing picture is reported joined to /nonexistent.
    return {
        // The effect itself.
        {"no id", "<shader_fx name=\"n\" category=\"c\">" + kPass + "</shader_fx>",
         "Effect \"id\" is not defined"},
        {"three-letter id", Doc(kPass, "ABC"), "Effect \"id\" is not defined"},
        {"five-letter id", Doc(kPass, "ABCDE"), "Effect \"id\" is not defined"},
        {"no name", "<shader_fx id=\"ABCD\" category=\"c\">" + kPass + "</shader_fx>",
         "Effect \"name\" is not defined"},
        {"no category", "<shader_fx id=\"ABCD\" name=\"n\">" + kPass + "</shader_fx>",
         "Effect \"category\" is not defined"},
        {"no passes", Doc("<variables/>"),
         "No pass definition found. You must define at least one pass."},
        {"empty passes", Doc("<passes/>"),
         "No pass definition found. You must define at least one pass."},
        {"65 passes", Doc(manyPasses), "Too many passes: at most 64"},
        // Variables.
        {"no display name", Doc(variable("variable_name=\"v\"")),
         "Variable display name is not defined (\"display_name\")."},
        {"no variable name", Doc(variable("display_name=\"V\"")),
         "Variable display name is not defined (\"variable_name\")."},
        {"reserved timer", Doc(variable("display_name=\"V\" variable_name=\"timer\"")),
         "Variable name: timer is reserved"},
        {"reserved matrix", Doc(variable("display_name=\"V\" variable_name=\"WorldViewProj\"")),
         "Variable name: WorldViewProj is reserved"},
        {"variable type", Doc(variable("display_name=\"V\" variable_name=\"v\" type=\"fast\"")),
         "Unknown variable_type: fast"},
        {"default", Doc(variable("display_name=\"V\" variable_name=\"v\" default=\"abc\"")),
         "Variable \"v\" default value is incorrect: \"abc\""},
        {"infinite default",
         Doc(variable("display_name=\"V\" variable_name=\"v\" default=\"inf\"")),
         "Variable \"v\" default value is incorrect: \"inf\""},
        {"one-number range", Doc(variable("display_name=\"V\" variable_name=\"v\" range=\"1\"")),
         "Variable parameter \"range\" is incorrect: \"1\""},
        {"empty range", Doc(variable("display_name=\"V\" variable_name=\"v\" range=\"2,2\"")),
         "Variable parameter \"range\" is incorrect, min is equal to max: \"2,2\""},
        {"increment_min",
         Doc(variable("display_name=\"V\" variable_name=\"v\" increment_min=\"slow\"")),
         "Variable parameter \"increment_min\" is incorrect: \"slow\""},
        {"increment_max",
         Doc(variable("display_name=\"V\" variable_name=\"v\" increment_max=\"quick\"")),
         "Variable parameter \"increment_max\" is incorrect: \"quick\""},
        {"enumeration without values",
         Doc(variable("display_name=\"V\" variable_name=\"v\" enumeration=\"Off,On\"")),
         "Variable enumeration syntax error: \"Off,On\""},
        {"enumeration value first",
         Doc(variable("display_name=\"V\" variable_name=\"v\" enumeration=\"0=Off\"")),
         "Variable enumeration syntax error: \"0=Off\""},
        // Shapes.
        {"shape name", Doc(shape("type=\"cube\"")), "Shape name not defined."},
        {"shape type", Doc(shape("name=\"s\"")), "Shape type not defined."},
        {"unknown shape", Doc(shape("name=\"s\" type=\"cone\"")), "Unknown shape type: \"cone\""},
        {"shape size", Doc(shape("name=\"s\" type=\"cube\" size=\"big\"")),
         "Shape size syntax error: \"big\""},
        {"shape resolution", Doc(shape("name=\"s\" type=\"sphere\" resolution=\"fine\"")),
         "Shape resolution_str syntax error: \"fine\""},
        {"huge resolution", Doc(shape("name=\"s\" type=\"sphere\" resolution=\"100000,2,2\"")),
         "Shape resolution out of range (1 to 256): \"100000,2,2\""},
        {"negative resolution", Doc(shape("name=\"s\" type=\"torus\" resolution=\"8,-3\"")),
         "Shape resolution out of range (1 to 256): \"8,-3\""},
        // Render targets.
        {"target name", Doc(target("size=\"10,10\"")), "Render Target name not defined."},
        {"reserved target", Doc(target("name=\"output\"")),
         "Render Target name is reserved: \"output\""},
        {"target size", Doc(target("name=\"t\" size=\"big\"")),
         "Render Target size syntax error: \"big\""},
        {"negative target size", Doc(target("name=\"t\" size=\"-5,10\"")),
         "Render Target size is out of range: \"-5,10\""},
        {"huge target size", Doc(target("name=\"t\" size=\"100000,100000\"")),
         "Render Target size is out of range: \"100000,100000\""},
        {"negative percentage", Doc(target("name=\"t\" size=\"-50%,50%\"")),
         "Render Target size is out of range: \"-50%,50%\""},
        {"double buffered", Doc(target("name=\"t\" double_buffered=\"yes\"")),
         "Render Target double buffered parameter syntax error: \"yes\" (should be \"true\" or "
         "\"false\")"},
        {"private", Doc(target("name=\"t\" private=\"maybe\"")),
         "Render Target private parameter syntax error: \"maybe\" (should be \"true\" or "
         "\"false\")"},
        // Pictures.
        {"picture name", Doc(picture("file=\"a.png\" size=\"8,8\"")), "Picture name not define"},
        {"reserved picture", Doc(picture("name=\"input_visual\" file=\"a.png\" size=\"8,8\"")),
         "Picture name \"input_visual\" is reserved"},
        {"picture file", Doc(picture("name=\"p\" size=\"8,8\"")), "Picture file not defined"},
        {"picture dimension", Doc(picture("name=\"p\" file=\"a.png\" type=\"4D\" size=\"8\"")),
         "Unknown picture dimension: \"4D\""},
        {"picture size", Doc(picture("name=\"p\" file=\"a.png\"")), "Picture size not defined"},
        {"1D picture of two numbers",
         Doc(picture("name=\"p\" file=\"a.png\" type=\"1D\" size=\"8,8\"")),
         "Picture size syntax error: \"8,8\""},
        {"3D picture of two numbers",
         Doc(picture("name=\"p\" file=\"a.png\" type=\"3D\" size=\"8,8\"")),
         "Picture size syntax error: \"8,8\""},
        {"missing picture", Doc(picture("name=\"p\" file=\"a.png\" size=\"8,8\"")),
         "Picture \"/nonexistent/a.png\" could not be opened"},
        // Samplers.
        {"sampler name", Doc(sampler("texture=\"input_spectrum\"")), "Sampler name not defined"},
        {"sampler texture", Doc(sampler("name=\"s\"")),
         "Sampler parameter texture name not defined"},
        {"sampler type", Doc(sampler("name=\"s\" texture=\"input_spectrum\" type=\"4D\"")),
         "Unknown sampler type: \"4D\""},
        {"address", Doc(sampler("name=\"s\" texture=\"input_spectrum\" AddressV=\"MIRROR\"")),
         "Sampler parameter \"AddressV\" unknown: \"MIRROR\""},
        {"filter", Doc(sampler("name=\"s\" texture=\"input_spectrum\" MagFilter=\"cubic\"")),
         "Sampler parameter \"MagFilter\" unknown: \"cubic\""},
        // Shaders.
        {"shader name", Doc("<shaders><pixel_shader/></shaders>" + kPass),
         "Shader name not defined"},
        {"shader for another language",
         Doc("<shaders><pixel_shader name=\"s\"><GLSL_code profile=\"x\">void main(){}</GLSL_code>"
             "</pixel_shader></shaders>" +
             kPass),
         "Shader code not defined for shader \"s\""},
        {"shader profile",
         Doc("<shaders><vertex_shader name=\"s\"><CG_code>x</CG_code></vertex_shader></shaders>" +
             kPass),
         "Shader profile not defined for shader \"s\""},
        {"empty shader",
         Doc("<shaders><pixel_shader name=\"s\"><CG_code profile=\"CG_PROFILE_ARBFP1\"/>"
             "</pixel_shader></shaders>" +
             kPass),
         "Could not read the shader code for shader \"s\""},
        {"long shader", Doc(longCode),
         "Shader code too long for shader \"p\" (" +
             std::to_string(FXShader::CgPrelude().size() + kCode.size() + 17000) +
             " characters, at most 16386)"},
        // Passes.
        {"sampler gap", Doc(pass("texture_sampler_2=\"input_visual\"")),
         "Pass defines \"texture_sampler_2\" but not \"texture_sampler_1\""},
        {"later sampler gap",
         Doc(pass("texture_sampler_1=\"input_visual\" texture_sampler_2=\"input_visual\" "
                  "texture_sampler_4=\"input_visual\"")),
         "Pass defines \"texture_sampler_4\" but not \"texture_sampler_3\""},
        {"ZEnable", Doc(pass("ZEnable=\"maybe\"")),
         "Pass parameter \"ZEnable\" syntax error: maybe"},
        {"cullmode", Doc(pass("cullmode=\"all\"")), "Unknown pass \"cullmode\": all"},
        {"fillmode", Doc(pass("fillmode=\"dots\"")), "Unknown pass \"fillmode\": dots"},
        {"alpha blending", Doc(pass("alpha_blend_enable=\"1\"")),
         "Pass parameter \"alpha_blend_enable\" syntax error: 1"},
        {"fov", Doc(pass("fov=\"wide\"")), "Pass FOV syntaxt error: \"wide\""},
        {"aspect", Doc(pass("aspect_ratio=\"tall\"")), "Pass aspect ratio syntaxt error: \"tall\""},
        {"zmin", Doc(pass("zmin=\"near\"")), "Pass zmin syntaxt error: \"near\""},
        {"zmax", Doc(pass("zmax=\"far\"")), "Pass zmax syntaxt error: \"far\""},
        {"view point", Doc(pass("view_point=\"here\"")), "Pass view point syntaxt error: \"here\""},
        {"condition on a number", Doc(pass("condition=\"5 &gt; 1\"")),
         "Error in pass condition \"5 > 1\", first argument must be a variable"},
        {"condition message", Doc(pass("condition=\"5 &gt; 1\"")),
         "Pass parameter \"condition\" syntax error: 5 > 1"},
        {"condition without operator", Doc(pass("condition=\"level\"")),
         "Error in pass condition \"level\", no operator"},
        {"unknown operator", Doc(pass("condition=\"level =&gt; 1\"")),
         "Error in pass condition \"level => 1\", unknwon operator"},
        {"condition without number", Doc(pass("condition=\"level &gt; high\"")),
         "Error in pass condition \"level > high\", second argument must be an integer or float"},
        {"range without its second number", Doc(pass("condition=\"mode &gt;=and&lt; 1\"")),
         "Error in pass condition \"mode >=and< 1\", second argument must be an integer or float"},
        {"ResetZBuffer", Doc(pass("ResetZBuffer=\"no\"")),
         "Pass parameter \"ResetZBuffer\" syntax error: no"},
        {"ResetColorBuffer", Doc(pass("ResetColorBuffer=\"no\"")),
         "Pass parameter \"ResetColorBuffer\" syntax error: no"},
        // Names that lead nowhere.
        {"unknown texture in a pass", Doc(pass("texture_sampler_0=\"ghost\"")),
         "Couldn't create default sampler"},
        {"unknown render target", Doc(pass("render_target=\"ghost\"")),
         "Couldn't create default sampler"},
        {"sampler of no texture",
         Doc("<samplers><sampler name=\"s\" texture=\"ghost\"/></samplers>" + kPass),
         "In sampler \"s\", \"ghost\" is not a texture name"},
        {"unknown pixel shader", Doc(pass("pixel_shader=\"ghost\"")),
         "In pass 0, \"ghost\" is not a shader name"},
        {"unknown vertex shader", Doc("<passes><pass/><pass vertex_shader=\"ghost\"/></passes>"),
         "In pass 1, \"ghost\" is not a shader name"},
        {"unknown pixel profile",
         Doc("<shaders>" + Pixel("p", kCode, "CG_PROFILE_PS_9_9") + "</shaders>" +
             pass("pixel_shader=\"p\"")),
         "Pixel Shader \"p\" profile is unknown: \"CG_PROFILE_PS_9_9\"."},
        {"unknown vertex profile",
         Doc("<shaders><vertex_shader name=\"v\"><CG_code profile=\"arbvp1\">x</CG_code>"
             "</vertex_shader></shaders>" +
             pass("vertex_shader=\"v\"")),
         "Vertex Shader \"v\" profile is unknown: \"arbvp1\"."},
        {"unknown shape in a pass", Doc(pass("shape=\"ghost\"")),
         "In pass 0, \"ghost\" is not a shape name"},
        {"no room for a default sampler", Doc(manySamplers),
         "In pass 0, \"rt\" in not a texture or sampler name"},
        {"render target that is only a sampler",
         Doc("<samplers><sampler name=\"s\" texture=\"input_spectrum\"/></samplers>" +
             pass("render_target=\"s\"")),
         "In pass 0, \"s\" in not a render target name"},
        {"output read while written", Doc(pass("texture_sampler_0=\"output\"")),
         "In pass 0, render target \"output\" is used as input and output but is not double "
         "buffered."},
        {"audio texture as render target", Doc(pass("render_target=\"input_waveform\"")),
         "In pass 0, texture \"input_waveform\" is not a render target."},
        {"single-buffered target read while written",
         Doc("<textures><render_target name=\"rt\"/></textures>" +
             pass("render_target=\"rt\" texture_sampler_0=\"rt\"")),
         "In pass 0, render target \"rt\" is used as input and output but is not double "
         "buffered."},
        {"target read through another sampler while written",
         Doc("<textures><render_target name=\"rt\" size=\"50%,50%\"/></textures>"
             "<samplers><sampler name=\"back\" texture=\"rt\" AddressU=\"REPEAT\"/></samplers>" +
             pass("render_target=\"rt\" texture_sampler_1=\"back\"")),
         "In pass 0, render target \"rt\" is used as input and output but is not double "
         "buffered."},
        // Shaders that do not translate.
        {"shader that does not compile",
         Doc("<shaders>" + Pixel("broken", "float4 main() : COLOR { return undefined_thing; }") +
             "</shaders>" + pass("pixel_shader=\"broken\"")),
         "Error compiling shader: broken, Compilation message:"},
        {"rectangle texture read without a coordinate",
         Doc("<shaders>" +
             Pixel("rect", "float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_NPOT) : COLOR "
                           "{ return TEX_0_2D_NPOT(); }") +
             "</shaders>" + pass("pixel_shader=\"rect\"")),
         "Error compiling shader: rect, Compilation message:"},
    };
}

// Every document must load as null and leave its message in the log.
TEST(ShaderFXReader, RejectsEachBrokenFileWithItsMessage) {
    for (const Rejection& r : rejections()) {
        SCOPED_TRACE(r.what);
        LogCapture log;
        EXPECT_EQ(Load(r.document), nullptr);
        EXPECT_TRUE(log.Has(r.message)) << log.All();
        // The last log line is the same failure summary whatever rule failed.
        EXPECT_EQ(log.lines.back(), " -> FAILED to load the effect.");
    }
}

// Rectangle textures, through the macros or written out, are translated;
// the shader's source keeps the prelude as it is.
TEST(ShaderFXReader, RectangleTextureShadersLoad) {
    // The first reads through the prelude's NPOT macros, one with TEXEL_SCALE_UP_0; the second
    // writes samplerRECT and texRECT out by hand.
    const std::string shaders[] = {
        "float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_NPOT, SAMPLER_1_2D_NPOT) : COLOR "
        "{ return TEX_0_2D_NPOT(TEXEL_SCALE_UP_0(uv)) + TEX_1_2D_NPOT(uv * 4); }",
        "float4 main(float2 uv : TEXCOORD0, uniform samplerRECT texture_0) : COLOR "
        "{ return texRECT(texture_0, uv * 16); }",
    };
    for (const std::string& code : shaders) {
        SCOPED_TRACE(code);
        LogCapture log;
        std::unique_ptr<ShaderFXEffect> e =
            Load(Doc("<shaders>" + Pixel("rect", code) +
                     "</shaders><passes><pass "
                     "pixel_shader=\"rect\" texture_sampler_1=\"input_visual\"/></passes>"));
        // The pass binds unit 1, so the shader's second sampler has a texture; unit 0 is not
        // given.
        ASSERT_NE(e, nullptr) << log.All();
        const std::string& source = e->GetShaders().Find("rect")->GetSource();
        // The stored source keeps the Cg text with the prelude at its front unchanged. Its texRECT
        // macros for unit 0 and its samplerRECT macro for unit 7 are present.
        EXPECT_EQ(source.compare(0, FXShader::CgPrelude().size(), FXShader::CgPrelude()), 0);
        EXPECT_NE(source.find("#define TEX_0_2D_NPOT(texel) texRECT(texture_0,(texel)) \n"),
                  std::string::npos);
        EXPECT_NE(source.find("#define SAMPLER_7_2D_NPOT uniform float2 MAX_TEX_COORDS_7, "
                              "uniform samplerRECT texture_7 \n"),
                  std::string::npos);
    }
}

TEST(ShaderFXReader, AShaderThatDoesNotCompileLogsTheCompilersListing) {
    LogCapture log;
    // The same broken shader as in the rejection table. Here the log must also carry the
    // compiler's own text.
    EXPECT_EQ(Load(Doc("<shaders>" +
                       Pixel("broken", "float4 main() : COLOR { return undefined_thing; }") +
                       "</shaders>" + pass("pixel_shader=\"broken\""))),
              nullptr);
    // The listing names the culprit and the line.
    EXPECT_TRUE(log.HasPart("undefined_thing")) << log.All();
}

TEST(ShaderFXReader, RejectsWhatIsNoEffectFile) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"<shader_fx id=\"ABCD\"", {}},
        {"<effect id=\"ABCD\"/>",
         {" -> ERROR: no <shader_fx> node in file !", " -> FAILED to load the file !"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        EXPECT_EQ(Load(c.text), nullptr);
        // Text that is not well-formed XML, the empty text included, logs exactly one line, which
        // starts with the XML failure. Well-formed XML without shader_fx logs exactly the two
        // lines listed.
        if (c.lines.empty()) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].rfind(" -> FAILED to load the XML file: ", 0), 0u)
                << log.lines[0];
        } else {
            EXPECT_EQ(log.lines, c.lines);
        }
    }
}

TEST(ShaderFXReader, APassWithoutAttributesCopiesTheInputThroughTheFixedPipeline) {
    LogCapture log;
    std::unique_ptr<ShaderFXEffect> e = Load(Doc(kPass, "ABCD", "Plain"));
    ASSERT_NE(e, nullptr) << log.All();
    // A four-character code, first character in the most significant byte.
    EXPECT_EQ(e->GetID(), 0x41424344u);
    EXPECT_STREQ(e->GetName(), "Plain");
    EXPECT_STREQ(e->GetCategoryName(), "Tests");
    EXPECT_EQ(e->GetParameterCount(), 0);
    // Level 0 when no shader is used.
    EXPECT_EQ(e->GetLevel(), 0);
    ASSERT_EQ(e->GetPasses().GetCount(), 1);
    const FXPass& p = *e->GetPasses().Get(0);
    EXPECT_STREQ(p.vertexShader_, "none");
    EXPECT_STREQ(p.pixelShader_, "none");
    // One unit, input_visual, although the pass names no texture.
    EXPECT_EQ(p.unitCount_, 1);
    EXPECT_STREQ(p.sampler_[0], "input_visual");
    EXPECT_STREQ(p.renderTarget_, "output");
    EXPECT_STREQ(p.shape_, "none");
    EXPECT_TRUE(p.zEnable_);
    EXPECT_EQ(p.cullMode_, 2);
    EXPECT_EQ(p.fillMode_, 0);
    EXPECT_TRUE(p.alphaBlend_);
    EXPECT_EQ(p.blendOp_, 0);
    EXPECT_EQ(p.srcBlend_, 4);
    EXPECT_EQ(p.dstBlend_, 5);
    EXPECT_TRUE(p.resetZ_);
    EXPECT_FALSE(p.resetColor_);
    EXPECT_FLOAT_EQ(p.fov_, 90.0f);
    EXPECT_FLOAT_EQ(p.aspect_, 1.3333f);
    EXPECT_FLOAT_EQ(p.zMin_, 0.01f);
    EXPECT_FLOAT_EQ(p.zMax_, 10.0f);
    EXPECT_FLOAT_EQ(p.viewPoint_[2], -1.0f);
    // No condition gives a null condition_, which is_condition_true counts as true.
    EXPECT_EQ(p.condition_, nullptr);
    // The built-in lists.
    EXPECT_STREQ(e->GetShapes().Get(0)->GetName(), "none");
    EXPECT_EQ(e->GetShapes().GetCount(), 1);
    // Only the two audio textures are listed; input_visual, read by the pass, is not among them.
    ASSERT_EQ(e->GetTextures().GetCount(), 2);
    EXPECT_EQ(e->GetTextures().Find("input_waveform")->GetKind(), kFXTextureWaveForm);
    EXPECT_EQ(e->GetTextures().Find("input_spectrum")->GetKind(), kFXTextureSpectrum);
    // The pass's read of input_visual adds no sampler.
    EXPECT_EQ(e->GetSamplers().GetCount(), 0);
}

TEST(ShaderFXReader, ReadsPassAttributesAndKeepsUnknownBlendWordsAsMinusOne) {
    std::unique_ptr<ShaderFXEffect> e = Load(
        Doc(pass("ZEnable=\"false\" cullmode=\"back\" fillmode=\"line\" "
                 "alpha_blend_enable=\"false\" blending_op=\"max\" src_blend=\"inv_dst_alpha\" "
                 "dst_blend=\"glow\" fov=\"45\" aspect_ratio=\"\" view_point=\"1,2\" "
                 "ResetZBuffer=\"false\" ResetColorBuffer=\"true\" "
                 "texture_sampler_1=\"input_spectrum\" texture_sampler_2=\"input_background\" "
                 "condition=\"mode &gt;=and&lt; 1 2\"")));
    ASSERT_NE(e, nullptr);
    const FXPass& p = *e->GetPasses().Get(0);
    EXPECT_FALSE(p.zEnable_);
    EXPECT_EQ(p.cullMode_, 1);
    EXPECT_EQ(p.fillMode_, 1);
    EXPECT_FALSE(p.alphaBlend_);
    EXPECT_EQ(p.blendOp_, 4);
    EXPECT_EQ(p.srcBlend_, 7);
    // An unknown dst_blend word is kept as -1 rather than refused, unlike an unknown cullmode or
    // fillmode word.
    EXPECT_EQ(p.dstBlend_, -1);
    EXPECT_FLOAT_EQ(p.fov_, 45.0f);
    EXPECT_FLOAT_EQ(p.aspect_, 1.3333f); // empty text keeps the default
    EXPECT_FLOAT_EQ(p.viewPoint_[0], 1.0f);
    // view_point "1,2" sets only the first two numbers.
    EXPECT_FLOAT_EQ(p.viewPoint_[1], 2.0f);
    EXPECT_FLOAT_EQ(p.viewPoint_[2], -1.0f); // not given: the default
    EXPECT_FALSE(p.resetZ_);
    EXPECT_TRUE(p.resetColor_);
    // unitCount_ covers units 0 to 2, although only 1 and 2 are given.
    EXPECT_EQ(p.unitCount_, 3);
    ASSERT_NE(p.condition_, nullptr);
    // ">=and<" followed by two numbers parses to a range from the first, 1, to the second, 2.
    EXPECT_EQ(p.condition_->GetOperator(), kConditionRange);
    EXPECT_STREQ(p.condition_->GetVariable(), "mode");
    EXPECT_FLOAT_EQ(p.condition_->GetFirst(), 1.0f);
    EXPECT_FLOAT_EQ(p.condition_->GetSecond(), 2.0f);
    // The spectrum is reached through a default sampler of its own name.
    const FXSampler* s = e->GetSamplers().Find("input_spectrum");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetTextureName(), "input_spectrum");
    EXPECT_EQ(s->GetType(), kFXSampler2D);
    EXPECT_EQ(s->GetWrapping().s, GPU::kWrapClampToEdge);
    EXPECT_EQ(s->GetFiltering().magnification, GPU::kFilterLinear);
    // input_background, the other name the pass reads, gets no default sampler.
    EXPECT_EQ(e->GetSamplers().Find("input_background"), nullptr);
}

TEST(ShaderFXReader, RenderTargetsAreSharedOnlyAtTheOutputSizeAndSingleBuffered) {
    const struct {
        std::string attributes;
        bool isPrivate;
    } cases[] = {
        {"", false},
        {"size=\"100%,100%\"", false},
        {"size=\"0,0\" private=\"false\"", false},
        {"size=\"100%,100%\" private=\"true\"", true},
        {"size=\"50%,50%\" private=\"false\"", true},
        {"size=\"0,240\"", true},
        {"size=\"320,240\"", true},
        {"double_buffered=\"true\" private=\"false\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<ShaderFXEffect> e = Load(Doc(target("name=\"rt\" " + c.attributes)));
        ASSERT_NE(e, nullptr);
        auto* rt = static_cast<FXTexture_RenderTarget*>(e->GetTextures().Find("rt"));
        ASSERT_NE(rt, nullptr);
        // Only a single-buffered target at the output's own size (no size, 100%,100% or 0,0) stays
        // shared while not marked private. Any other size, double buffering or private="true"
        // makes it private, even when private="false" is given.
        EXPECT_EQ(rt->IsPrivate(), c.isPrivate);
    }
}

TEST(ShaderFXReader, RenderTargetSizesFollowTheOutput) {
    const struct {
        const char* size;
        GPU::Vector2DI expected; // for an 800 x 600 output
    } cases[] = {
        {"50%,25%", GPU::Vector2DI(400, 150)},
        {"150%,100%", GPU::Vector2DI(800, 600)},
        {"0,100", GPU::Vector2DI(800, 100)},
        {"64,0", GPU::Vector2DI(64, 600)},
        {"33%,33%", GPU::Vector2DI(264, 198)},
        // Far past any int once multiplied by the output's size.
        {"2147483647%,50%", GPU::Vector2DI(800, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::unique_ptr<ShaderFXEffect> e =
            Load(Doc(target(std::string("name=\"rt\" size=\"") + c.size + "\"")));
        ASSERT_NE(e, nullptr);
        auto* rt = static_cast<FXTexture_RenderTarget*>(e->GetTextures().Find("rt"));
        // Percentages scale the output: 33% of 800 is 264 and 33% of 600 is 198. A 0 keeps the
        // output's dimension. Percentages past 100, even 2147483647%, give no more than the
        // output's size.
        GPU::Vector2DI size = rt->get_size(GPU::Vector2DI(800, 600));
        EXPECT_EQ(size.x, c.expected.x);
        EXPECT_EQ(size.y, c.expected.y);
    }
}

TEST(ShaderFXReader, VariablesMapParametersOntoTheirRangesAndTypes) {
    std::unique_ptr<ShaderFXEffect> e =
        Load(Doc("<variables>"
                 "<ui_variable display_name=\"Size\" variable_name=\"size\" default=\"25\" "
                 "range=\"0,100\" unit=\"pixels wide\"/>"
                 "<ui_variable display_name=\"Spin\" variable_name=\"spin\" type=\"incremental\" "
                 "default=\"1\" increment_min=\"-2\" increment_max=\"6\"/>"
                 "<ui_variable display_name=\"Mode\" variable_name=\"mode\" "
                 "enumeration=\"Low=0; Mid = 0.5;High=1f\"/>"
                 "</variables>" +
                 kPass));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->GetParameterCount(), 3);
    // A default of 25 on range 0..100 gives a parameter default of 0.25; index 5, past the three
    // parameters, gives 0.5.
    EXPECT_FLOAT_EQ(e->GetPameterDefault(0), 0.25f);
    EXPECT_FLOAT_EQ(e->GetPameterDefault(5), 0.5f);
    EXPECT_STREQ(e->GetParameterName(1), "Spin");
    EXPECT_EQ(e->GetParameterName(3), nullptr);
    // Indexes 3 and -1 lie outside the three parameters and give null.
    EXPECT_EQ(e->GetParameterName(-1), nullptr);

    FXVariable& size = *e->GetVariables().Find("size");
    EXPECT_STREQ(size.GetUnit(), "pixels wid"); // ten characters kept
    EXPECT_FLOAT_EQ(size.GetValue(), 25.0f);    // a normal variable starts at its default
    // update_value maps the 0..1 parameter onto the range: 0.5 of 0..100 is 50.
    size.update_value(0.5f, 1.0f);
    EXPECT_FLOAT_EQ(size.GetValue(), 50.0f);

    FXVariable& spin = *e->GetVariables().Find("spin");
    EXPECT_FLOAT_EQ(spin.GetValue(), 0.0f); // an incremental one at 0
    spin.update_value(0.5f, 10.0f);         // the first update only records the time
    EXPECT_FLOAT_EQ(spin.GetValue(), 0.0f);
    spin.update_value(0.5f, 10.5f); // speed (1 - 0.5) * -2 + 0.5 * 6 = 2 a second
    // Half a second at 2 a second moves 0 to 1.
    EXPECT_FLOAT_EQ(spin.GetValue(), 1.0f);
    spin.update_value(0.0f, 11.5f); // -2 a second
    // A whole second at -2 a second brings 1 down to -1.
    EXPECT_FLOAT_EQ(spin.GetValue(), -1.0f);

    FXVariable& mode = *e->GetVariables().Find("mode");
    ASSERT_EQ(mode.GetEnumerationCount(), 3);
    // Spaces around names and values are dropped and an f suffix is accepted: " Mid = 0.5" gives
    // Mid, and "1f" gives 1.
    EXPECT_STREQ(mode.GetEnumeration(1).name, "Mid");
    EXPECT_FLOAT_EQ(mode.GetEnumeration(2).value, 1.0f);
    EXPECT_EQ(mode.get_enumeration_index_of_value(0.5f), 1);
    // A value matching no entry gives -1.
    EXPECT_EQ(mode.get_enumeration_index_of_value(0.7f), -1);
}

TEST(ShaderFXReader, KeepsSixteenVariablesAndDropsTheRest) {
    std::string vars = "<variables>";
    for (int i = 0; i < 20; ++i) {
        vars += "<ui_variable display_name=\"V\" variable_name=\"v" + std::to_string(i) + "\"/>";
    }
    std::unique_ptr<ShaderFXEffect> e = Load(Doc(vars + "</variables>" + kPass));
    ASSERT_NE(e, nullptr);
    // Twenty are declared; only the first sixteen in file order, v0 to v15, are kept, and the rest
    // are dropped without refusing the file.
    EXPECT_EQ(e->GetParameterCount(), 16);
    EXPECT_NE(e->GetVariables().Find("v15"), nullptr);
    EXPECT_EQ(e->GetVariables().Find("v16"), nullptr);
}

TEST(ShaderFXReader, ConditionsCompareUserVariablesThenBuiltInInputs) {
    FXVariableList user, builtins;
    user.Append(new FXVariable("", "mode", kFXVariableNormal, 1.5f));
    builtins.Append(new FXVariable("", "bass_level", kFXVariableNormal, 0.7f));
    // A user variable hides a built-in input of the same name.
    user.Append(new FXVariable("", "timer", kFXVariableNormal, 3.0f));
    builtins.Append(new FXVariable("", "timer", kFXVariableNormal, 100.0f));
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        {"mode == 1.5", true},      {"mode != 1.5", false},       {"mode > 1", true},
        {"mode < 1", false},        {"mode >= 1.5", true},        {"mode <= 1.4", false},
        {"mode >=and< 1 2", true},  {"mode >=and< 1.5 2", true},  {"mode >=and< 1 1.5", false},
        {"bass_level > 0.5", true}, {"bass_level > 0.75", false}, {"timer < 5", true},
        {"nobody == 0", false},     {"nobody != 0", false},
    };
    // ">=and<" holds for first <= value < second: 1.5 lies in [1, 2) and [1.5, 2) but not in [1,
    // 1.5). A name found in neither list makes every comparison false, != included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<FXPassCondition> condition(FXPassCondition::parse(c.text));
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(FXPassCondition::is_condition_true(condition.get(), &user, &builtins),
                  c.expected);
    }
    // A null condition counts as true.
    EXPECT_TRUE(FXPassCondition::is_condition_true(nullptr, &user, &builtins));
}

TEST(ShaderFXReader, TheGPULevelIsTheHighestOfTheProfilesThePassesUse) {
    const struct {
        const char* pixel;
        const char* vertex; // null: none
        int level;
    } cases[] = {
        {"CG_PROFILE_PS_1_1", nullptr, 0},
        {"CG_PROFILE_PS_1_3", nullptr, 1},
        {"CG_PROFILE_ARBFP1", nullptr, 3},
        {"CG_PROFILE_FP40", nullptr, 4},
        {"CG_PROFILE_PS_1_1", "CG_PROFILE_VS_1_1", 1},
        {"CG_PROFILE_PS_2_0", "CG_PROFILE_ARBVP1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel);
        std::string shaders = "<shaders>" + Pixel("p", kCode, c.pixel);
        std::string passAttributes = "pixel_shader=\"p\"";
        if (c.vertex) {
            shaders += std::string("<vertex_shader name=\"v\"><CG_code profile=\"") + c.vertex +
                       "\"><![CDATA[float4 main(float4 p : POSITION) : POSITION { return p; }]]>"
                       "</CG_code></vertex_shader>";
            passAttributes += " vertex_shader=\"v\"";
        }
        // A shader no pass uses does not count.
        shaders += Pixel("unused", kCode, "CG_PROFILE_FP40") + "</shaders>";
        LogCapture log;
        std::unique_ptr<ShaderFXEffect> e = Load(Doc(shaders + pass(passAttributes)));
        ASSERT_NE(e, nullptr) << log.All();
        // The level is the highest over the shaders the pass uses. A PS_1_1 pixel shader alone
        // gives 0, but with a VS_1_1 vertex shader it gives 1, and the unused FP40 shader never
        // raises it.
        EXPECT_EQ(e->GetLevel(), c.level);
    }
}

TEST(ShaderFXReader, ReadsVertexShadersBeforePixelShadersAndPrefixesThePrelude) {
    std::unique_ptr<ShaderFXEffect> e =
        Load(Doc("<shaders>" + Pixel("p", kCode) +
                 "<vertex_shader name=\"v\"><CG_code profile=\"CG_PROFILE_ARBVP1\"><![CDATA["
                 "float4 main(float4 p : POSITION) : POSITION { return p; }]]></CG_code>"
                 "</vertex_shader></shaders>" +
                 kPass));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->GetShaders().GetCount(), 2);
    // The vertex shader comes first in the list, although the pixel shader is written first.
    EXPECT_STREQ(e->GetShaders().Get(0)->GetName(), "v");
    EXPECT_EQ(e->GetShaders().Get(0)->GetKind(), kFXVertexShader);
    EXPECT_STREQ(e->GetShaders().Get(1)->GetName(), "p");
    const std::string& source = e->GetShaders().Get(1)->GetSource();
    const std::string& prelude = FXShader::CgPrelude();
    // The stored source is the prelude followed by the code, unchanged.
    EXPECT_EQ(source, prelude + kCode);
    // The prelude opens with a "// " line, then unit 0's and unit 1's 1D TEX macros.
    EXPECT_EQ(prelude.rfind("// \n#define TEX_0_1D(texel) tex1D(texture_0,texel) \n"
                            "#define TEX_1_1D(texel) tex1D(texture_1,texel) \n",
                            0),
              0u);
    for (const char* line : {"#define TEX_7_2D_NPOT(texel) texRECT(texture_7,(texel)) \n"
                             "#define TEX_7_2D_POT(texel) tex2D(texture_7,texel) \n// \n",
                             "#define SAMPLER_3_2D_POT uniform float2 MAX_TEX_COORDS_3, uniform "
                             "sampler2D texture_3 \n",
                             "#define SAMPLER_5_3D uniform sampler3D texture_5 \n",
                             "#define TEXEL_SCALE_UP_6(x) x*MAX_TEX_COORDS_6 \n"}) {
        EXPECT_NE(prelude.find(line), std::string::npos) << line;
    }
    const std::string last = "#define TEXEL_SCALE_DOWN_7(x) x/MAX_TEX_COORDS_7 \n";
    // The prelude ends with unit 7's TEXEL_SCALE_DOWN macro.
    EXPECT_EQ(prelude.substr(prelude.size() - last.size()), last);
}

TEST(ShaderFXReader, ACopyOfAnEffectDuplicatesItsRecords) {
    std::unique_ptr<ShaderFXEffect> e =
        Load(Doc("<variables><ui_variable display_name=\"A\" variable_name=\"a\" default=\"0.3\"/>"
                 "</variables><textures><render_target name=\"rt\" double_buffered=\"true\"/>"
                 "</textures>" +
                 pass("render_target=\"rt\" texture_sampler_0=\"rt\" condition=\"a &gt; 0.5\"")));
    ASSERT_NE(e, nullptr);
    // The copy holds its own variables, so setting the copy's value to 0.9 leaves the effect's at
    // 0.3.
    FXEffectData copy(e->GetData());
    copy.variables->Get(0)->SetValue(0.9f);
    EXPECT_FLOAT_EQ(e->GetVariables().Get(0)->GetValue(), 0.3f);
    ASSERT_NE(copy.passes->Get(0)->condition_, nullptr);
    // The condition is a separate object in the copy.
    EXPECT_NE(copy.passes->Get(0)->condition_.get(), e->GetPasses().Get(0)->condition_.get());
    auto* rt = static_cast<FXTexture_RenderTarget*>(copy.textures->Find("rt"));
    ASSERT_NE(rt, nullptr);
    EXPECT_TRUE(rt->IsDoubleBuffered());
    // The target keeps double buffering, and double buffering makes it private.
    EXPECT_TRUE(rt->IsPrivate());
    // The samplers found under rt differ between the copy and the effect.
    EXPECT_NE(copy.samplers->Find("rt"), e->GetSamplers().Find("rt"));
}

} // namespace
