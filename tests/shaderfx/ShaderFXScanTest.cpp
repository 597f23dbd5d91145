// The folder scan: what it logs for each file, which files become effects,
// the registry's categories, and the hand-over to the effect library.
#include <unistd.h>

#include <wx/image.h>

#include "effects/EffectLibrary.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "gpu/services/GPUServices.h"
#include "tests/shaderfx/ShaderFXTestSupport.h"
#include "tests/support/TempDir.h"

using namespace sfxtest;

namespace {

// A single empty pass, which is enough for the effects written here to load successfully.
const std::string kPass = "<passes><pass/></passes>";

// Unlike Doc in the support header, the caller picks the category, which the category checks below
// need.
std::string effect(const char* id, const char* name, const char* category,
                   const std::string& sections = kPass) {
    return std::string("<shader_fx id=\"") + id + "\" name=\"" + name + "\" category=\"" +
           category + "\">" + sections + "</shader_fx>";
}

// Each test writes its effects into its own temporary folder and scans only that folder.
class ShaderFXScan : public ::testing::Test {
protected:
    void SetUp() override {
        // Resources are booted once and reused by later tests.
        if (!VelResourcesService::Get()) {
            VelResourcesService::Boot();
        }
        // The scan reads the folder behind the "fx" alias, so it sees only the files this test
        // writes.
        Path::SetAlias("fx", folder_.path().c_str());
    }
    // Emptying the registry keeps one test's effects out of the next test's counts.
    void TearDown() override { FXList::release(); }

    TempDir folder_;
};

TEST_F(ShaderFXScan, LoadsEveryGoodFileAndLogsEachOutcome) {
    // Listed in name order.
    folder_.Write("a_good.xml", effect("AAAA", "Good", "Colours"));
    // Cut off mid-tag, so the XML parse itself fails.
    folder_.Write("b_broken.xml", "<shader_fx id=\"BBBB\"");
    // Well-formed XML, but its root is not shader_fx.
    folder_.Write("c_noroot.xml", "<effect/>");
    // Same ID as a_good.xml: the file scanned later is refused, so Good keeps the ID.
    folder_.Write("d_same_id.xml", effect("AAAA", "Twin", "Colours"));
    // The shader returns an undeclared name, so compilation fails and the effect is not
    // registered.
    folder_.Write("e_bad_shader.xml",
                  effect("EEEE", "Bad Shader", "Colours",
                         "<shaders>" + Pixel("p", "float4 main() : COLOR { return nothing; }") +
                             "</shaders><passes><pass pixel_shader=\"p\"/></passes>"));
    folder_.Write("f_other.xml", effect("FFFF", "Other", "Shapes"));
    folder_.Write("g_third.xml", effect("GGGG", "Third", "Colours"));
    // Not an .xml file, so it is never parsed; "Found: 7 XML files" counts the seven .xml files,
    // broken ones included.
    folder_.Write("notes.txt", effect("TTTT", "Text", "Colours"));

    LogCapture log;
    ASSERT_EQ(FXList::initialize(), 0);
    // Only the header and the first two files are checked line for line; the later outcomes are
    // checked by presence alone.
    const std::vector<std::string> expected = {
        "------------------------------------",
        "             ShaderFX log           ",
        "------------------------------------",
        "Broswing folder: " + folder_.path(),
        "Found: 7 XML files",
        "Parsing file: " + folder_ / "a_good.xml",
        " -> Effect Good loaded successfully",
        "Parsing file: " + folder_ / "b_broken.xml",
    };
    ASSERT_GE(log.lines.size(), expected.size()) << log.All();
    EXPECT_EQ(std::vector<std::string>(log.lines.begin(), log.lines.begin() + expected.size()),
              expected);
    // Matched by prefix, because the parser's own message follows it.
    EXPECT_TRUE(log.HasPart(" -> FAILED to load the XML file: ")) << log.All();
    EXPECT_TRUE(log.Has(" -> ERROR: no <shader_fx> node in file !"));
    EXPECT_TRUE(log.Has(" -> ERROR: Effect Twin has the same ID than effect Good. It will not be "
                        "loaded."));
    EXPECT_TRUE(log.Has("Error compiling shader: p, Compilation message:"));
    EXPECT_TRUE(log.Has(" -> Effect Other loaded successfully"));
    EXPECT_TRUE(log.Has(" -> Effect Third loaded successfully"));
    // Nothing from notes.txt may reach the log.
    EXPECT_FALSE(log.HasPart("Text"));

    // Three of the seven XML files survive: a_good, f_other and g_third, indexed in scan order.
    ASSERT_EQ(FXList::GetCount(), 3);
    EXPECT_STREQ(FXList::GetEffect(0)->GetName(), "Good");
    EXPECT_STREQ(FXList::GetEffect(1)->GetName(), "Other");
    EXPECT_STREQ(FXList::GetEffect(2)->GetName(), "Third");
    // An index past the end gives null.
    EXPECT_EQ(FXList::GetEffect(3), nullptr);
    EXPECT_STREQ(FXList::GetEffectByID(0x46464646u)->GetName(), "Other");
    // An ID that no registered effect carries gives null.
    EXPECT_EQ(FXList::GetEffectByID(0x45454545u), nullptr);
    // Categories in order of first appearance.
    ASSERT_EQ(FXList::GetCategoryCount(), 2);
    // Colours comes first because a_good.xml was scanned first; Shapes first appears with
    // f_other.xml.
    EXPECT_EQ(FXList::GetCategoryID("Colours"), 0);
    EXPECT_EQ(FXList::GetCategoryID("Shapes"), 1);
    // An unknown category name gives -1.
    EXPECT_EQ(FXList::GetCategoryID("Nothing"), -1);
    // Colours holds only Good and Third; the refused files add nothing to it.
    EXPECT_EQ(FXList::GetEffectCountInCategory(0), 2);
    EXPECT_STREQ(FXList::GetEffectInCategory(0, 1)->GetName(), "Third");
    // Shapes holds only Other at index 0, so index 1 gives null.
    EXPECT_EQ(FXList::GetEffectInCategory(1, 1), nullptr);
    int category = -1, index = -1;
    // Maps effect 2 (Third) back to its category (0) and its position within that category (1).
    ASSERT_TRUE(FXList::GetEffectPosition(FXList::GetEffect(2), category, index));
    EXPECT_EQ(category, 0);
    EXPECT_EQ(index, 1);
}

TEST_F(ShaderFXScan, FindsPicturesBesideTheFileNotInTheWorkingFolder) {
    wxImage image(4, 4);
    ASSERT_TRUE(image.SaveFile(folder_ / "dots.png", wxBITMAP_TYPE_PNG));
    folder_.Write("picture.xml",
                  effect("PICT", "Picture", "Pictures",
                         "<textures><picture name=\"dots\" file=\"dots.png\" size=\"4,4\"/>"
                         "</textures><passes><pass texture_sampler_0=\"dots\"/></passes>"));
    // Running the scan from another working directory shows that "dots.png" is resolved against
    // the XML file's folder, not the working directory.
    TempDir elsewhere;
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    LogCapture log;
    int result = FXList::initialize();
    // The directory is restored before any assertion can return early, so a failure cannot leave
    // later tests in the wrong folder.
    ASSERT_EQ(chdir(before), 0);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(FXList::GetCount(), 1) << log.All();
    // The cast assumes that "dots" is a picture texture read from a file.
    auto* picture =
        static_cast<FXTexture_FromFile*>(FXList::GetEffect(0)->GetTextures().Find("dots"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(std::string(picture->GetPath()), folder_ / "dots.png");
}

TEST_F(ShaderFXScan, TheLoaderHandsTheEffectsToTheLibrary) {
    folder_.Write("one.xml", effect("ONE1", "One", "Shader Colours"));
    folder_.Write("two.xml", effect("TWO2", "Two", "Shader Shapes"));
    // Too demanding for a machine of level 0: the library drops it.
    folder_.Write("three.xml",
                  effect("THR3", "Three", "Shader Shapes",
                         "<shaders>" +
                             Pixel("p",
                                   "float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_POT) : COLOR "
                                   "{ return TEX_0_2D_POT(uv); }",
                                   "CG_PROFILE_FP40") +
                             "</shaders><passes><pass pixel_shader=\"p\"/></passes>"));
    // Level 0 makes the FP40 shader too demanding, so the library refuses Three.
    GPULevelService::Instance()->SetLevel(0);
    EffectLibrary::Reset();
    EffectLibrary& library = *EffectLibrary::Instance();
    RegisterBuiltInEffects(library);
    // Counting the built-in effects first lets the check below measure only what the loader adds.
    const int builtIn = library.GetEffectCount();

    LogCapture log;
    ASSERT_EQ(ShaderFXLoader::Initialize(&library), 0);
    // Two added: One and Two, but not Three.
    EXPECT_EQ(library.GetEffectCount(), builtIn + 2);
    ASSERT_NE(library.FindByName("One"), nullptr);
    EXPECT_STREQ(library.FindByName("Two")->GetCategory()->GetName(), "Shader Shapes");
    EXPECT_EQ(library.FindByName("Three"), nullptr);
    // The registry keeps only what the library lists.
    EXPECT_EQ(FXList::GetCount(), 2);
    EXPECT_EQ(FXList::GetEffectByID(0x54485233u), nullptr);
    // Release drops the registry to zero entries while the library keeps its own, as the next two
    // checks show.
    ShaderFXLoader::Release();
    EXPECT_EQ(FXList::GetCount(), 0);
    EXPECT_NE(library.FindByName("One"), nullptr) << "the library still owns its effects";
    // Resetting both services keeps level 0 and these effects out of later tests.
    EffectLibrary::Reset();
    GPULevelService::Reset();
}

TEST_F(ShaderFXScan, AFolderThatIsNotThereFailsTheLoader) {
    // A subfolder that is never created.
    Path::SetAlias("fx", (folder_ / "missing").c_str());
    LogCapture log;
    EffectLibrary::Reset();
    EXPECT_EQ(ShaderFXLoader::Initialize(EffectLibrary::Instance()), -1);
    // The failure message is the last line the loader logs.
    EXPECT_EQ(log.lines.back(), "Could not initialize ShaderFX list");
    // No built-ins were registered after the reset, so any entry here would have come from the
    // failed scan.
    EXPECT_EQ(EffectLibrary::Instance()->GetEffectCount(), 0);
    EffectLibrary::Reset();
}

} // namespace
