/*
 * Tests of the shared VisualLibrary singleton: a file path loads once and is shared, cameras are
 * kept without announcing, generators come only from an installed finder and are not kept, and
 * Purge and Reset free some visuals and spare others. The fixture attaches a Recorder after the
 * base set-up and detaches it before the base tear-down. Recorder logs each library event as a
 * (type, visual) pair that the tests compare against. Tests that install a finder or background
 * query clear it at the end, since the library outlives each test.
 */
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "model/VisualLibrary.h"
#include "sources/VisualSource.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

class Recorder : public Observer {
public:
    void ObserverUpdate(Observable&, ObservableData* data) override {
        // Any notification whose data is not a VisualLibraryEvent fails the test here instead of
        // being logged.
        auto* event = dynamic_cast<VisualLibraryEvent*>(data);
        ASSERT_NE(event, nullptr);
        events.emplace_back(event->GetType(), event->GetVisual());
    }
    std::vector<std::pair<int, VisualSource*>> events;
};

class Library : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        library()->AddObserver(recorder_);
    }
    void TearDown() override {
        library()->RemoveObserver(recorder_);
        ModelTest::TearDown();
    }
    // The same singleton on every call, so state set by one test stays unless that test undoes it.
    VisualLibrary* library() { return VisualLibrary::Instance(); }
    TempDir dir_;
    Recorder recorder_;
};

} // namespace

TEST_F(Library, LoadsEachPathOnceAndSharesIt) {
    std::string a = dir_.Write("a.png", "a");
    VisualSource* first = visual(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(visual(a), first);
    EXPECT_EQ(library()->GetCount(), 1);
    // The cast depends on the test support creating FakeVisual for file paths; loading takes at
    // least one snapshot.
    EXPECT_GE(static_cast<FakeVisual*>(first)->snapshots, 1);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0], std::make_pair(int(kVisualLoaded), first));

    // A path with no file gives null, adds no entry and sends no event.
    EXPECT_EQ(visual(dir_ / "missing.png"), nullptr);
    EXPECT_EQ(library()->GetCount(), 1);

    // Cameras are kept but announce nothing.
    EXPECT_NE(visual("#camera:Cam"), nullptr);
    EXPECT_EQ(library()->GetCount(), 2);
    EXPECT_EQ(recorder_.events.size(), 1u);
}

TEST_F(Library, GeneratorsComeFromTheirOwnLibraryAndAreNotKept) {
    // Before any finder is set, generator names resolve to null.
    EXPECT_EQ(visual("#generator:Tunnel"), nullptr); // nothing installed yet
    FakeVisual tunnel(kVisualLive);
    std::vector<std::string> asked;
    library()->SetGeneratorFinder([&](const char* name) -> VisualSource* {
        asked.push_back(name);
        return std::string(name) == "Tunnel" ? &tunnel : nullptr;
    });
    EXPECT_EQ(visual("#generator:Tunnel"), &tunnel);
    EXPECT_EQ(visual("#generator:Other"), nullptr);
    EXPECT_EQ(visual("#generator:"), nullptr);
    // The empty name after the prefix never reaches the finder, so only two names were asked.
    EXPECT_EQ(asked, (std::vector<std::string>{"Tunnel", "Other"}));
    // Generators returned by the finder are not added to the library and raise no event.
    EXPECT_EQ(library()->GetCount(), 0);
    EXPECT_TRUE(recorder_.events.empty());
    // Removed so later tests on the singleton start with no finder.
    library()->SetGeneratorFinder(nullptr);
}

TEST_F(Library, PurgeKeepsWhatAnyBankTheBackgroundOrALiveSourceUses) {
    VisualSource* inBank = visual(dir_.Write("bank.png", "x"));
    VisualSource* background = visual(dir_.Write("background.png", "x"));
    VisualSource* unused = visual(dir_.Write("unused.png", "x"));
    VisualSource* camera = visual("#camera:Cam");
    // Bank 13 is not shown on a deck, yet a visual in any of its cells is still kept by a purge.
    bank(13).GetCell(7).SetVisual(*inBank); // not a bank shown on a deck
    library()->SetBackgroundQuery([&] { return background; });
    recorder_.events.clear();
    int deletedBefore = FakeVisual::deleted;

    library()->Purge();

    // Only the unused file visual is deleted; the count of 3 is the bank visual, the background
    // and the camera.
    EXPECT_EQ(FakeVisual::deleted, deletedBefore + 1);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0], std::make_pair(int(kVisualPurged), unused));
    EXPECT_EQ(library()->GetCount(), 3);
    EXPECT_EQ(visual("#camera:Cam"), camera);
    EXPECT_EQ(visual(dir_ / "bank.png"), inBank);
    library()->SetBackgroundQuery(nullptr);
}

// What the engine holds (an event waiting, a deck playing) outlives a purge
// and goes with the first purge after the hold ends.
TEST_F(Library, PurgeKeepsAHeldVisualUntilItIsLetGo) {
    VisualSource* held = visual(dir_.Write("held.png", "x"));
    VisualSource* free = visual(dir_.Write("free.png", "x"));
    recorder_.events.clear();
    auto hold = std::make_unique<VisualHold>(held);
    // The copy counts as a second hold, so the visual stays until both holders release it.
    VisualHold copy(*hold); // two holders: both must let go
    library()->Purge();
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0], std::make_pair(int(kVisualPurged), free));
    EXPECT_EQ(visual(dir_ / "held.png"), held);

    hold.reset();
    library()->Purge();
    EXPECT_EQ(recorder_.events.size(), 1u) << "the copy still holds it";
    copy.Reset(nullptr);
    library()->Purge();
    ASSERT_EQ(recorder_.events.size(), 2u);
    EXPECT_EQ(recorder_.events[1], std::make_pair(int(kVisualPurged), held));
    EXPECT_EQ(library()->GetCount(), 0);
}

TEST_F(Library, ResetFreesFileVisualsAndKeepsCameras) {
    visual(dir_.Write("a.png", "x"));
    VisualSource* camera = visual("#camera:Cam");
    recorder_.events.clear();
    int closedBefore = FakeVisual::closed;
    library()->Reset();
    // Reset closes the one file visual but keeps the camera, and sends a single reset event with
    // no visual.
    EXPECT_EQ(FakeVisual::closed, closedBefore + 1);
    EXPECT_EQ(library()->GetCount(), 1);
    EXPECT_EQ(visual("#camera:Cam"), camera);
    ASSERT_EQ(recorder_.events.size(), 1u);
    EXPECT_EQ(recorder_.events[0],
              std::make_pair(int(kVisualLibraryReset), (VisualSource*)nullptr));
}
