// Generator files: every rejection with its message, what a loaded file
// becomes, and the library's folder scan.
#include <gtest/gtest.h>

#include "generators/Generator.h"
#include "model/VisualLibrary.h"
#include "tests/generators/GeneratorTestSupport.h"

using gentest::GeneratorFolderTest;
using gentest::InOrder;

namespace {

// The message every rejected Load is expected to log last; each case's own messages are checked
// before it.
const char kFailed[] = "GENERATORS : parsing failed";

// A file around one "Passes" body (and optional textures and cameras).
std::string File(const std::string& passes, const std::string& textures = "",
                 const std::string& cameras = "") {
    // The parts go inside the Generator element in the order textures, cameras, passes, so
    // File(Pass("Fade", "")) gives <Generator name="T"><Passes><pass module="Fade"
    // ></pass></Passes></Generator>.
    return "<Generator name=\"T\">" + textures + cameras + passes + "</Generator>";
}

// Declares the picture "pic" that the tex parameter names, so cases built with it fail for their
// own reason and not for a missing texture.
const std::string kPicture = "<Textures><picture name=\"pic\" file=\"p.png\"/></Textures>";
// A camera named "cam" for the cases whose camera parameter must name something other than it.
const std::string kCamera = "<Cameras><camera module=\"ZoomingCamera\" name=\"cam\"/></Cameras>";

std::string Pass(const std::string& module, const std::string& parameters,
                 const std::string& attributes = "") {
    // Attributes are written after a space inside the pass tag; with none the tag ends in `" >`,
    // which is still well-formed.
    return "<Passes><pass module=\"" + module + "\" " + attributes + ">" + parameters +
           "</pass></Passes>";
}

std::string Param(const std::string& exp) {
    // The expression goes into the attribute as given, so it must hold no double quote.
    return "<parameter exp=\"" + exp + "\"/>";
}

// One rejected file: `what` labels the trace, `text` is loaded as is, and `messages` are the user
// messages expected before the final failure.
struct BadFile {
    const char* what;
    std::string text;
    std::vector<std::string> messages; // in this order, "parsing failed" last
};

class GeneratorFile : public GeneratorFolderTest {};

// Every file in the table must load to null and leave its own messages, then kFailed as the last
// user message.
TEST_F(GeneratorFile, EveryRejectionIsLoggedAndTheFileIsDropped) {
    // Names "pic"; in the cases with their own Textures that declare no "pic", the file is already
    // rejected for the reason each case names.
    const std::string tex = Param("texture = pic");
    std::string deep;
    // 200 "<a>" openings that are never closed; the case expects the XML reader to refuse this
    // depth.
    for (int i = 0; i < 200; ++i) {
        deep += "<a>";
    }
    std::string forty;
    // Forty Fade passes in one Passes element; that case expects rejection with no message other
    // than kFailed.
    for (int i = 0; i < 40; ++i) {
        forty += "<pass module=\"Fade\"/>";
    }
    // An empty message list requires only kFailed, for rejections whose specific messages this
    // test does not pin down.
    const std::vector<BadFile> cases = {
        {"broken XML", "<Generator name=\"T\"><Passes>", {"GENERATORS : xml is incorrect"}},
        {"elements nested without end",
         std::string(100000, '<'),
         {"GENERATORS : xml is incorrect"}},
        {"elements nested too deep", deep, {"GENERATORS : xml is incorrect"}},
        {"no Generator element",
         "<Other name=\"T\"/>",
         {"GENERATORS : no generator main node found"}},
        {"no name",
         "<Generator><Passes><pass module=\"Fade\"/></Passes></Generator>",
         {"GENERATORS : no \"name\" attribute found"}},
        {"picture without name",
         File(Pass("Fade", tex), "<Textures><picture file=\"a\"/></Textures>"),
         {"GENERATORS : no \"name\" attribute found"}},
        {"picture without file",
         File(Pass("Fade", tex), "<Textures><picture name=\"a\"/></Textures>"),
         {"GENERATORS : no \"file\" attribute found"}},
        {"render target without name",
         File(Pass("Fade", tex), "<Textures><render_target size=\"50%,50%\"/></Textures>"),
         {"GENERATORS : no \"name\" attribute found"}},
        {"size of one number",
         File(Pass("Fade", tex), "<Textures><render_target name=\"b\" size=\"50\"/></Textures>"),
         {"GENERATORS : size expression isn't correct"}},
        {"size in words",
         File(Pass("Fade", tex), "<Textures><render_target name=\"b\" size=\"big\"/></Textures>"),
         {"GENERATORS : size expression isn't correct"}},
        {"absurd percentage",
         File(Pass("Fade", tex),
              "<Textures><render_target name=\"b\" size=\"100000%,100%\"/></Textures>"),
         {"GENERATORS : size expression isn't correct"}},
        {"absurd pixels",
         File(Pass("Fade", tex),
              "<Textures><render_target name=\"b\" size=\"64,900000\"/></Textures>"),
         {"GENERATORS : size expression isn't correct"}},
        {"zero pixels",
         File(Pass("Fade", tex), "<Textures><render_target name=\"b\" size=\"0,64\"/></Textures>"),
         {"GENERATORS : size expression isn't correct"}},
        {"private neither true nor false",
         File(Pass("Fade", tex),
              "<Textures><render_target name=\"b\" private=\"yes\"/></Textures>"),
         {"GENERATORS : private expression isn't correct"}},
        {"camera without module",
         File(Pass("Fade", tex), kPicture, "<Cameras><camera name=\"c\"/></Cameras>"),
         {}},
        {"camera without name",
         File(Pass("Fade", tex), kPicture, "<Cameras><camera module=\"ZoomingCamera\"/></Cameras>"),
         {}},
        {"unknown camera module",
         File(Pass("Fade", tex), kPicture,
              "<Cameras><camera module=\"Dolly\" name=\"c\"/></Cameras>"),
         {}},
        {"camera value that does not parse",
         File(Pass("Fade", tex), kPicture,
              "<Cameras><camera module=\"RotatingCamera\" name=\"c\">" + Param("speed = fast") +
                  "</camera></Cameras>"),
         {}},
        {"no Passes", "<Generator name=\"T\"/>", {}},
        {"empty Passes", "<Generator name=\"T\"><Passes/></Generator>", {}},
        {"pass without module",
         File("<Passes><pass/></Passes>"),
         {"GENERATORS : no module attribute found"}},
        {"unknown module",
         File(Pass("Plasma", "")),
         {"GENERATORS : the module Plasma doesn't exist"}},
        {"module name in another case",
         File(Pass("fade", "")),
         {"GENERATORS : the module fade doesn't exist"}},
        {"target that is not declared",
         File(Pass("Fade", tex, "target=\"buffer\""), kPicture),
         {"GENERATORS : bad target"}},
        {"parameter unknown to Fade", File(Pass("Fade", tex + Param("speed = 2")), kPicture), {}},
        {"Fade mode outside its words",
         File(Pass("Fade", tex + Param("mode = screen")), kPicture),
         {}},
        {"Deformation preset outside its words",
         File(Pass("Deformation", tex + Param("preset = Twist")), kPicture),
         {}},
        {"Deformation grid of absurd size",
         File(Pass("Deformation", tex + Param("resolution = 100000,2")), kPicture),
         {}},
        {"Volume without camera texture",
         File(Pass("Volume", Param("texture = nothing")), kPicture),
         {}},
        {"Volume camera that names nothing",
         File(Pass("Volume", tex + Param("camera = nowhere")), kPicture, kCamera),
         {}},
        {"DistortedShape camera that names nothing",
         File(Pass("DistortedShape", tex + Param("camera = other")), kPicture, kCamera),
         {}},
        {"Volume face outside its words",
         File(Pass("Volume", tex + Param("face_visibility = inside")), kPicture),
         {}},
        {"ParticleAudio texture that names nothing",
         File(Pass("ParticleAudio", Param("texture = nothing")), kPicture),
         {}},
        {"ParticleAudio source outside its words",
         File(Pass("ParticleAudio", tex + Param("source = microphone")), kPicture),
         {}},
        {"ParticleAudio with an absurd number of particles",
         File(Pass("ParticleAudio", tex + Param("resolution = 100000000")), kPicture),
         {}},
        {"ShapeAudio with a single point",
         File(Pass("ShapeAudio", tex + Param("resolution = 1")), kPicture),
         {}},
        {"Spectrum3D of too many cubes",
         File(Pass("Spectrum3D", tex + Param("camera = cam") + Param("resolution = 1000,1000")),
              kPicture, kCamera),
         {}},
        {"AnimatedPlane frequency that does not parse",
         File(Pass("AnimatedPlane", tex + Param("animation_frequency = often")), kPicture),
         {}},
        {"Effect parameter unknown to it",
         File(Pass("Effect", tex + Param("strength = 1")), kPicture),
         {}},
        {"parameter without exp", File(Pass("Fade", "<parameter action=\"x\"/>"), kPicture), {}},
        {"parameter without =", File(Pass("Fade", Param("texture pic")), kPicture), {}},
        {"more passes than a generator holds", File("<Passes>" + forty + "</Passes>"), {}},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so messages left by an earlier case cannot satisfy this case's
        // order check.
        trace_.Clear();
        EXPECT_EQ(Load(c.text), nullptr);
        std::vector<std::string> expected = c.messages;
        // Appending kFailed makes InOrder check that the specific messages come before the final
        // failure.
        expected.push_back(kFailed);
        EXPECT_TRUE(InOrder(trace_.user, expected));
        // InOrder alone allows messages after kFailed; this requires it to be the very last user
        // message.
        EXPECT_EQ(trace_.user.back(), kFailed);
    }
}

TEST_F(GeneratorFile, AcceptedFilesBecomeTheirPassesTargetsAndCameras) {
    // Also shows what loading tolerates: action attributes, spaces around " speed = 2.5 ", the
    // unknown "sparkle" on ParticleAudio, and a clean value "maybe".
    const std::string text =
        "<Generator name=\"Tunnel\">"
        "<Textures><picture name=\"flare\" file=\"images/flare.png\"/>"
        "<render_target name=\"half\" size=\"50%,50%\" private=\"false\"/>"
        "<render_target name=\"shared\" size=\"100%,100%\"/>"
        "<render_target name=\"mine\" size=\"100%,100%\" private=\"true\"/>"
        "<render_target name=\"fixed\" size=\"256,128\"/></Textures>"
        "<Cameras><camera module=\"BeatAnimatedCamera\" name=\"cam\" action=\"ignored\">"
        "<parameter exp=\" speed = 2.5 \"/></camera></Cameras>"
        "<Passes><pass module=\"Fade\" target=\"shared\" clean=\"true\">"
        "<parameter exp=\"texture=flare\" action=\"whatever\"/></pass>"
        "<pass module=\"ParticleAudio\" clean=\"0.5,0,0\"><parameter exp=\"texture = shared\"/>"
        "<parameter exp=\"sparkle = 3\"/></pass>"
        "<pass module=\"Volume\" clean=\"maybe\"><parameter exp=\"texture=half\"/>"
        "<parameter exp=\"camera=cam\"/></pass>"
        "</Passes></Generator>";
    // The file name is Tunnel.xml, but the path checked below is built from the name attribute.
    std::unique_ptr<Generator> g = Load(text, "Tunnel.xml");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetName(), "Tunnel");
    EXPECT_STREQ(g->GetPath().GetText(), "#generator:Tunnel");
    EXPECT_EQ(g->GetType(), kVisualLive);

    ASSERT_EQ(g->GetPictures().GetCount(), 1);
    // The picture's file path gets the "gen:" alias prefix.
    EXPECT_EQ(g->GetPictures().GetAt(0)->GetPath(), "gen:images/flare.png");

    struct TargetRow {
        const char* name;
        bool relative, isPrivate;
        int w, h;
    };
    // The main render target comes first without being declared, then the declared targets in file
    // order; "shared", which gives no private attribute, is the only one expected not to be
    // private, and "fixed" (256,128) is the only one in pixels rather than percentages.
    const TargetRow rows[] = {{"mainRenderTarget", true, true, 100, 100},
                              {"half", true, true, 50, 50}, // private whatever it says
                              {"shared", true, false, 100, 100},
                              {"mine", true, true, 100, 100},
                              {"fixed", false, true, 256, 128}};
    // Five is the implicit main target plus the four declared.
    ASSERT_EQ(g->GetRenderTargets().GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        GeneratorRenderTarget* t = g->GetRenderTargets().GetAt(i);
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(t->GetName(), rows[i].name);
        EXPECT_EQ(t->IsRelative(), rows[i].relative);
        EXPECT_EQ(t->IsPrivate(), rows[i].isPrivate);
        EXPECT_EQ(t->GetWidth(), rows[i].w);
        EXPECT_EQ(t->GetHeight(), rows[i].h);
    }
    // The main render target is the list's first entry, not a copy.
    EXPECT_EQ(g->GetMainRenderTarget(), g->GetRenderTargets().GetAt(0));

    ASSERT_EQ(g->GetCameras().GetCount(), 1);
    EXPECT_EQ(g->GetCameras().GetAt(0)->GetName(), "cam");

    ASSERT_EQ(g->GetPasses().GetCount(), 3);
    // target="shared" sends the pass to that target, and clean="true" gives a clean colour of
    // opaque black.
    GeneratorPass* fade = g->GetPasses().GetAt(0);
    EXPECT_EQ(fade->GetTarget()->GetName(), "shared");
    EXPECT_TRUE(fade->GetClean());
    // Black is checked as red plus green plus blue summing to zero, with alpha 1.
    GPU::Color black = fade->GetCleanColor().GetValue();
    EXPECT_EQ(black.red + black.green + black.blue, 0.0f);
    EXPECT_EQ(black.alpha, 1.0f);
    // No target attribute sends the pass to the main target, and a clean value that reads as a
    // colour turns cleaning on with that colour (red 0.5).
    GeneratorPass* particles = g->GetPasses().GetAt(1);
    EXPECT_EQ(particles->GetTarget(), g->GetMainRenderTarget()) << "the default target";
    EXPECT_TRUE(particles->GetClean());
    EXPECT_EQ(particles->GetCleanColor().GetValue().red, 0.5f);
    // The Volume pass's clean="maybe" is neither true nor a colour, and cleaning stays off.
    EXPECT_FALSE(g->GetPasses().GetAt(2)->GetClean()) << "a clean value that is no colour";
}

TEST_F(GeneratorFile, TheScanKeepsTheFirstOfTwoNamesAndSkipsBrokenFiles) {
    // The pass reads the main render target, so these files need no picture; two copies in
    // c_second make it distinguishable by its pass count.
    const std::string pass = Pass("Fade", Param("texture = mainRenderTarget"));
    // The a_ and c_ prefixes set the folder order in which "Same" is met first and second.
    Write("a_first.xml", "<Generator name=\"Same\">" + pass + "</Generator>");
    Write("b_broken.xml", "<Generator name=\"Broken\"><Passes>");
    Write("c_second.xml", "<Generator name=\"Same\">" + pass + pass + "</Generator>");
    Write("d_other.xml", "<Generator name=\"Tunnel\">" + pass + "</Generator>");
    // Valid generator text in a .txt file, expected not to be loaded.
    Write("notes.txt", "<Generator name=\"NotXml\">" + pass + "</Generator>");

    // The scan is expected to keep only "Same" from a_first.xml and "Tunnel"; the broken file, the
    // second "Same" and the .txt file are dropped.
    GeneratorLibrary* library = InitializeGeneratorLibrary();
    ASSERT_EQ(library->GetCount(), 2);
    Generator* same = library->FindByName("Same");
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetPasses().GetCount(), 1) << "the first in folder order";
    EXPECT_NE(library->FindByName("Tunnel"), nullptr);
    EXPECT_EQ(library->FindByName("Broken"), nullptr);
    EXPECT_EQ(library->FindByName("NotXml"), nullptr);
    // Lookup by name is case sensitive.
    EXPECT_EQ(library->FindByName("tunnel"), nullptr);
    // The dropped duplicate is reported in the debug trace, not to the user.
    EXPECT_TRUE(InOrder(trace_.debug, {"Error: two generators have the same name."}));

    // Cells reach generators through the visual library.
    VisualLibrary* visuals = VisualLibrary::Instance();
    // A "#generator:NAME" path resolves through the generator library to the same object
    // FindByName returns.
    EXPECT_EQ(visuals->GetVisual(Path("#generator:Tunnel")), library->FindByName("Tunnel"));
    EXPECT_EQ(visuals->GetVisual(Path("#generator:Nothing")), nullptr);
    // The visual library's own count stays zero while it resolves generator paths.
    EXPECT_EQ(visuals->GetCount(), 0) << "generators are not kept by the visual library";
    ShutdownGeneratorLibrary();
    // Once the library is shut down, the same path resolves to nothing.
    EXPECT_EQ(visuals->GetVisual(Path("#generator:Tunnel")), nullptr);
}

// The user's own generators (the data folder's "generators") load after the
// shipped ones, with their pictures looked up beside them; a name the
// shipped library already has stays the shipped one.
TEST_F(GeneratorFile, TheUsersGeneratorsLoadWithTheirPicturesBesideThem) {
    const std::string pass = Pass("Fade", Param("texture = mainRenderTarget"));
    // These shipped files go into the fixture's folder; the user's versions go under the temporary
    // "userdata" folder below.
    Write("tunnel.xml", "<Generator name=\"Tunnel\">" + pass + "</Generator>");
    Write("shipped_picture.xml", "<Generator name=\"Shipped\"><Textures><picture name=\"p\" "
                                 "file=\"flare.png\"/></Textures>" +
                                     pass + "</Generator>");
    TempDir user;
    // The alias is saved here and restored at the end of the test.
    const std::string previous = Path::resolveAlias("userdata");
    // User generators are read from the "generators" folder under this alias.
    Path::SetAlias("userdata", user.path().c_str());
    user.Write("generators/mine.xml", "<Generator name=\"Mine\"><Textures><picture name=\"p\" "
                                      "file=\"flare.png\"/></Textures>" +
                                          pass + "</Generator>");
    // Two passes mark the user's Tunnel, so the pass count shows which of the two Tunnels was
    // kept.
    user.Write("generators/tunnel.xml",
               "<Generator name=\"Tunnel\">" + pass + pass + "</Generator>");

    GeneratorLibrary* library = InitializeGeneratorLibrary();
    // Three: Tunnel and Shipped from the shipped folder plus Mine; the user's Tunnel is dropped
    // because the name is taken.
    EXPECT_EQ(library->GetCount(), 3);
    Generator* mine = library->FindByName("Mine");
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->GetPictures().GetCount(), 1);
    // The user picture resolves to a file beside the user's generator file, not under "gen:".
    EXPECT_EQ(std::string(Path(mine->GetPictures().GetAt(0)->GetPath().c_str()).GetPath()),
              user / "generators/flare.png");
    Generator* shipped = library->FindByName("Shipped");
    ASSERT_NE(shipped, nullptr);
    // Shipped pictures keep the "gen:" prefix even while user generators are loaded.
    EXPECT_EQ(shipped->GetPictures().GetAt(0)->GetPath(), "gen:flare.png");
    ASSERT_NE(library->FindByName("Tunnel"), nullptr);
    EXPECT_EQ(library->FindByName("Tunnel")->GetPasses().GetCount(), 1) << "the shipped one";
    ShutdownGeneratorLibrary();
    Path::SetAlias("userdata", previous.c_str());
}

TEST_F(GeneratorFile, HugeFilesAreNotRead) {
    std::string text = File(Pass("Fade", Param("texture = mainRenderTarget")));
    // Padding of kMaxFileBytes spaces puts the file over the limit by the length of an otherwise
    // valid generator, so only its size can cause the refusal.
    text += std::string(Generator::kMaxFileBytes, ' ');
    EXPECT_EQ(Load(text), nullptr);
    EXPECT_EQ(trace_.user.back(), kFailed);
}

} // namespace
