// The whole engine, on its own thread, on the off-screen renderer: what the
// window asks through the adapter shows in the output and the previews.
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

#include "effects/EffectLibrary.h"
#include "engine/BlenderElement.h"
#include "engine/FPSCounter.h"
#include "engine/FXElement.h"
#include "engine/LMGraph.h"
#include "engine/SourceElement.h"
#include "foundation/Path.h"
#include "gpu/GPUObject.h"
#include "model/VisualLibrary.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/gpu/GpuTestSupport.h"
#include "transitions/CompositePass.h"
#include "transitions/TransparencyTransitionEffect.h"

using namespace enginetest;
using gputest::ARGB;
using gputest::PixelNear;

namespace {

constexpr uint32_t kRed = ARGB(255, 255, 0, 0);
constexpr uint32_t kGreen = ARGB(255, 0, 255, 0);
constexpr uint32_t kBlue = ARGB(255, 0, 0, 255);
constexpr uint32_t kWhite = ARGB(255, 255, 255, 255);
constexpr uint32_t kBlack = ARGB(255, 0, 0, 0);
constexpr uint32_t kCyan = ARGB(255, 0, 255, 255);

// a * fa + b * fb, channel by channel, opaque.
uint32_t Mix(uint32_t a, float fa, uint32_t b, float fb) {
    auto ch = [&](int shift) {
        float v = ((a >> shift) & 0xFF) * fa + ((b >> shift) & 0xFF) * fb;
        return (uint32_t)(v > 255.f ? 255.f : v + 0.5f);
    };
    return ARGB(255, ch(16), ch(8), ch(0));
}

uint32_t LinearMix(uint32_t a, uint32_t b, float mix) {
    float fa = 0, fb = 0;
    // Weights come from the engine's own linear transparency curve, so the expected crossfade
    // follows its arithmetic.
    TransparencyTransitionEffect::GetFactors(kCurveLinear, mix, fa, fb);
    return Mix(a, fa, b, fb);
}

TEST_F(EngineTest, ATriggeredCellShowsInTheOutputAndItsPreviewInTheNextFrame) {
    Lumivo::Cell& red = NewCell(kRed);
    // Crossfader fully on deck A, so the output shows deck A alone.
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    StartEngine();
    // A frame before any trigger: the output reads 0, nothing drawn.
    Shot before = probe_.Next();
    EXPECT_EQ(before.output, 0u) << "nothing to show yet";

    // The trigger is posted in the probe's callback, between frames; the shot is of the frame that
    // handles it.
    Shot shot = probe_.After([&](LMGraph&) { EXPECT_FALSE(engine().TriggerCell(0, red)); });
    EXPECT_TRUE(PixelNear(shot.output, kRed, 2));
    EXPECT_TRUE(PixelNear(shot.deckA, kRed, 2));
    EXPECT_EQ(shot.deckB, 0u);
    EXPECT_EQ(engine().GetActiveCell(0), &red);
    EXPECT_EQ(engine().GetActiveCell(1), nullptr);
}

// Deck A red, deck B blue, through the linear transparency.
TEST_F(EngineTest, TheCrossfaderWeighsTheTwoDecks) {
    Lumivo::Cell& red = NewCell(kRed);
    Lumivo::Cell& blue = NewCell(kBlue);
    // Triggered before the start; the first frame already shows both decks.
    engine().TriggerCell(0, red);
    engine().TriggerCell(1, blue);
    StartEngine();
    const struct {
        float crossfader;
        uint32_t expected;
    } table[] = {
        {0.0f, kRed},
        {0.5f, LinearMix(kRed, kBlue, 0.5f)},
        {1.0f, kBlue},
        {0.25f, LinearMix(kRed, kBlue, 0.25f)},
    };
    for (const auto& row : table) {
        Shot shot = probe_.After(
            [&](LMGraph&) { room_->SetVariable(ControlCodes::kMixAB, row.crossfader); });
        // A tolerance of 3 allows for rounding in the blend.
        EXPECT_TRUE(PixelNear(shot.output, row.expected, 3)) << "crossfader " << row.crossfader;
        // The deck previews are taken before the crossfade, so they stay red and blue at every
        // position.
        EXPECT_TRUE(PixelNear(shot.deckA, kRed, 2)) << "previews stay unmixed";
        EXPECT_TRUE(PixelNear(shot.deckB, kBlue, 2));
    }
}

TEST_F(EngineTest, TheSwitcherShowsTheBackgroundWhilePreviewsKeepTheDecks) {
    Lumivo::Cell& red = NewCell(kRed);
    Lumivo::Cell& blue = NewCell(kBlue);
    // A white still as background, which only the switcher shows.
    engine().UpdateBackground(Still(kWhite));
    engine().TriggerCell(0, red);
    engine().TriggerCell(1, blue);
    room_->SetVariable(ControlCodes::kMixAB, 1.0f);
    StartEngine();
    EXPECT_TRUE(PixelNear(probe_.Next().output, kBlue, 2));

    Shot shot = probe_.After([&](LMGraph&) { room_->SetMapping("INSTA_BLACK", 1.0f); });
    EXPECT_TRUE(PixelNear(shot.output, kWhite, 2)) << "the background";
    EXPECT_TRUE(PixelNear(shot.deckA, kRed, 2));
    EXPECT_TRUE(PixelNear(shot.deckB, kBlue, 2));

    // At 0.4 the switcher goes back to the mix, blue at crossfader 1.
    shot = probe_.After([&](LMGraph&) { room_->SetMapping("INSTA_BLACK", 0.4f); });
    EXPECT_TRUE(PixelNear(shot.output, kBlue, 2)) << "back to the mix below 0.5";
}

// Events posted between two frames are all handled in the next frame, in
// the order they were posted.
TEST_F(EngineTest, EventsOfOneFrameAreHandledInPostingOrder) {
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    Lumivo::Cell& red = NewCell(kRed);
    Lumivo::Cell& green = NewCell(kGreen);
    StartEngine();
    // Each row posts its events in one callback; the expected colour is deck A's after all of
    // them, 0 meaning an empty deck.
    const struct {
        const char* what;
        std::function<void()> post;
        uint32_t expected;
    } table[] = {
        {"red, then green",
         [&] {
             engine().TriggerCell(0, red);
             engine().TriggerCell(0, green);
         },
         kGreen},
        {"stop, then red",
         [&] {
             engine().StopDeck(0);
             engine().TriggerCell(0, red);
         },
         kRed},
        {"green, then stop",
         [&] {
             engine().TriggerCell(0, green);
             engine().StopDeck(0);
         },
         0u},
    };
    for (const auto& row : table) {
        Shot shot = probe_.After([&](LMGraph&) { row.post(); });
        if (row.expected) {
            EXPECT_TRUE(PixelNear(shot.deckA, row.expected, 2)) << row.what;
            EXPECT_TRUE(PixelNear(shot.output, row.expected, 2)) << row.what;
        } else {
            // An empty deck reads 0 in its preview; the output is not checked then.
            EXPECT_EQ(shot.deckA, 0u) << row.what;
        }
    }

    // An effect change, then a parameter change of the same cell.
    Lumivo::Cell& cell = NewCell(kRed);
    // Trigger, effect change and parameter change of one cell are posted in one callback: three
    // pending events.
    Shot shot = probe_.After([&](LMGraph& graph) {
        engine().TriggerCell(0, cell);
        cell.SetEffect(*EffectLibrary::Instance()->FindByName("Invert"));
        engine().UpdateCell(cell, false, true, false, 0);
        cell.GetParams().blendingMode = kBlendMultiply;
        engine().UpdateCellParams(cell, kChangeBlendingMode);
        EXPECT_EQ(graph.GetPendingEventCount(), 3);
    });
    // Red inverted is cyan: the effect change was applied after the trigger, in posting order.
    EXPECT_TRUE(PixelNear(shot.deckA, kCyan, 2)) << "the effect reached the deck";
    Shot later = probe_.After([&](LMGraph& graph) {
        // A frame later the multiply blending mode has reached deck A's blender as its copy mode.
        EXPECT_EQ(graph.GetBlender(0)->GetCopyMode(), kCopyModeMultiply);
        EXPECT_EQ(graph.GetEffect(0)->GetEffectName(), "Invert");
    });
    EXPECT_TRUE(PixelNear(later.deckA, kCyan, 2));
}

TEST_F(EngineTest, StoppingDeckBLeavesDeckAPlaying) {
    Lumivo::Cell& red = NewCell(kRed);
    Lumivo::Cell& blue = NewCell(kBlue);
    engine().TriggerCell(0, red);
    engine().TriggerCell(1, blue);
    room_->SetVariable(ControlCodes::kMixAB, 0.5f);
    StartEngine();
    EXPECT_TRUE(PixelNear(probe_.Next().output, LinearMix(kRed, kBlue, 0.5f), 3));

    Shot shot = probe_.After([&](LMGraph& graph) {
        engine().StopDeck(1);
        // StopDeck only posts: during the callback deck B still has its source.
        EXPECT_NE(graph.GetSource(1)->GetSource(), nullptr) << "not before the next frame";
    });
    EXPECT_TRUE(PixelNear(shot.deckA, kRed, 2));
    EXPECT_EQ(shot.deckB, 0u);
    // An empty deck B counts as black: red weighted by the linear curve at 0.5, with nothing
    // added.
    EXPECT_TRUE(PixelNear(shot.output, LinearMix(kRed, kBlack, 0.5f), 3))
        << "deck A crossfaded with an empty deck B";
    EXPECT_EQ(engine().GetActiveCell(1), nullptr);
    EXPECT_EQ(engine().GetActiveCell(0), &red);
}

TEST_F(EngineTest, TheMasterEffectAtHalfAmountShowsHalfOfEach) {
    Lumivo::Cell& red = NewCell(kRed);
    engine().TriggerCell(0, red);
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    Effect* invert = EffectLibrary::Instance()->FindByName("Invert");
    ASSERT_NE(invert, nullptr);
    engine().UpdateMasterFX(invert);
    EXPECT_EQ(engine().GetMasterFX(), invert);
    const struct {
        float amount;
        float on;
        uint32_t expected;
    } table[] = {
        {1.0f, 1.0f, kCyan},
        {0.5f, 1.0f, Mix(kRed, 0.5f, kCyan, 0.5f)},
        {0.0f, 1.0f, kRed},
        {1.0f, 0.0f, kRed}, // "MASTER_FX" off
    };
    StartEngine();
    // Amount goes to kFXMix and the switch to MASTER_FX between frames; half amount of red and
    // cyan gives 128, 128, 128, and a switch at 0 hands red through.
    for (const auto& row : table) {
        Shot shot = probe_.After([&](LMGraph&) {
            room_->SetVariable(ControlCodes::kFXMix, row.amount);
            room_->SetMapping("MASTER_FX", row.on);
        });
        EXPECT_TRUE(PixelNear(shot.output, row.expected, 3))
            << "amount " << row.amount << " on " << row.on;
        // The deck previews are taken before the master effect, so they stay red.
        EXPECT_TRUE(PixelNear(shot.deckA, kRed, 2)) << "the preview is before the master";
    }
}

TEST_F(EngineTest, StopAndRestartShowTheSameState) {
    // Deck A's cell carries Invert, so deck A shows cyan.
    Lumivo::Cell& red = NewCell(kRed, "Invert");
    Lumivo::Cell& blue = NewCell(kBlue);
    engine().UpdateBackground(Still(kWhite));
    engine().TriggerCell(0, red);
    engine().TriggerCell(1, blue);
    engine().UpdateMasterFX(EffectLibrary::Instance()->FindByName("Invert"));
    room_->SetVariable(ControlCodes::kMixAB, 0.5f);
    room_->SetVariable(ControlCodes::kFXMix, 1.0f);
    StartEngine();
    Shot first = probe_.Next();
    EXPECT_TRUE(PixelNear(first.deckA, kCyan, 2));
    EXPECT_TRUE(PixelNear(first.deckB, kBlue, 2));

    engine().Stop();
    // IsRunning is already false when Stop returns.
    EXPECT_FALSE(engine().IsRunning());
    engine().Stop(); // on a stopped engine: returns at once
    StartEngine();
    Shot again = probe_.Next();
    // The restart must show the same decks, master effect and background as before the stop.
    EXPECT_TRUE(PixelNear(again.output, first.output, 2));
    EXPECT_TRUE(PixelNear(again.deckA, first.deckA, 2));
    EXPECT_TRUE(PixelNear(again.deckB, first.deckB, 2));
    Shot background = probe_.After([&](LMGraph&) { room_->SetMapping("INSTA_BLACK", 1.0f); });
    EXPECT_TRUE(PixelNear(background.output, kWhite, 2)) << "the background came back too";
}

TEST_F(EngineTest, PrimingDrawsEveryEffectBeforeTheFirstFrameAndLeavesNoTrace) {
    // Counts the effects that are not dirty; priming is expected to draw each of them.
    int usable = 0;
    IteratorPtr<Effect> it(EffectLibrary::Instance()->GetEffectIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        usable += !it->CurrentItem()->IsDirty();
    }
    // More than one, so the single Invert a deck uses could not account for the primed count
    // alone.
    ASSERT_GT(usable, 1);
    // Priming is on for the start and turned off after the first frame.
    engine().SetPrimeEffects(true);
    engine().TriggerCell(0, NewCell(kRed, "Invert"));
    engine().TriggerCell(1, NewCell(kBlue));
    StartEngine();
    Shot first = probe_.Next();
    engine().SetPrimeEffects(false);
    EXPECT_EQ(engine().GetPrimedEffects(), usable);
    // A plain cell's composite in each copy mode, over black and over a
    // picture: compiled already.
    EXPECT_GE(CompositePass::GetShaderCount(), 2 * kCopyModeCount);
    // The shared targets it drew into are the frame's again.
    EXPECT_TRUE(PixelNear(first.deckA, kCyan, 2));
    EXPECT_TRUE(PixelNear(first.deckB, kBlue, 2));
}

TEST_F(EngineTest, RetriggeringTheActiveCellRestartsItsVisual) {
    Lumivo::Cell& red = NewCell(kRed);
    StartEngine();
    probe_.After([&](LMGraph&) { engine().TriggerCell(0, red); });
    Shot shot = probe_.After([&](LMGraph& graph) {
        // Triggering the active cell again still posts one event, which restarts its visual.
        EXPECT_FALSE(engine().TriggerCell(0, red));
        EXPECT_EQ(graph.GetPendingEventCount(), 1);
    });
    EXPECT_TRUE(PixelNear(shot.deckA, kRed, 2)) << "still shown after the restart";
}

TEST(EngineFrames, AFrameLastsAtLeastTenMilliseconds) {
    const struct {
        double elapsed;
        int sleep;
    } table[] = {{0.0, 10}, {3.0, 7},  {3.9, 7},   {9.0, 1}, {9.99, 1},
                 {10.0, 0}, {12.0, 0}, {-5.0, 10}, {1e12, 0}};
    // The sleep is 10 ms minus the elapsed time rounded up, kept within 0 to 10: 3.9 leaves 6.1
    // and sleeps 7, 9.99 leaves 0.01 and sleeps 1, a negative time sleeps the full 10, and 10 or
    // more sleeps 0.
    for (const auto& row : table) {
        EXPECT_EQ(EngineAdapter::FrameSleepMs(row.elapsed), row.sleep) << row.elapsed;
    }
}

} // namespace

namespace {

// The blenders' mixes follow which decks have a visual; a cell's blending
// mode reaches the deck's blender as its copy mode.
TEST_F(EngineTest, BlenderMixesAndCopyModesFollowTheDecks) {
    // The crossfader at 0.3 reaches only blender B, and only once a deck plays.
    room_->SetVariable(ControlCodes::kMixAB, 0.3f);
    Lumivo::Cell& red = NewCell(kRed);
    StartEngine();
    probe_.After([&](LMGraph& graph) {
        EXPECT_EQ(graph.GetBlender(0)->GetMix(), 0.0f) << "no deck playing";
        EXPECT_EQ(graph.GetBlender(1)->GetMix(), 0.0f) << "whatever the crossfader says";
        engine().TriggerCell(0, red);
    });
    probe_.After([&](LMGraph& graph) {
        // With deck A alone and the copy-mask-on-A preference off, blender A keeps mix 0 while
        // blender B takes the crossfader.
        EXPECT_EQ(graph.GetBlender(0)->GetMix(), 0.0f) << "deck A only, no copy mask on A";
        EXPECT_FLOAT_EQ(graph.GetBlender(1)->GetMix(), 0.3f);
    });

    const struct {
        int blending;
        BlenderCopyMode copy;
    } table[] = {
        {kBlendCopy, kCopyModeNone},
        {kBlendAddition, kCopyModeAdd},
        {kBlendSubstraction, kCopyModeSubtract},
        {kBlendMultiply, kCopyModeMultiply},
        {kBlendMaximum, kCopyModeMaximum},
        {kBlendMinimum, kCopyModeMinimum},
    };
    for (const auto& row : table) {
        // The change is posted in one callback and checked in the next, after a frame has handled
        // it.
        probe_.After([&](LMGraph&) {
            red.GetParams().blendingMode = row.blending;
            engine().UpdateCellParams(red, kChangeBlendingMode);
        });
        probe_.After([&](LMGraph& graph) {
            EXPECT_EQ(graph.GetBlender(0)->GetCopyMode(), row.copy) << "blending " << row.blending;
        });
    }
}

} // namespace

namespace {

struct StopWatcher : Observer {
    void ObserverUpdate(Observable&, ObservableData* data) override {
        // Data that is not an engine event is recorded as -1.
        auto* e = dynamic_cast<EngineAdapterEvent*>(data);
        // The lock serialises access to types across ObserverUpdate calls.
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(e ? e->GetType() : -1);
    }
    std::mutex mutex;
    std::vector<int> types;
};

TEST_F(EngineTest, ObserversHearOfTheStopAndAFailedStartLeavesTheEngineStopped) {
    StopWatcher watcher;
    engine().AddObserver(watcher);
    StartEngine();
    probe_.Next();
    engine().Stop();
    engine().RemoveObserver(watcher);
    // Exactly one notification: the stopped event.
    EXPECT_EQ(watcher.types, std::vector<int>{kEngineStoppedEvent});

    // A display the renderer cannot be made for: no frame, and the engine
    // can be started again afterwards.
    LinuxDisplayProperties none(0, 0);
    EXPECT_FALSE(engine().Start(none));
    EXPECT_FALSE(engine().IsRunning());
    StartEngine();
    probe_.Next();
}

} // namespace

namespace {

// The fake clock, in milliseconds, read by the counter through SetClock.
int64_t fakeNow = 0;

// The counter measures only the work between TickStart and TickStop, over
// windows of a little more than a second.
TEST(EngineFrames, TheFrameCounterAveragesTheMeasuredWorkOverASecond) {
    FPSCounter::SetClock([] { return fakeNow; });
    FPSCounter counter;
    fakeNow = 0;
    counter.Reset();
    // Frame i starts at i × 100 ms and stops 5 ms later; the window closes with the eleventh
    // frame, 1005 ms after Reset.
    for (int i = 0; i <= 10; ++i) { // 11 frames of 5 ms, 100 ms apart
        fakeNow = i * 100;
        counter.TickStart();
        fakeNow += 5;
        counter.TickStop();
        if (i < 10) {
            EXPECT_EQ(counter.GetAverageValue(), 0.0f) << "window not over at frame " << i;
        }
    }
    // 11 frames over 55 ms of measured work: 11 / 0.055 s = 200; the 95 ms gaps do not count.
    EXPECT_FLOAT_EQ(counter.GetAverageValue(), 200.0f) << "11 frames in 55 ms of work";

    // A new window: 1 frame of 20 ms after a long pause.
    fakeNow = 3000;
    counter.TickStart();
    fakeNow = 3020;
    counter.TickStop();
    // One frame of 20 ms: 1 / 0.020 s = 50; the pause since 1005 ms does not count.
    EXPECT_FLOAT_EQ(counter.GetAverageValue(), 50.0f);
    counter.Reset();
    EXPECT_EQ(counter.GetAverageValue(), 0.0f);
    // Restores the counter's default clock for other tests.
    FPSCounter::SetClock(nullptr);
}

} // namespace

namespace {

struct CountedEvent : StopDeckEvent {
    explicit CountedEvent(int& deleted) : StopDeckEvent(0), deleted_(deleted) {}
    // Each deletion is counted through the referenced int.
    ~CountedEvent() override { ++deleted_; }
    int& deleted_;
};

// Events posted while the engine is stopped belong to the graph: a graph
// replaced between projects deletes them rather than leaking them.
TEST(EngineGraph, AResetDeletesTheEventsStillWaiting) {
    // Starts from an empty event queue.
    EngineAdapter::Instance()->Reset();
    int deleted = 0;
    // The heap event is handed over by reference; the Reset below must delete it.
    LMGraph::Instance()->PostEvent(*new CountedEvent(deleted));
    LMGraph::Instance()->PostEvent(*new CountedEvent(deleted));
    EXPECT_EQ(LMGraph::Instance()->GetPendingEventCount(), 2);
    EngineAdapter::Instance()->Reset();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(LMGraph::Instance()->GetPendingEventCount(), 0);
}

} // namespace

namespace {

TEST_F(EngineTest, ACellOnBothDecksIsUpdatedOnBothAndAnotherCellReplacesEverything) {
    Lumivo::Cell& shared = NewCell(kRed);
    // The other cell carries Invert and minimum blending, to show that a trigger brings them all.
    Lumivo::Cell& other = NewCell(kGreen, "Invert");
    other.GetParams().blendingMode = kBlendMinimum;
    StartEngine();
    probe_.After([&](LMGraph& graph) {
        engine().TriggerCell(0, shared);
        engine().TriggerCell(1, shared);
        EXPECT_EQ(graph.GetPendingEventCount(), 2);
    });
    probe_.After([&](LMGraph& graph) {
        shared.GetParams().blendingMode = kBlendAddition;
        engine().UpdateCellParams(shared, kChangeBlendingMode);
        // A parameter change of a cell on two decks posts one event per deck.
        EXPECT_EQ(graph.GetPendingEventCount(), 2) << "one for each deck";
    });
    Shot shot = probe_.After([&](LMGraph& graph) {
        EXPECT_EQ(graph.GetBlender(0)->GetCopyMode(), kCopyModeAdd);
        EXPECT_EQ(graph.GetBlender(1)->GetCopyMode(), kCopyModeAdd);
        engine().TriggerCell(1, other);
        // Triggering another cell posts a single event carrying visual, effect and parameters.
        EXPECT_EQ(graph.GetPendingEventCount(), 1) << "visual, effect and parameters at once";
    });
    // Green inverted: 255 minus 0, 255, 0 gives 255, 0, 255.
    EXPECT_TRUE(PixelNear(shot.deckB, ARGB(255, 255, 0, 255), 2)) << "green inverted";
    EXPECT_TRUE(PixelNear(shot.deckA, kRed, 2));
    probe_.After([&](LMGraph& graph) {
        EXPECT_EQ(graph.GetBlender(1)->GetCopyMode(), kCopyModeMinimum);
        EXPECT_EQ(graph.GetBlender(0)->GetCopyMode(), kCopyModeAdd) << "deck A untouched";
        EXPECT_EQ(graph.GetSource(1)->GetSource(), other.GetVisual());
    });
}

} // namespace

namespace {

struct PurgeRecorder : Observer {
    void ObserverUpdate(Observable&, ObservableData* data) override {
        auto* e = dynamic_cast<VisualLibraryEvent*>(data);
        // Only purge events are recorded, with the visual freed.
        if (e && e->GetType() == kVisualPurged) {
            purged.push_back(e->GetVisual());
        }
    }
    std::vector<VisualSource*> purged;
};

// The window empties a cell and purges the library while the event that
// shows the cell still waits for the engine: the event holds the visual, so
// the frame that handles it draws a picture that still exists, and the
// visual is freed by the first purge after the engine lets it go.
TEST_F(EngineTest, APurgeBetweenPostingAndDrawingFreesNothingTheEngineStillNeeds) {
    VisualLibrary* library = VisualLibrary::Instance();
    PurgeRecorder recorder;
    library->AddObserver(recorder);
    // Each loaded just before use: a purge frees whatever no cell uses.
    const std::string greenFile = StillFile(kGreen), blueFile = StillFile(kBlue);
    VisualSource* red = library->GetVisual(Path(StillFile(kRed).c_str()));
    ASSERT_NE(red, nullptr);
    VisualSource *green = nullptr, *blue = nullptr;
    Lumivo::Cell cellA, cellB, cellC;
    cellA.SetVisual(*red);

    // Engine stopped: the event waits until the next start, which also
    // shows the cell as it is by then, empty.
    engine().TriggerCell(0, cellA);
    cellA.ClearVisual(); // no cell uses red any more
    library->Purge();
    // The waiting trigger event holds red, so the purge frees nothing.
    EXPECT_TRUE(recorder.purged.empty()) << "held by the waiting event";
    StartEngine();
    // The start handles the event with the cell as it is by then, empty, so deck A shows nothing.
    EXPECT_EQ(probe_.Next().deckA, 0u) << "a clean empty deck";
    library->Purge();
    // With the event handled nothing holds red, and this purge frees it.
    EXPECT_EQ(recorder.purged, std::vector<VisualSource*>{red});

    // Engine running: posted and purged between two frames (on the engine
    // thread, so that no frame can come in between).
    Shot shot = probe_.After([&](LMGraph&) {
        green = library->GetVisual(Path(greenFile.c_str()));
        cellB.SetVisual(*green);
        engine().TriggerCell(1, cellB);
        cellB.ClearVisual();
        library->Purge();
    });
    // The trigger event posted in the callback held green through the purge there.
    EXPECT_EQ(recorder.purged, std::vector<VisualSource*>{red}) << "green waits in an event";
    EXPECT_TRUE(PixelNear(shot.deckB, kGreen, 2)) << "the picture the event carried";
    library->Purge();
    // Green playing on deck B keeps it alive.
    EXPECT_EQ(recorder.purged, std::vector<VisualSource*>{red}) << "deck B plays green";
    probe_.After([&](LMGraph&) { engine().StopDeck(1); });
    library->Purge();
    // After deck B stops, the next purge frees green.
    EXPECT_EQ(recorder.purged, (std::vector<VisualSource*>{red, green}));
    EXPECT_EQ(probe_.Next().deckB, 0u);

    // A stopped engine lets go of what its decks played.
    blue = library->GetVisual(Path(blueFile.c_str()));
    ASSERT_NE(blue, nullptr);
    cellC.SetVisual(*blue);
    EXPECT_TRUE(
        PixelNear(probe_.After([&](LMGraph&) { engine().TriggerCell(0, cellC); }).deckA, kBlue, 2));
    cellC.ClearVisual();
    library->Purge();
    // Deck A playing blue keeps it: only red and green are freed.
    EXPECT_EQ(recorder.purged.size(), 2u) << "deck A plays blue";
    engine().Stop();
    library->Purge();
    // The stopped engine let go of blue, and the purge frees it.
    EXPECT_EQ(recorder.purged, (std::vector<VisualSource*>{red, green, blue}));
    library->RemoveObserver(recorder);
}

// Makes the engine thread's initialisation outlast a shortened start
// time-out.
struct SlowLibrary : I_EngineGraphLibrary {
    // Sleeps for delay during the engine thread's initialisation, counting each call.
    bool OnGraphInit(GraphInitParams&) override {
        ++inits;
        std::this_thread::sleep_for(delay);
        return true;
    }
    void OnGraphClose() override { ++closes; }
    // Atomic, since the engine thread writes the counts while the test reads them.
    std::atomic<int> inits{0}, closes{0};
    std::chrono::milliseconds delay{1500};
};

// Counts the process's threads by listing /proc/self/task, skipping the dot entries.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

TEST_F(EngineTest, AStartOutOfTimeStopsTheEngineThreadAndALaterStartWorks) {
    Lumivo::Cell& red = NewCell(kRed);
    engine().TriggerCell(0, red);
    SlowLibrary slow;
    StopWatcher watcher;
    // Threads and GPU objects before the start, to check that the failed start leaves none behind.
    const int threadsBefore = threadCount();
    const long gpuObjectsBefore = GPU::Object::GetLiveCount();
    engine().SetGeneratorLibrary(&slow);
    // A 200 ms start time-out against a 1500 ms initialisation makes the start run out of time.
    engine().SetStartTimeout(200);
    engine().AddObserver(watcher);

    EXPECT_FALSE(engine().Start(display_));
    EXPECT_FALSE(engine().IsRunning());
    EXPECT_EQ(slow.inits, 1);
    // Both counts are 1 as soon as Start returns, so Start came back only after the thread had
    // initialised and closed the library.
    EXPECT_EQ(slow.closes, 1) << "the thread finished its start, then shut down";
    EXPECT_EQ(watcher.types, std::vector<int>{kEngineStoppedEvent});
    EXPECT_EQ(GPU::Object::GetLiveCount(), gpuObjectsBefore) << "renderer and all it made gone";
    // The finished thread still has to leave the process.
    for (int i = 0; i < 500 && threadCount() > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(threadCount(), threadsBefore) << "no engine thread left behind";
    engine().RemoveObserver(watcher);

    // No delay and the default time-out for the later start.
    slow.delay = std::chrono::milliseconds(0);
    engine().SetStartTimeout(EngineAdapter::kStartTimeoutMs);
    StartEngine();
    EXPECT_TRUE(PixelNear(probe_.Next().deckA, kRed, 2)) << "a later start shows the deck again";
    engine().Stop();
    // Detaches the slow library before this test's local goes away.
    engine().SetGeneratorLibrary(nullptr);
}

} // namespace
