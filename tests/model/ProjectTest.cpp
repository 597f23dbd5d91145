/*
 * Tests the project model and its files: a new project's banks, cells and decks, mode names,
 * saving and loading whole projects and single banks, reading hand-edited documents, finding media
 * after a move, storing paths relative to the "bin" alias, and refusing damaged files without
 * touching the model. Most tests use ModelTest, which starts each test from a fresh project and
 * visual library with a fake visual handler installed. CellState and projectState() turn every
 * cell of every bank into one comparable list, so a round trip compares the list before saving
 * with the list after loading.
 */
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tinyxml.h>
#include <vector>

#include "model/BankDocument.h"
#include "model/Project.h"
#include "model/VisualLibrary.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// What a cell holds, comparable across a save and a load.
struct CellState {
    std::string visual; // resolved path, empty for none
    CellParams params;
    bool operator==(const CellState& o) const { return visual == o.visual && params == o.params; }
};

// Lets gtest print a CellState in failure messages. The text is quoted so empty or blank text
// still shows.
std::ostream& operator<<(std::ostream& out, const CellState& s) {
    const CellParams& p = s.params;
    return out << "{" << s.visual << " | " << p.playMode << " " << p.blendingMode << " "
               << p.maskingMode << " " << p.maskCenter << " " << p.maskWidth << " " << p.fxParam1
               << " " << p.fxParam2 << " \"" << p.text << "\"}";
}

// A cell without a visual gives an empty path, which matches a default CellState.
CellState state(Lumivo::Cell& cell) {
    CellState s;
    if (cell.GetVisual()) {
        s.visual = cell.GetVisual()->GetPath().GetPath();
    }
    s.params = cell.GetParams();
    return s;
}

// Lists cells bank by bank in index order, so entry b*9+c is cell c of bank b. For example, index
// 18 is bank 2, cell 0.
std::vector<CellState> projectState() {
    std::vector<CellState> all;
    Project* project = Project::Instance();
    for (int b = 0; b < project->GetBankCount(); ++b) {
        for (int c = 0; c < Bank::kCellCount; ++c) {
            all.push_back(state(project->GetBank(b)->GetCell(c)));
        }
    }
    return all;
}

// Values away from the defaults, each exactly representable in binary, so text written with six
// decimals reads back equal.
CellParams unusual(const char* text) {
    CellParams p;
    p.playMode = kPlayPingPong;
    p.blendingMode = kBlendMinimum;
    p.maskingMode = kMaskChrominance;
    p.maskCenter = 0.25f;
    p.maskWidth = 0.75f;
    p.fxParam1 = 0.125f;
    p.fxParam2 = 1.0f;
    p.text = text;
    return p;
}

// Starts again as the application does before loading: no project, no
// loaded visuals.
void freshModel() {
    // Resets both singletons so a load cannot reuse visuals or cell contents from before the save.
    // It then creates the new project up front, as ModelTest::SetUp does.
    Project::Reset();
    T_Singleton<VisualLibrary>::Reset();
    Project::Instance();
}

} // namespace

TEST_F(ModelTest, NewProjectHasSixteenDefaultBanksOnTheDecks) {
    Project* project = Project::Instance();
    EXPECT_EQ(project->GetBankCount(), 16);
    EXPECT_EQ(project->GetCount(), 16);
    for (int b = 0; b < 16; ++b) {
        ASSERT_EQ(bank(b).GetIndex(), b);
    }
    EXPECT_EQ(project->GetDeck(0).GetBank(), &bank(0));
    EXPECT_EQ(project->GetDeck(1).GetBank(), &bank(1));
    // Deck 7 is expected to show bank 1, as deck 1 does, and not bank 7.
    EXPECT_EQ(project->GetDeck(7).GetBank(), &bank(1));
    CellParams defaults;
    EXPECT_EQ(defaults.playMode, kPlayLoop);
    EXPECT_EQ(defaults.blendingMode, kBlendCopy);
    EXPECT_EQ(defaults.maskingMode, kMaskNone);
    EXPECT_FLOAT_EQ(defaults.maskCenter, 0.5f);
    EXPECT_FLOAT_EQ(defaults.maskWidth, 0.1f);
    EXPECT_FLOAT_EQ(defaults.fxParam1, 0.5f);
    EXPECT_FLOAT_EQ(defaults.fxParam2, 0.5f);
    EXPECT_EQ(defaults.text, "Lumivo");
    for (const CellState& s : projectState()) {
        EXPECT_EQ(s, (CellState{"", defaults}));
    }
    // Cell indexes wrap modulo 9: 10 gives cell 1 and -1 gives cell 8, so any index stays inside
    // the bank.
    EXPECT_EQ(&bank(3).GetCell(10), &bank(3).GetCell(1));
    EXPECT_EQ(&bank(3).GetCell(-1), &bank(3).GetCell(8));
}

TEST_F(ModelTest, ModeNamesAndOutOfRangeValues) {
    struct Case {
        const char* (*name)(int);
        int mode;
        const char* expected;
    } cases[] = {
        {CellParams::GetPlayModeString, 0, "One Shot"},
        {CellParams::GetPlayModeString, 2, "Ping Pong"},
        {CellParams::GetPlayModeString, 3, "???"},
        {CellParams::GetBlendingModeString, 2, "Substraction"},
        {CellParams::GetBlendingModeString, 5, "Minimum"},
        {CellParams::GetBlendingModeString, -1, "???"},
        {CellParams::GetMaskingModeString, 2, "Chrominance"},
        {CellParams::GetMaskingModeString, 3, "???"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name(c.mode), c.expected) << c.mode;
    }
}

TEST_F(ModelTest, ProjectRoundTripKeepsEveryField) {
    TempDir dir;
    std::string a = dir.Write("media/a.png", "a");
    // The file name has a space, an ampersand and an apostrophe, which must survive escaping in
    // PATH.
    std::string b = dir.Write("media/b b&'.mov", "b");
    bank(0).GetCell(0).SetVisual(*visual(a));
    // The text mixes characters XML must escape, both kinds of quotes, a tab and a newline. Equal
    // CellStates after loading show each one survives.
    bank(0).GetCell(0).SetParams(unusual("Ça & <b> \"quoted\" 'x'\tline\nnext"));
    bank(0).GetCell(5).SetVisual(*visual(a));
    // A camera name is not a file, yet the fake handler still gives it a live visual.
    bank(7).GetCell(4).SetVisual(*visual("#camera:Cam 1"));
    bank(7).GetCell(4).GetParams().text = "";
    bank(15).GetCell(8).SetVisual(*visual(b));
    // Entity-like text and a byte that is not UTF-8, as hand-edited files have.
    CellParams odd = unusual("&#x41; &amp; \xE9t\xC3");
    odd.playMode = 7; // out of range values are kept as they are
    odd.maskWidth = 3.5f;
    odd.fxParam1 = 0.0f;
    bank(15).GetCell(8).SetParams(odd);
    // 0.333333 has exactly six decimals, so its written text reads back to the same float.
    bank(9).GetCell(2).GetParams().maskCenter = 0.333333f;
    std::vector<CellState> before = projectState();

    std::string file = dir / "show.lmv";
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(file)));
    freshModel();
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(file)));

    // Compares every cell, so cells left at their defaults must also come back unchanged.
    EXPECT_EQ(projectState(), before);
    // One visual per file, shared by the cells that use it.
    EXPECT_EQ(bank(0).GetCell(0).GetVisual(), bank(0).GetCell(5).GetVisual());

    std::string text = TempDir::Read(file);
    // The root element records the path the project was saved to.
    EXPECT_NE(text.find("<LUMIVO PATH=\"" + file + "\">"), std::string::npos) << text;
    // Fixes the attribute order and six-decimal numbers, with TEXT last.
    EXPECT_NE(text.find("<Params PLAYMODE=\"2\" BLENDINGMODE=\"5\" MASKINGMODE=\"2\" "
                        "MASKCENTER=\"0.250000\" MASKWIDTH=\"0.750000\" FXPARAM1=\"0.125000\" "
                        "FXPARAM2=\"1.000000\" TEXT="),
              std::string::npos)
        << text;
    TiXmlDocument doc;
    ASSERT_TRUE(doc.Parse(text.c_str()));
    TiXmlElement* project = doc.FirstChildElement("LUMIVO")->FirstChildElement("PROJECT");
    int banks = 0, cells = 0, sources = 0;
    // Counting every child element checks that PROJECT holds only BANK elements and each BANK
    // holds only CELL elements.
    for (TiXmlElement* e = project->FirstChildElement(); e; e = e->NextSiblingElement(), ++banks) {
        ASSERT_STREQ(e->Value(), "BANK");
        for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement(), ++cells) {
            ASSERT_STREQ(c->Value(), "CELL");
            // "Source" only for a cell with a visual; "Params" always, last.
            sources += c->FirstChildElement("Source") != nullptr;
            ASSERT_STREQ(c->LastChild()->Value(), "Params");
        }
    }
    EXPECT_EQ(banks, 16);
    EXPECT_EQ(cells, 16 * 9);
    // Bank 0 cells 0 and 5, bank 7 cell 4 and bank 15 cell 8.
    EXPECT_EQ(sources, 4);
}

TEST_F(ModelTest, BankRoundTripKeepsEveryFieldAndReplacesTheWholeBank) {
    TempDir dir;
    std::string a = dir.Write("a.png", "a");
    bank(3).GetCell(1).SetVisual(*visual(a));
    bank(3).GetCell(1).SetParams(unusual("bank text"));
    bank(3).GetCell(8).GetParams().fxParam2 = 0.875f;
    std::string file = dir / "set.lmvb";
    ASSERT_TRUE(ExportBank(Path(file), bank(3)));

    std::string text = TempDir::Read(file);
    // Like the project root, the bank root records the file's path.
    EXPECT_NE(text.find("<LUMIVO_Bank PATH=\"" + file + "\">"), std::string::npos) << text;

    // The target bank holds things the exported one does not have: an
    // imported bank must not keep them.
    std::string other = dir.Write("other.png", "o");
    bank(5).GetCell(0).SetVisual(*visual(other));
    bank(5).GetCell(1).SetVisual(*visual(other));
    // Bank 5's own visuals must go: the exported cell 0 has no visual, and cell 1 has a different
    // one.
    ASSERT_TRUE(ImportBank(Path(file), bank(5)));
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(state(bank(5).GetCell(c)), state(bank(3).GetCell(c))) << c;
    }
    // Import copies the cells' contents but not the bank's index.
    EXPECT_EQ(bank(5).GetIndex(), 5);
}

TEST_F(ModelTest, HandWrittenProjectWithMissingExtraAndReorderedElements) {
    TempDir dir;
    std::string a = dir.Write("a.png", "a");
    // Includes a comment, unknown attributes and elements at each level, Params before Source, an
    // empty CELL and an empty BANK, a missing media file, an unknown effect, and Source elements
    // without a usable PATH.
    std::string doc = R"(<?xml version="1.0"?>
<!-- written by hand -->
<LUMIVO PATH="/nowhere/old.lmv" VERSION="9">
  <NOTES>a note</NOTES>
  <PROJECT>
    <SOMETHING/>
    <BANK>
      <CELL>
        <Params TEXT="first" FXPARAM2="0.9" COLOR="red" PLAYMODE="0"/>
        <Unknown PATH="/x"/>
        <Source PATH=")" +
                      a + R"("/>
      </CELL>
      <EXTRA/>
      <CELL/>
      <CELL><Params MASKWIDTH=" 0.3 " MASKCENTER="wide"/></CELL>
    </BANK>
    <BANK></BANK>
    <BANK>
      <CELL><Source PATH="/nowhere/missing.png"/><Effect NAME="No Such Effect"/><Params TEXT="kept"/></CELL>
      <CELL><Source/><Source PATH=""/></CELL>
    </BANK>
  </PROJECT>
</LUMIVO>
)";
    std::string file = dir.Write("hand.lmv", doc);
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(file)));

    // Only BANK and CELL elements count by position, so SOMETHING and EXTRA shift nothing. The
    // empty second BANK leaves bank 1 at its defaults, and everything not listed below stays
    // default.
    std::vector<CellState> expected(16 * 9);
    expected[0].visual = a;
    expected[0].params.text = "first";
    expected[0].params.fxParam2 = 0.9f;
    expected[0].params.playMode = 0;
    expected[2].params.maskWidth = 0.3f; // an unreadable MASKCENTER keeps its value
    // The missing media file and the unknown effect drop only the visual and the effect; the TEXT
    // in that cell is still read.
    expected[2 * 9].params.text = "kept";
    EXPECT_EQ(projectState(), expected);
    EXPECT_EQ(bank(2).GetCell(0).GetEffect(), nullptr);
}

TEST_F(ModelTest, ExtraBanksAndCellsAreIgnored) {
    std::string doc = "<LUMIVO><PROJECT>";
    // 17 banks of 10 cells, one more of each than a project holds.
    for (int b = 0; b < 17; ++b) {
        doc += "<BANK>";
        for (int c = 0; c < 10; ++c) {
            doc += "<CELL><Params TEXT=\"" + std::to_string(b) + "." + std::to_string(c) +
                   "\"/></CELL>";
        }
        doc += "</BANK>";
    }
    doc += "</PROJECT></LUMIVO>";
    ASSERT_TRUE(PersistencyService::Instance()->LoadText(doc, Path("/tmp/x.lmv")));
    EXPECT_EQ(bank(0).GetCell(0).GetParams().text, "0.0");
    // The seventeenth BANK is dropped. Each bank's tenth CELL is ignored rather than wrapping onto
    // cell 0, so cell 0 keeps its "4.0".
    EXPECT_EQ(bank(15).GetCell(8).GetParams().text, "15.8");
    EXPECT_EQ(bank(4).GetCell(9).GetParams().text, "4.0"); // cell 9 is cell 0
}

TEST_F(ModelTest, ProjectMovedWithItsMediaStillFindsThem) {
    TempDir dir;
    std::string a = dir.Write("old/show/media/a.png", "a");
    std::string b = dir.Write("old/shared/b c.png", "b"); // outside the project's folder
    bank(0).GetCell(0).SetVisual(*visual(a));
    bank(9).GetCell(3).SetVisual(*visual(b));
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(dir / "old/show/p.lmv")));

    // Renaming the shared parent keeps both media files at the same place relative to the project
    // file.
    std::filesystem::rename(dir / "old", dir / "new");
    freshModel();
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(dir / "new/show/p.lmv")));

    ASSERT_NE(bank(0).GetCell(0).GetVisual(), nullptr);
    EXPECT_STREQ(bank(0).GetCell(0).GetVisual()->GetPath().GetPath(),
                 (dir / "new/show/media/a.png").c_str());
    ASSERT_NE(bank(9).GetCell(3).GetVisual(), nullptr);
    EXPECT_STREQ(bank(9).GetCell(3).GetVisual()->GetPath().GetPath(),
                 (dir / "new/shared/b c.png").c_str());

    // Media left behind are not found, and the cell stays empty.
    std::filesystem::remove(dir / "new/shared/b c.png");
    freshModel();
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(dir / "new/show/p.lmv")));
    EXPECT_NE(bank(0).GetCell(0).GetVisual(), nullptr);
    EXPECT_EQ(bank(9).GetCell(3).GetVisual(), nullptr);
}

TEST(MovedMedia, StoredPathsFollowTheDocumentRelativeToItsOldPlace) {
    struct Case {
        const char* stored;
        const char* saved;
        const char* file;
        const char* expected;
    } cases[] = {
        {"/a/old/media/x.png", "/a/old/p.lmv", "/b/new/p.lmv", "/b/new/media/x.png"},
        {"/a/shared/x.png", "/a/old/p.lmv", "/b/new/p.lmv", "/b/shared/x.png"},
        {"/a/old/x.png", "/a/old/p.lmv", "/b/p.lmv", "/b/x.png"},
        {"/a/old/media/x.png", "/a/old/p.lmv", "p.lmv", "media/x.png"},
        {"#camera:Cam", "/a/old/p.lmv", "/b/new/p.lmv", ""},
        {"/a/old/x.png", "", "/b/new/p.lmv", ""},
        {"", "/a/old/p.lmv", "/b/new/p.lmv", ""},
    };
    // The stored path is taken relative to the saved file's folder and applied to the read file's
    // folder. For example, /a/shared/x.png saved from /a/old is ../shared/x.png, which from /b/new
    // gives /b/shared/x.png. Camera names, an empty save path or an empty stored path give an
    // empty result.
    for (const Case& c : cases) {
        EXPECT_EQ(Lumivo::Cell::GetMovedPath(c.stored, Path(c.saved), Path(c.file)), c.expected)
            << c.stored << " saved in " << c.saved << " read from " << c.file;
    }
}

namespace {
// Points "bin" at a scratch program folder for one test.
class BinFolder : public ModelTest {
protected:
    // ModelTest::SetUp runs before the alias change and its TearDown after the restore, so the
    // alias change sits inside the model's fresh state.
    void SetUp() override {
        ModelTest::SetUp();
        const char* old = Path::resolveAlias("bin");
        old_ = old ? old : "";
        Path::SetAlias("bin", (dir_ / "app").c_str());
    }
    void TearDown() override {
        Path::SetAlias("bin", old_.c_str());
        ModelTest::TearDown();
    }
    TempDir dir_;
    std::string old_;
};
} // namespace

TEST_F(BinFolder, MediaBesideTheProgramAreStoredRelativeToIt) {
    struct Case {
        std::string path;
        std::string stored;
    } cases[] = {
        {dir_ / "app/Content/clip.mov", "bin:Content/clip.mov"},
        {dir_ / "app/clip.mov", "bin:clip.mov"},
        {"bin:Content/deep/x.png", "bin:Content/deep/x.png"},
        {dir_ / "elsewhere/clip.mov", dir_ / "elsewhere/clip.mov"},
        {dir_ / "application/clip.mov", dir_ / "application/clip.mov"},
        {"#camera:Cam 1", "#camera:Cam 1"},
        {"#generator:Tunnel", "#generator:Tunnel"},
        {"relative/clip.mov", "relative/clip.mov"},
    };
    // Paths under the aliased folder become "bin:" paths. A sibling folder whose name only starts
    // with "app" stays absolute, so the match is by folder, not by text prefix. Non-file names and
    // relative paths are stored as given.
    for (const Case& c : cases) {
        EXPECT_EQ(Lumivo::Cell::GetStoredPath(Path(c.path)), c.stored) << c.path;
    }

    std::string clip = dir_.Write("app/Content/clip.mov", "m");
    std::string far = dir_.Write("elsewhere/clip.mov", "m");
    bank(0).GetCell(0).SetVisual(*visual(clip));
    bank(0).GetCell(1).SetVisual(*visual(far));
    std::string file = dir_ / "p.lmv";
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(file)));
    std::string text = TempDir::Read(file);
    // The clip under app is stored in its "bin:" form, and the other clip by its full path.
    EXPECT_NE(text.find("<Source PATH=\"bin:Content/clip.mov\" />"), std::string::npos) << text;
    EXPECT_NE(text.find("<Source PATH=\"" + far + "\" />"), std::string::npos) << text;

    freshModel();
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(file)));
    ASSERT_NE(bank(0).GetCell(0).GetVisual(), nullptr);
    // Loading turns the "bin:" form back into the full path under the aliased folder.
    EXPECT_STREQ(bank(0).GetCell(0).GetVisual()->GetPath().GetPath(), clip.c_str());
}

namespace {
struct Broken {
    const char* what;
    std::string text;
};

// Damaged variants of one valid document, shared by the project and bank tests. wrongRoot is the
// other file kind's root, so each loader must refuse the other's files.
std::vector<Broken> brokenDocuments(const std::string& valid, const char* wrongRoot) {
    return {
        {"not XML", "this is not XML at all\n\x01\xff"},
        {"empty", ""},
        {"blank", "  \n"},
        {"truncated", valid.substr(0, valid.size() / 2)},
        {"truncated before the last end tag", valid.substr(0, valid.rfind("</"))},
        {"wrong root", wrongRoot},
        // A UTF-8 lead byte last once made the parser read past the end.
        {"ends inside a character", valid.substr(0, valid.rfind("</")) + "</LUMIVO\xD7"},
        {"ends inside a name", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A \xF0"},
    };
}
} // namespace

TEST_F(ModelTest, BrokenProjectFilesLoadNothingAndStayAsTheyWere) {
    TempDir dir;
    bank(2).GetCell(2).GetParams().text = "saved";
    std::string good = dir / "good.lmv";
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(good)));
    std::string valid = TempDir::Read(good);
    bank(2).GetCell(2).GetParams().text = "what the user has";

    for (const Broken& c : brokenDocuments(valid, "<LUMIVO_Bank><BANK/></LUMIVO_Bank>")) {
        std::string file = dir.Write("broken.lmv", c.text);
        // CanLoad refuses every case, and Load returns false with the unsaved text in the model
        // and the file on disk both untouched.
        EXPECT_FALSE(PersistencyService::CanLoad(Path(file))) << c.what;
        EXPECT_FALSE(PersistencyService::Instance()->Load(Path(file))) << c.what;
        EXPECT_EQ(bank(2).GetCell(2).GetParams().text, "what the user has") << c.what;
        EXPECT_EQ(TempDir::Read(file), c.text) << c.what;
    }
    EXPECT_FALSE(PersistencyService::Instance()->Load(Path(dir / "absent.lmv")));
    // The good file shows CanLoad does not simply refuse everything.
    EXPECT_TRUE(PersistencyService::CanLoad(Path(good)));
}

TEST_F(ModelTest, BrokenBankFilesChangeNothing) {
    TempDir dir;
    bank(0).GetCell(4).GetParams().text = "exported";
    std::string good = dir / "good.lmvb";
    ASSERT_TRUE(ExportBank(Path(good), bank(0)));
    std::string valid = TempDir::Read(good);
    bank(6).GetCell(4).GetParams().text = "what the user has";

    std::vector<Broken> cases = brokenDocuments(valid, "<LUMIVO><PROJECT/></LUMIVO>");
    // A bank file whose first child is CELL rather than BANK is refused.
    cases.push_back({"no BANK first", "<LUMIVO_Bank><CELL/><BANK/></LUMIVO_Bank>"});
    for (const Broken& c : cases) {
        std::string file = dir.Write("broken.lmvb", c.text);
        EXPECT_FALSE(ImportBank(Path(file), bank(6))) << c.what;
        EXPECT_EQ(bank(6).GetCell(4).GetParams().text, "what the user has") << c.what;
        EXPECT_EQ(TempDir::Read(file), c.text) << c.what;
    }
}

TEST_F(ModelTest, SavingFailsWhereNothingCanBeWrittenAndReplacesFilesWhole) {
    TempDir dir;
    std::string blocker = dir.Write("file", "not a folder");
    // A path below a regular file cannot be created, so both save and export report failure.
    EXPECT_FALSE(PersistencyService::Instance()->Save(Path(blocker + "/p.lmv")));
    EXPECT_FALSE(ExportBank(Path(blocker + "/b.lmvb"), bank(0)));

    // Replacing a project leaves exactly the new document and no stray file.
    std::string file = dir.Write("p.lmv", "old content");
    bank(1).GetCell(1).GetParams().text = "new";
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(file)));
    EXPECT_NE(TempDir::Read(file).find("TEXT=\"new\""), std::string::npos);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // Only the blocker file and p.lmv remain, so saving left no temporary or backup file behind.
    EXPECT_EQ(entries, 2);
}

TEST_F(ModelTest, ResetGivesAFreshProjectThatALoadFillsIn) {
    TempDir dir;
    bank(4).GetCell(4).GetParams().text = "saved";
    std::string file = dir / "p.lmv";
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(file)));
    bank(4).GetCell(5).GetParams().text = "not saved";

    Project::Reset();
    // Only the new project is registered: the file is read into it once.
    EXPECT_EQ(PersistencyService::Instance()->GetCount(), 1);
    EXPECT_EQ(PersistencyService::Instance()->GetFirst(), Project::Instance());
    // "Lumivo" is the default cell text, so the unsaved change did not survive Reset.
    EXPECT_EQ(bank(4).GetCell(5).GetParams().text, "Lumivo");
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(file)));
    // The load fills in only what the file holds.
    EXPECT_EQ(bank(4).GetCell(4).GetParams().text, "saved");
}
