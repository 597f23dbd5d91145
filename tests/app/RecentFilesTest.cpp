// The recent-files list: its order and limit, and its trip through the
// settings file from one run to the next; the project-loading command
// against good and bad files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/utils.h>

#include "../support/TempDir.h"
#include "app/LongCommand.h"
#include "app/RecentFiles.h"
#include "foundation/SetupData.h"
#include "model/Project.h"

namespace {

// Gathers the list through GetIterator(false), which, as the step table below shows, yields the
// oldest entry first.
std::vector<std::string> Entries() {
    std::vector<std::string> out;
    IteratorPtr<std::string> it(MRUList::Instance()->GetIterator(false));
    for (it->Begin(); !it->IsDone(); it->Next()) {
        out.push_back(*it->CurrentItem());
    }
    return out;
}

// A new run of the program: the list as the settings file gives it.
void Restart() {
    // Reset comes before Restore, so whatever Entries returns afterwards can only have come from
    // the settings file.
    MRUList::Reset();
    MRUList::Instance()->Restore();
}

class RecentFiles : public ::testing::Test {
protected:
    // The list is a singleton shared by every test, so each test starts it empty whatever ran
    // before.
    void SetUp() override { MRUList::Instance()->Empty(); }
};

// Each step is applied and then the whole list is checked; with room for five, adding f to
// b,a,c,d,e drops b, the oldest, and deleting zz, which is not listed, changes nothing.
TEST_F(RecentFiles, KeepsTheNewestFiveOnceEach) {
    struct Step {
        char op; // '+' add, '-' delete
        const char* path;
        std::vector<std::string> after;
    } steps[] = {
        {'+', "a", {"a"}},
        {'+', "b", {"a", "b"}},
        {'+', "a", {"b", "a"}}, // loaded again: once, now the newest
        {'+', "c", {"b", "a", "c"}},
        {'+', "d", {"b", "a", "c", "d"}},
        {'+', "e", {"b", "a", "c", "d", "e"}},
        {'+', "f", {"a", "c", "d", "e", "f"}}, // a sixth drops the oldest
        {'-', "d", {"a", "c", "e", "f"}},
        {'-', "zz", {"a", "c", "e", "f"}},
    };
    for (const Step& s : steps) {
        if (s.op == '+') {
            MRUList::Instance()->Add(s.path);
        } else {
            MRUList::Instance()->Delete(s.path);
        }
        EXPECT_EQ(Entries(), s.after) << s.op << s.path;
    }
    std::vector<std::string> newest;
    // GetIterator(true) walks the other way, newest first, so f,e,c,a is the table's last row
    // reversed.
    IteratorPtr<std::string> it(MRUList::Instance()->GetIterator(true));
    for (it->Begin(); !it->IsDone(); it->Next()) {
        newest.push_back(*it->CurrentItem());
    }
    EXPECT_EQ(newest, (std::vector<std::string>{"f", "e", "c", "a"}));
}

TEST_F(RecentFiles, SurviveARestartInTheSameOrder) {
    for (const char* p : {"/shows/one.lmv", "/shows/two with spaces.lmv", "/shows/three.lmv"}) {
        MRUList::Instance()->Add(p);
    }
    ASSERT_TRUE(MRUList::Instance()->Save());
    Restart();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"/shows/one.lmv", "/shows/two with spaces.lmv",
                                                   "/shows/three.lmv"}));
}

TEST_F(RecentFiles, RestoreSkipsEmptyPiecesAndToleratesNothingStored) {
    // The separators lead, double up and trail, and sizeof counts the closing NUL, so the NUL is
    // stored too; only the two non-empty pieces come back.
    const char text[] = "|/a.lmv||/b.lmv|";
    ASSERT_TRUE(SetupData::Instance()->Save(MRUList::kSettingsKey, text, sizeof text));
    Restart();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"/a.lmv", "/b.lmv"}));

    // A text too long for the buffer is not read at all.
    std::string huge(MRUList::kMaxText + 10, 'x');
    // kMaxText plus ten characters and the NUL do not fit, so Restore keeps nothing, not even a
    // cut-off first piece.
    ASSERT_TRUE(SetupData::Instance()->Save(MRUList::kSettingsKey, huge.c_str(), huge.size() + 1));
    Restart();
    EXPECT_TRUE(Entries().empty());
}

TEST(LoadProjectCommand, AddsWhatLoadsAndForgetsWhatDoesNot) {
    TempDir dir;
    Project::Instance();
    const std::string good = dir.Write("good.lmv", "<LUMIVO><PROJECT><BANK /></PROJECT></LUMIVO>");
    const std::string bad = dir.Write("bad.lmv", "<html>not a project</html>");
    MRUList::Instance()->Empty();
    // The bad file is listed first, so the test can show that a failed load removes it.
    MRUList::Instance()->Add(bad.c_str());

    for (const std::string& file : {good, bad}) {
        LoadProjectCommand command{Path(file.c_str())};
        ASSERT_TRUE(command.Do());
        // The command finishes on its own; this checks every 10 ms and gives up after 500 tries,
        // about five seconds.
        for (int i = 0; i < 500 && !command.Finished(); ++i) {
            wxMilliSleep(10);
        }
        ASSERT_TRUE(command.Finished());
        EXPECT_EQ(command.Succeeded(), file == good) << file;
        EXPECT_EQ(command.GetStatus().empty(), file == good) << command.GetStatus();
    }
    // Only the good file is left: it was added on success, and the bad one was removed.
    EXPECT_EQ(Entries(), (std::vector<std::string>{good}));
}

} // namespace
