// The application's operations against a running engine: the real adapter
// on an off-screen renderer (EGL), its graph read back after the frames that
// followed each operation.
#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "engine/BlenderElement.h"
#include "engine/FXElement.h"
#include "engine/LMGraph.h"
#include "engine/SourceElement.h"
#include "foundation/ResourcesService.h"
#include "gpu/Renderer.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/BankDocument.h"
#include "tests/app/AppTestSupport.h"

namespace {

// What the graph showed in a frame.
struct Shown {
    VisualSource* source[2] = {nullptr, nullptr};
    std::string effect[2];
    float param1[2] = {0, 0};
    float param2[2] = {0, 0};
    int copyMode[2] = {0, 0};
    VisualSource* background = nullptr;
    std::string master;
};

// Copies the graph's state after every frame, on the engine thread.
class Watcher : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph& graph, GPU::Renderer&) override {
        Shown s;
        for (DeckSelect d = 0; d < 2; ++d) {
            s.source[d] = graph.GetSource(d)->GetSource();
            s.effect[d] = graph.GetEffect(d)->GetEffectName();
            s.param1[d] = graph.GetEffect(d)->GetParameter(0);
            s.param2[d] = graph.GetEffect(d)->GetParameter(1);
            s.copyMode[d] = graph.GetBlender(d)->GetCopyMode();
        }
        s.background = graph.GetBackgroundSource()->GetSource();
        s.master = graph.GetMasterEffect()->GetEffectName();
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = s;
        ++frames_;
        changed_.notify_all();
    }

    // What the graph showed once every event posted before the call has
    // been handled: a frame that began before the call may have missed
    // them, the one after cannot.
    Shown AfterNextFrames() {
        std::unique_lock<std::mutex> lock(mutex_);
        const long target = frames_ + 2;
        // Bounded only so that a stalled engine fails instead of hanging.
        bool ran =
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_ >= target; });
        EXPECT_TRUE(ran) << "the engine ran no frames";
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long frames_ = 0;
    Shown last_;
};

class Running : public App {
protected:
    static void SetUpTestSuite() {
        App::SetUpTestSuite();
        if (!GPU::Service::Get()) {
            GPU::Service::Boot();
        }
        // What start-up does before the engine may run: the resources the
        // transitions read their shaders from, the GPU rated, the colour
        // tables made.
        if (!VelResourcesService::instance_) {
            VelResourcesService::Boot();
        }
        LinuxDisplayProperties probe(64, 48);
        ASSERT_TRUE(GPULevelService::Instance()->Initialize(probe));
        ASSERT_TRUE(GPUResourceService::Instance()->Initialize());
    }
    void SetUp() override {
        App::SetUp();
        engine().SetFrameListener(&watcher_);
        ASSERT_TRUE(engine().Start(display_));
        Material();
    }
    void TearDown() override {
        engine().Stop();
        engine().SetFrameListener(nullptr);
        App::TearDown();
    }
    Shown Now() { return watcher_.AfterNextFrames(); }

    Watcher watcher_;
    LinuxDisplayProperties display_{64, 48};
};

} // namespace

TEST_F(Running, TriggeringShowsTheWholeCellAndStoppingEmptiesTheDeck) {
    CellParams p = cell(0, 0).GetParams();
    p.blendingMode = kBlendMultiply;
    p.fxParam1 = 0.25f;
    p.fxParam2 = 0.75f;
    app().UpdateCellParams(cell(0, 0), p, 0xFFFF); // not active: nothing shown yet
    for (DeckSelect deck : {0, 1}) {
        SCOPED_TRACE(deck);
        EXPECT_EQ(Now().source[deck], nullptr);
        app().TriggerCell(deck, cell(0, 0));
        Shown s = Now();
        EXPECT_EQ(s.source[deck], cell(0, 0).GetVisual());
        EXPECT_EQ(s.effect[deck], "Mirror");
        EXPECT_FLOAT_EQ(s.param1[deck], 0.25f);
        EXPECT_FLOAT_EQ(s.param2[deck], 0.75f);
        EXPECT_EQ(s.copyMode[deck], LMGraph::CopyModeOfBlending(kBlendMultiply));
        app().StopDeck(deck);
        EXPECT_EQ(Now().source[deck], nullptr);
    }
}

// Edits of a deck's active cell reach the deck; edits of other cells do not.
TEST_F(Running, EditingTheActiveCellChangesWhatTheDeckShows) {
    app().TriggerCell(1, cell(0, 0));
    VisualSource* a = cell(0, 0).GetVisual();
    VisualSource* b = cell(0, 1).GetVisual();

    app().SetCellVisual(cell(0, 1), File("c.png").c_str());
    app().SetCellEffect(cell(0, 1), "Invert");
    EXPECT_EQ(Now().source[1], a);

    app().SetCellVisual(cell(0, 0), (dir_ / "b.png").c_str());
    EXPECT_EQ(Now().source[1], b);
    app().SetCellVisual(cell(0, 0), (dir_ / "missing.png").c_str());
    EXPECT_EQ(Now().source[1], b);

    app().SetCellEffect(cell(0, 0), "Kaleido");
    Shown s = Now();
    EXPECT_EQ(s.effect[1], "Kaleido");
    EXPECT_FLOAT_EQ(s.param1[1], Fx("Kaleido")->GetPameterDefault(0));
    EXPECT_FLOAT_EQ(s.param2[1], Fx("Kaleido")->GetPameterDefault(1));
    app().SetCellEffect(cell(0, 0), "Nothing Of That Name");
    EXPECT_EQ(Now().effect[1], "Kaleido");

    // The panel sends one field at a time; only that one is applied.
    CellParams p = cell(0, 0).GetParams();
    p.blendingMode = kBlendSubstraction;
    p.fxParam1 = 0.125f;
    app().UpdateCellParams(cell(0, 0), p, 0x20);
    s = Now();
    EXPECT_FLOAT_EQ(s.param1[1], 0.125f);
    EXPECT_EQ(s.copyMode[1], LMGraph::CopyModeOfBlending(kBlendCopy));
    app().UpdateCellParams(cell(0, 0), p, 0x02);
    EXPECT_EQ(Now().copyMode[1], LMGraph::CopyModeOfBlending(kBlendSubstraction));

    app().SetCellEffect(cell(0, 0), nullptr);
    EXPECT_EQ(Now().effect[1], "");
    app().SetCellVisual(cell(0, 0), nullptr);
    EXPECT_EQ(Now().source[1], nullptr);
    EXPECT_EQ(engine().GetActiveCell(1), &cell(0, 0));
}

TEST_F(Running, CuttingTheActiveCellBlanksTheDeckAndPastingFillsItAgain) {
    app().TriggerCell(0, cell(0, 0));
    app().ShowCellParams(&cell(0, 0));
    app().CutCell();
    Shown s = Now();
    EXPECT_EQ(s.source[0], nullptr);
    EXPECT_EQ(s.effect[0], "");
    EXPECT_EQ(engine().GetActiveCell(0), &cell(0, 0));

    app().PasteCell();
    s = Now();
    EXPECT_EQ(s.source[0], app().GetClipboard().GetVisual());
    EXPECT_NE(s.source[0], nullptr);
    EXPECT_EQ(s.effect[0], "Mirror");
}

TEST_F(Running, ClearingABankPlayingOnBothDecksStopsBoth) {
    app().TriggerCell(0, cell(0, 0));
    app().TriggerCell(1, cell(0, 1));
    Shown s = Now();
    ASSERT_NE(s.source[0], nullptr);
    ASSERT_NE(s.source[1], nullptr);
    app().ClearBank(0);
    s = Now();
    EXPECT_EQ(s.source[0], nullptr);
    EXPECT_EQ(s.source[1], nullptr);
}

// A deck playing a cell of the bank an import replaces plays what the cell
// holds now; the visual it played before is then free to be purged.
TEST_F(Running, ImportingOverAPlayingCellPlaysTheImportedMaterial) {
    Lumivo::Cell& other = cell(6, 0);
    app().SetCellVisual(other, File("imported.png").c_str());
    app().SetCellEffect(other, "Tiling");
    std::string file = dir_ / "six.lmvb";
    ASSERT_TRUE(ExportBank(Path(file), bank(6)));
    app().TriggerCell(0, cell(0, 0));
    ASSERT_EQ(Now().effect[0], "Mirror");

    ASSERT_TRUE(app().ImportBank(0, Path(file)));
    Shown s = Now();
    EXPECT_EQ(s.source[0], other.GetVisual());
    EXPECT_EQ(s.effect[0], "Tiling");

    app().PurgeVisuals(); // a.png, no longer in any cell, goes
    EXPECT_EQ(Now().source[0], other.GetVisual());
}

TEST_F(Running, BackgroundAndMasterEffectReachTheGraph) {
    std::string bg = File("bg.png");
    app().SetBackground(bg.c_str());
    VisualSource* visual = VisualLibrary::Instance()->GetVisual(Path(bg));
    EXPECT_EQ(Now().background, visual);
    app().SetBackground((dir_ / "missing.png").c_str());
    EXPECT_EQ(Now().background, visual);
    app().PurgeVisuals();
    EXPECT_EQ(Now().background, visual);
    app().SetBackground(nullptr);
    EXPECT_EQ(Now().background, nullptr);

    app().SetMasterEffect("RGB Cycle");
    EXPECT_EQ(Now().master, "RGB Cycle");
    app().SetMasterEffect("rgb cycle");
    EXPECT_EQ(Now().master, "");
}

// Enter stores the knobs in the cell but sends nothing: the engine already
// runs with them.
TEST_F(Running, EnterSendsNothingToTheEngine) {
    app().TriggerCell(0, cell(0, 0));
    Shown before = Now();
    room_->SetMapping("FXA_CC_1", 0.0625f);
    room_->SetMapping("FXA_CC_2", 0.9375f);
    app().ProcessEnter(0);
    EXPECT_FLOAT_EQ(cell(0, 0).GetParams().fxParam1, 0.0625f);
    Shown after = Now();
    EXPECT_FLOAT_EQ(after.param1[0], before.param1[0]);
    EXPECT_FLOAT_EQ(after.param2[0], before.param2[0]);
}

// A reset deletes the graph and the visuals the engine draws: it stops a
// running engine first.
TEST_F(Running, ResettingStopsTheEngineFirst) {
    app().TriggerCell(0, cell(0, 0));
    app().SetBackground(File("bg.png").c_str());
    Now();
    app().Reset();
    EXPECT_FALSE(engine().IsRunning());
    EXPECT_EQ(engine().GetActiveCell(0), nullptr);
    EXPECT_EQ(engine().GetBackground(), nullptr);
    EXPECT_EQ(VisualLibrary::Instance()->GetCount(), 0);

    ASSERT_TRUE(engine().Start(display_));
    Shown s = Now();
    EXPECT_EQ(s.source[0], nullptr);
    EXPECT_EQ(s.background, nullptr);
}
