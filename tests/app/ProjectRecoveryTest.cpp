// The project's unsaved changes kept in a recovery file: written once a
// minute and only when they changed, gone once nothing is unsaved, found
// again after an unclean end; and a save onto a full or read-only disk that
// keeps the old file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "../support/SmallDisk.h"
#include "../support/TempDir.h"
#include "app/ProjectRecovery.h"
#include "model/Project.h"

namespace {

void SetText(const std::string& text) {
    Project::Instance()->GetBank(0)->GetCell(0).GetParams().text = text;
}

std::string CellText() {
    return Project::Instance()->GetBank(0)->GetCell(0).GetParams().text;
}

ino_t Inode(const std::string& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Exists(const std::string& file) {
    return std::filesystem::exists(file);
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override { Project::Reset(); }
    void TearDown() override { Project::Reset(); }
    TempDir dir_;
};

TEST_F(Recovery, WritesOnceAMinuteOnlyWhatChangedAndGoesWhenNothingIsUnsaved) {
    const std::string file = dir_ / "recovery.lmv";
    const std::string show = dir_ / "show.lmv";
    ProjectRecovery recovery(file);

    // Nothing unsaved: nothing written.
    ASSERT_TRUE(recovery.Tick(0.0, false, show));
    EXPECT_FALSE(Exists(file));

    SetText("first");
    ASSERT_TRUE(recovery.Tick(1.0, true, show));
    EXPECT_FALSE(Exists(file)) << "written before its minute was up";
    ASSERT_TRUE(recovery.Tick(61.0, true, show));
    ASSERT_TRUE(Exists(file));
    const ino_t first = Inode(file);

    // A minute later with no new change: the file is not written again (a
    // write makes a new file and renames it over the old one).
    ASSERT_TRUE(recovery.Tick(122.0, true, show));
    EXPECT_EQ(Inode(file), first);

    SetText("second");
    ASSERT_TRUE(recovery.Tick(150.0, true, show));
    EXPECT_EQ(Inode(file), first) << "written before its minute was up";
    ASSERT_TRUE(recovery.Tick(183.0, true, show));
    EXPECT_NE(Inode(file), first);

    // What it holds is the project as it stands, opened as the show itself.
    std::string from;
    ASSERT_TRUE(recovery.Find(from));
    EXPECT_EQ(from, show);
    SetText("changed since");
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(file.c_str())));
    EXPECT_EQ(CellText(), "second");

    // Saved (no unsaved changes left): the next tick removes it.
    ASSERT_TRUE(recovery.Tick(244.0, false, show));
    EXPECT_FALSE(Exists(file));
}

TEST_F(Recovery, FindsWhatAnUncleanEndLeftAndKeepsADeclinedOneAside) {
    const std::string file = dir_ / "recovery.lmv";
    std::string from = "unchanged";
    EXPECT_FALSE(ProjectRecovery(file).Find(from));

    // An untitled project: nothing to name as its origin.
    SetText("untitled work");
    ASSERT_TRUE(ProjectRecovery(file).Flush(true, ""));
    // The next run finds it.
    ProjectRecovery next(file);
    ASSERT_TRUE(next.Find(from));
    EXPECT_EQ(from, "");
    next.Discard();
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(Exists(file + ".discarded"));
    EXPECT_FALSE(next.Find(from));

    // A broken file is not offered, and is left for the user to look at.
    dir_.Write("recovery.lmv", "<LUMIVO PATH=\"x\"><PROJECT>");
    EXPECT_FALSE(ProjectRecovery(file).Find(from));
    EXPECT_TRUE(Exists(file));
}

// Saving the project, or its recovery, where the disk is full or cannot be
// written: the write fails, says so, and the file already there stays whole.
TEST_F(Recovery, AFullOrReadOnlyDiskKeepsTheOldFilesWhole) {
    SmallDisk disk(64);
    if (!disk.ok()) {
        GTEST_SKIP() << disk.why();
    }
    const std::string show = disk / "show.lmv";
    const std::string file = disk / "recovery.lmv";
    SetText("saved");
    ASSERT_TRUE(PersistencyService::Instance()->Save(Path(show.c_str())));
    ProjectRecovery recovery(file);
    ASSERT_TRUE(recovery.Flush(true, show));
    const std::string savedShow = TempDir::Read(show);
    const std::string savedRecovery = TempDir::Read(file);

    // Enough text that neither document fits in what is left.
    SetText(std::string(8 * 1024, 'y'));
    disk.Fill();
    EXPECT_FALSE(PersistencyService::Instance()->Save(Path(show.c_str())));
    EXPECT_FALSE(recovery.Flush(true, show));
    EXPECT_EQ(TempDir::Read(show), savedShow);
    EXPECT_EQ(TempDir::Read(file), savedRecovery);

    ASSERT_TRUE(disk.MakeReadOnly());
    SetText("small");
    EXPECT_FALSE(PersistencyService::Instance()->Save(Path(show.c_str())));
    EXPECT_FALSE(recovery.Flush(true, show));
    EXPECT_EQ(TempDir::Read(show), savedShow);
    EXPECT_EQ(TempDir::Read(file), savedRecovery);

    // No half-written file left behind by the failed writes.
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(disk / "")) {
        const std::string name = entry.path().filename().string();
        others += name != "show.lmv" && name != "recovery.lmv" && name != "filler";
    }
    EXPECT_EQ(others, 0);
}

} // namespace
