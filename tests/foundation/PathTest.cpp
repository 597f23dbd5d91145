/*
 * Exercises Path: alias expansion, relative paths, file-type detection and folder listing, plus
 * the lookup that prefers entries of a zip archive registered with the installed resources service
 * over loose files on disk. The ResourcePaths fixture swaps the global 'res' alias and the
 * installed VelResourcesService for each test and puts both back in TearDown, so later tests see
 * the earlier state. Passing true as the second argument of Path's constructor asks for the
 * archive check, which is what makes IsResource true and GetPath return the archive entry name
 * instead of a disk path.
 */
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "foundation/LittleTools.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "tests/support/TempDir.h"

namespace {

// Writes a zip archive with the given entries (a name ending in '/' is a
// folder); Windows-style names keep their backslashes.
void writeZip(const std::string& file,
              const std::vector<std::pair<std::string, std::string>>& entries) {
    // The zip stream writes through the file stream, so it is declared after it and closed while
    // the file stream is still open.
    wxFFileOutputStream out(file);
    wxZipOutputStream zip(out);
    for (const auto& [name, content] : entries) {
        // An empty name is written as a file entry.
        if (!name.empty() && name.back() == '/') {
            zip.PutNextDirEntry(name);
        } else {
            zip.PutNextEntry(name);
            zip.Write(content.data(), content.size());
        }
    }
    // Close finishes the archive with its central directory; without it the file could not be read
    // back as a zip.
    zip.Close();
}

// Points res at a scratch resource folder with an archive; restores the
// aliases and the installed service afterwards.
class ResourcePaths : public ::testing::Test {
protected:
    void SetUp() override {
        // Both are saved before anything changes so TearDown can restore them.
        oldRes_ = Path::resolveAlias("res");
        oldService_ = VelResourcesService::instance_;
        // service_ owns the service while Install only points the global at it; TearDown
        // reinstalls the old one before the fixture's members, and so service_, are destroyed.
        service_.reset(VelResourcesService::CreateWx());
        VelResourcesService::Install(service_.get());
        // The alias must point at the scratch folder before the archive is added, since
        // AddZipResourceFile is handed a 'res:' path.
        Path::SetAlias("res", (dir_.path() + "/Contents/Resources").c_str());
        // loose_only.psh exists only on disk, while blender_add.psh exists both on disk and in the
        // archive with different text, so a read shows which source won.
        dir_.Write("Contents/Resources/Shaders/CG/loose_only.psh", "loose");
        dir_.Write("Contents/Resources/Shaders/CG/blender_add.psh", "loose copy");
        writeZip(dir_ / "Contents/Resources/resources.dat",
                 {{"Shaders/", ""},
                  {"Shaders/CG/", ""},
                  {"Shaders/CG/blender_add.psh", "archived"},
                  {"bitmaps/", ""},
                  {"bitmaps/skin/", ""},
                  {"bitmaps\\skin\\celledit.png", "png bytes"},
                  {"bitmaps\\skin\\knob.png", "knob"},
                  {"bitmaps\\skin\\notes.txt", "txt"}});
        // An ASSERT in SetUp stops the test at once if the archive is refused.
        ASSERT_TRUE(service_->AddZipResourceFile(Path("res:resources.dat")));
    }
    void TearDown() override {
        Path::SetAlias("res", oldRes_.c_str());
        VelResourcesService::Install(oldService_);
    }

    TempDir dir_;
    std::string oldRes_;
    VelResourcesService* oldService_ = nullptr;
    std::unique_ptr<VelResourcesService> service_;
};

TEST_F(ResourcePaths, ArchivedEntryWinsOverLooseFile) {
    // 'shaders:' expands to Shaders/CG under the res folder; with the archive check the path
    // becomes the entry name relative to the archive root.
    Path archived("shaders:blender_add.psh", true);
    EXPECT_TRUE(archived.IsResource());
    EXPECT_STREQ(archived.GetPath(), "Shaders/CG/blender_add.psh");
    EXPECT_TRUE(archived.IsFile());
    EXPECT_EQ(LittleTools::Instance()->ReadTextFile(archived), "archived");

    Path loose("shaders:loose_only.psh", true);
    // A name the archive lacks falls back to the full disk path and is not a resource.
    EXPECT_FALSE(loose.IsResource());
    EXPECT_EQ(std::string(loose.GetPath()),
              dir_.path() + "/Contents/Resources/Shaders/CG/loose_only.psh");
    EXPECT_EQ(LittleTools::Instance()->ReadTextFile(loose), "loose");

    // Without the resource check the same name is the loose file.
    EXPECT_EQ(LittleTools::Instance()->ReadTextFile(Path("shaders:blender_add.psh")), "loose copy");
}

TEST_F(ResourcePaths, ArchiveFoldersAndListings) {
    Path folder("res:bitmaps/skin/", true);
    EXPECT_TRUE(folder.IsResource());
    EXPECT_TRUE(folder.IsDirectory());
    // The listing matches archive entry names against the pattern, so notes.txt is left out and
    // celledit.png and knob.png remain, celledit first.
    Dir dir(folder);
    // Entries written with backslashes are found with slashes.
    ASSERT_EQ(dir.GetContent("*.png"), 2);
    EXPECT_STREQ(dir.GetFirst()->GetPath(), "bitmaps/skin/celledit.png");
    EXPECT_TRUE(dir.GetFirst()->IsFile());

    Path file("res:bitmaps/skin/", true);
    // On success the text becomes folder plus name; a name missing from the archive returns false
    // and the path then no longer counts as a resource, while an absolute name returns false and
    // leaves the text as it was.
    EXPECT_TRUE(file.DirectoryToFile("knob.png"));
    EXPECT_STREQ(file.GetText(), "res:bitmaps/skin/knob.png");
    Path missing("res:bitmaps/skin/", true);
    EXPECT_FALSE(missing.DirectoryToFile("nothing.png"));
    EXPECT_FALSE(missing.IsResource());
    Path absolute("res:bitmaps/skin/", true);
    EXPECT_FALSE(absolute.DirectoryToFile("/etc/passwd"));
    EXPECT_STREQ(absolute.GetText(), "res:bitmaps/skin/");
}

TEST_F(ResourcePaths, BrokenArchivesAreRefusedAndLeaveTheServiceUsable) {
    // A file that is not a valid archive and a file that does not exist must both be refused.
    dir_.Write("Contents/Resources/broken.dat", "PK\x03\x04 this is not a zip archive at all");
    EXPECT_FALSE(service_->AddZipResourceFile(Path("res:broken.dat")));
    EXPECT_FALSE(service_->AddZipResourceFile(Path("res:missing.dat")));
    // The archive added in SetUp still answers after the two failed additions.
    EXPECT_TRUE(Path("shaders:blender_add.psh", true).IsResource());
    // An entry missing from every archive yields no stream.
    EXPECT_EQ(service_->CreateInputStream(Path("res:nothing", true)), nullptr);
}

TEST(PathAliases, ResolutionTable) {
    // Aliases are global and may name other aliases: tstnested is defined through tstroot.
    Path::SetAlias("tstroot", "/data/root");
    Path::SetAlias("tstnested", "tstroot:inner");
    struct Case {
        const char* text;
        const char* resolved;
    } cases[] = {
        {"/abs/file.mov", "/abs/file.mov"},
        {"nosuch:x", "nosuch:x"},
        {"tstroot:clip.mov", "/data/root/clip.mov"},
        {"tstnested:clip.mov", "/data/root/inner/clip.mov"},
        {"#camera:Built-in", "#camera:Built-in"},
    };
    // Unknown aliases and '#camera:' names pass through unchanged; nested aliases expand fully,
    // e.g. tstnested:clip.mov becomes tstroot:inner/clip.mov and then /data/root/inner/clip.mov.
    for (const Case& c : cases) {
        EXPECT_STREQ(Path(c.text).GetPath(), c.resolved) << c.text;
    }
    // tstnested keeps the text 'tstroot:inner', so redefining tstroot changes what a Path built
    // afterwards expands to.
    Path::SetAlias("tstroot", "/elsewhere");
    EXPECT_STREQ(Path("tstnested:a").GetPath(), "/elsewhere/inner/a");
    EXPECT_STREQ(Path::resolveAlias("tstroot"), "/elsewhere");
    // Alias lookup is case-sensitive and returns null for an unknown name.
    EXPECT_EQ(Path::resolveAlias("TSTROOT"), nullptr);

    // An alias that names itself; the check only asks that building a Path from it returns.
    Path::SetAlias("tstloop", "tstloop:again");
    EXPECT_NE(Path("tstloop:x").GetPath(), nullptr); // terminates
}

TEST(PathRelative, AgainstAProjectFile) {
    // Relative paths are measured from the folder holding the project file, /Users/x/Proj.
    Path project("/Users/x/Proj/p.lmv");
    struct Case {
        const char* clip;
        const char* relative;
    } cases[] = {
        {"/Users/x/Proj/clips/a.mov", "clips/a.mov"}, {"/Users/x/Movies/a.mov", "../Movies/a.mov"},
        {"/Users/x/Pro2/a.mov", "../Pro2/a.mov"},     {"/Users/x/Proj/a.mov", "a.mov"},
        {"/Other/a.mov", "../../../Other/a.mov"},
    };
    // Folders are compared whole: /Users/x/Pro2 shares only /Users/x with Proj despite the common
    // 'Pro', giving one '..'; /Other shares just the root, so three '..' climb out of Proj, x and
    // Users.
    for (const Case& c : cases) {
        EXPECT_STREQ(Path(c.clip).GetRelativePath(project, '/'), c.relative) << c.clip;
    }
}

TEST(PathKinds, CamerasFoldersAndFiles) {
    TempDir dir;
    struct Case {
        const char* name;
        int kind;
    } cases[] = {
        {"clip.MOV", kFileQuickTime}, {"clip.mp4", kFileQuickTime}, {"a.jpg", kFileJPEG},
        {"a.JPEG", kFileJPEG},        {"b.bmp", kFileBMP},          {"c.gif", kFileGIF},
        {"d.png", kFilePNG},          {"e.avi", kFileAVI},          {"f.mpg", kFileMPEG},
        {"g.mpeg", kFileMPEG},        {"h.wmv", kFileWindowsMedia}, {"i.asf", kFileWindowsMedia},
        {"j.swf", kFileFlash},        {"notes.txt", kFileUnknown},  {"noext", kFileUnknown},
    };
    for (const Case& c : cases) {
        // Each file is really written; the extension decides the type in any letter case, and
        // absent.mov below shows that a missing file is unknown even with a known extension.
        std::string file = dir.Write(c.name, "x");
        EXPECT_EQ(Path(file.c_str()).GetFileType(), c.kind) << c.name;
    }
    EXPECT_EQ(Path((dir / "absent.mov").c_str()).GetFileType(), kFileUnknown);
    EXPECT_EQ(Path(dir.path().c_str()).GetFileType(), kFileDirectory);
    // A '#camera:' path is a camera without any file behind it.
    EXPECT_EQ(Path("#camera:/dev/video9").GetFileType(), kFileCamera);
}

TEST(PathKinds, NamesFoldersAndDiskListings) {
    TempDir dir;
    dir.Write("b.png", "1");
    dir.Write("a.png", "2");
    dir.Write(".hidden.png", "3");
    dir.Write("c.txt", "4");
    Path file((dir / "a.png").c_str());
    // GetName gives the last component of the path.
    EXPECT_STREQ(file.GetName(), "a.png");
    // The test takes ownership of the Dir that GetDir returns.
    std::unique_ptr<Dir> parent(file.GetDir());
    EXPECT_STREQ(parent->GetPath().GetPath(), dir.path().c_str());
    // Hidden files are listed too, giving three .png names sorted by name, so '.hidden.png' comes
    // first and 'b.png' last.
    EXPECT_EQ(parent->GetContent("*.png"), 3);
    EXPECT_EQ(std::string(parent->GetFirst()->GetPath()), dir / ".hidden.png");
    EXPECT_EQ(std::string(parent->GetLast()->GetPath()), dir / "b.png");
    EXPECT_TRUE(Path(dir / "a.png") == Path((dir.path() + "/a.png").c_str()));

    // Listing a file or a folder that does not exist gives no entries rather than failing.
    Dir notAFolder(file);
    EXPECT_EQ(notAFolder.GetContent("*"), 0);
    Dir gone(Path((dir / "gone").c_str()));
    EXPECT_EQ(gone.GetContent("*"), 0);
}

TEST(PathKinds, ThreadsListingFoldersAtOnceEachGetTheirOwn) {
    // The engine lists a slideshow's folder while the window lists another.
    TempDir one, two;
    for (int i = 0; i < 20; ++i) {
        one.Write("one" + std::to_string(i) + ".png", "1");
        two.Write("two" + std::to_string(i) + ".png", "2");
    }
    // Each round builds its own Dir; a count other than 20, or a name carrying the other folder's
    // mark, shows the two threads' listings mixing.
    auto list = [](const std::string& folder, const std::string& mark, int& wrong) {
        for (int round = 0; round < 200; ++round) {
            Dir d(Path(folder.c_str()));
            if (d.GetContent("*.png") != 20) {
                ++wrong;
            }
            for (int i = 0; i < d.GetCount(); ++i) {
                if (std::string(d.GetAt(i)->GetName()).rfind(mark, 0) != 0) {
                    ++wrong;
                }
            }
        }
    };
    int wrongOne = 0, wrongTwo = 0;
    // std::ref makes the thread increment wrongTwo itself rather than a copy.
    std::thread other(list, two.path(), "two", std::ref(wrongTwo));
    list(one.path(), "one", wrongOne);
    // The thread is joined before wrongTwo is read.
    other.join();
    EXPECT_EQ(wrongOne, 0);
    EXPECT_EQ(wrongTwo, 0);
}

} // namespace
