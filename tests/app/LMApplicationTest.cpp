/*
 * Tests LMApplication with no running engine. Each test works on the fixture's fresh project and
 * recording window, drives the application through its public operations, and checks the modified
 * flag, the window calls in order, the cells, the clipboard and what the engine adapter was told.
 * The first test is a table: each row gets a fresh fixture and Material, then an optional
 * preparation, then has its calls and flag cleared so that only its act is measured. The other
 * tests cover one operation's edge cases: failed loads, unknown names, unknown decks and missing
 * knob mappings. FakeVisual deletion counts and library sizes show what purging and reset free.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/BankDocument.h"
#include "tests/app/AppTestSupport.h"

namespace {

// One row of the table: the name appears in the failure trace, prepare's own calls and flag
// changes are cleared before act runs, modifies is the expected IsModified afterwards, and calls
// are the expected window calls in their order.
struct Operation {
    const char* name;
    std::function<void()> prepare; // may be empty
    std::function<void()> act;
    bool modifies;
    Calls calls;
};

} // namespace

// What every operation does to the modified flag and which window calls it
// makes, in order.
TEST_F(App, EachOperationMarksTheProjectAndTellsTheWindow) {
    // Makes cell c of bank 0 the edited cell, which copy, cut and paste work on and which decides
    // whether Enter reports a change.
    auto show = [this](int c) { app().ShowCellParams(&cell(0, c)); };
    std::string bankFile = dir_ / "bank.lmvb";
    // Its text is no complete bank, so importing it fails: no modification, and only the chooser
    // call is recorded.
    std::string garbage = dir_.Write("garbage.lmvb", "<LUMIVO_Bank><BANK>");
    const std::vector<Operation> operations = {
        {"trigger", {}, [&] { app().TriggerCell(0, cell(0, 0)); }, false, {"OnCellTriggered(0)"}},
        {"stop", {}, [&] { app().StopDeck(1); }, false, {"OnCellTriggered(1)"}},
        {"switch to another bank",
         {},
         [&] { app().SwitchBank(0, bank(5)); },
         false,
         {"OnBankSwitch(bank 5, 0)"}},
        {"switch to the bank shown", {}, [&] { app().SwitchBank(1, bank(1)); }, false, {}},
        {"visual from a file",
         {},
         [&] { app().SetCellVisual(cell(0, 2), File("c.png").c_str()); },
         true,
         {"OnCellChanged(b0c2, false)"}},
        {"visual from a file that cannot be loaded",
         {},
         [&] { app().SetCellVisual(cell(0, 2), (dir_ / "missing.png").c_str()); },
         true,
         {"OnCellChanged(b0c2, false)"}},
        {"visual cleared",
         {},
         [&] { app().SetCellVisual(cell(0, 0), nullptr); },
         true,
         {"OnCellChanged(b0c0, false)"}},
        {"effect by name",
         {},
         [&] { app().SetCellEffect(cell(0, 2), "Kaleido"); },
         true,
         {"OnCellChanged(b0c2, true)"}},
        {"effect the library does not have",
         {},
         [&] { app().SetCellEffect(cell(0, 0), "Kaleidoscope"); },
         true,
         {"OnCellChanged(b0c0, true)"}},
        {"effect cleared",
         {},
         [&] { app().SetCellEffect(cell(0, 0), nullptr); },
         true,
         {"OnCellChanged(b0c0, true)"}},
        {"parameters",
         {},
         [&] {
             // Default parameters with mask 0x02, the blending field. Even an update that changes
             // nothing in effect marks the project modified and reports OnCellParamUpdate.
             CellParams p;
             app().UpdateCellParams(cell(0, 0), p, 0x02);
         },
         true,
         {"OnCellParamUpdate(b0c0)"}},
        {"show parameters", {}, [&] { show(4); }, false, {"OnShowCellParams(b0c4)"}},
        {"enter on a deck with an active cell",
         [&] { app().TriggerCell(0, cell(0, 0)); },
         [&] { app().ProcessEnter(0); },
         true,
         {}},
        {"enter on the deck whose active cell is edited",
         [&] {
             // Here the deck's active cell is also the edited cell, so Enter reports
             // OnCellChanged(b0c1, false). In the row above, cell 0 is not shown, so Enter
             // modifies without any window call.
             app().TriggerCell(1, cell(0, 1));
             show(1);
         },
         [&] { app().ProcessEnter(1); },
         true,
         {"OnCellChanged(b0c1, false)"}},
        {"enter on a deck with no active cell", {}, [&] { app().ProcessEnter(0); }, false, {}},
        {"copy", [&] { show(0); }, [&] { app().CopyCell(); }, false, {}},
        {"cut a cell with an effect",
         [&] { show(0); },
         [&] { app().CutCell(); },
         true,
         {"OnCellChanged(b0c0, true)"}},
        {"cut a cell without effect",
         [&] { show(1); },
         [&] { app().CutCell(); },
         true,
         {"OnCellChanged(b0c1, false)"}},
        {"paste another effect",
         [&] {
             // Cell 0 holds a.png with Mirror and cell 3 is empty, so the paste changes the effect
             // and both recorded OnCellChanged calls carry true.
             show(0);
             app().CopyCell();
             show(3);
         },
         [&] { app().PasteCell(); },
         true,
         {"OnCellChanged(b0c3, true)", "OnCellChanged(b0c3, true)"}},
        {"paste the same effect",
         [&] {
             // Cell 1 has b.png and no effect, and neither has cell 3, so the effect is unchanged
             // and both calls carry false.
             show(1);
             app().CopyCell();
             show(3);
         },
         [&] { app().PasteCell(); },
         true,
         {"OnCellChanged(b0c3, false)", "OnCellChanged(b0c3, false)"}},
        {"copy with no edited cell", {}, [&] { app().CopyCell(); }, false, {}},
        {"cut with no edited cell", {}, [&] { app().CutCell(); }, false, {}},
        {"paste with no edited cell", {}, [&] { app().PasteCell(); }, false, {}},
        {"clear bank", {}, [&] { app().ClearBank(0); }, true, {"OnReset()"}},
        {"import bank",
         [&] {
             // ImportBank with only a deck asks the window for a file ("Choose a file", "*.lmvb")
             // and imports whatever openChoice returns; an empty choice is the cancel case below.
             ASSERT_TRUE(ExportBank(Path(bankFile), bank(0)));
             window_.openChoice = bankFile;
         },
         [&] { app().ImportBank(1); },
         true,
         {"ChooseFileToOpen(Choose a file, *.lmvb)", "OnReset()"}},
        {"import a file that is no bank",
         [&] { window_.openChoice = garbage; },
         [&] { app().ImportBank(1); },
         false,
         {"ChooseFileToOpen(Choose a file, *.lmvb)"}},
        {"import cancelled",
         {},
         [&] { app().ImportBank(1); },
         false,
         {"ChooseFileToOpen(Choose a file, *.lmvb)"}},
        {"export bank",
         [&] { window_.saveChoice = bankFile; },
         [&] { app().ExportBank(0); },
         false,
         {"ChooseFileToSave(Choose a file, *.lmvb)"}},
        {"background", {}, [&] { app().SetBackground(File("bg.png").c_str()); }, false, {}},
        {"no background", {}, [&] { app().SetBackground(nullptr); }, false, {}},
        {"master effect",
         {},
         [&] { app().SetMasterEffect("Tiling"); },
         false,
         {"OnMasterFXChanged()"}},
        {"master on", {}, [&] { app().EnableMaster(true); }, false, {"OnMasterFXChanged()"}},
        {"purge", {}, [&] { app().PurgeVisuals(); }, false, {}},
    };
    // Fresh and Material per row keep rows independent, because many acts edit bank 0 or the
    // clipboard.
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        Fresh();
        Material();
        if (op.prepare) {
            op.prepare();
        }
        // Cleared after prepare so that, for example, the trigger in an Enter row counts neither
        // as a call nor as a modification.
        window_.calls.clear();
        app().ClearModified();
        op.act();
        EXPECT_EQ(app().IsModified(), op.modifies);
        EXPECT_EQ(window_.calls, op.calls);
    }
}

// Setting the same effect a second time still marks the project modified. Both ClearModified and
// Reset clear the flag.
TEST_F(App, ResetAndClearModifiedClearTheFlag) {
    Material();
    app().SetCellEffect(cell(0, 2), "Invert");
    ASSERT_TRUE(app().IsModified());
    app().ClearModified();
    EXPECT_FALSE(app().IsModified());

    app().SetCellEffect(cell(0, 2), "Invert");
    ASSERT_TRUE(app().IsModified());
    app().Reset();
    EXPECT_FALSE(app().IsModified());
}

// Covers every path of SetCellVisual that must neither add to the library nor touch the cell's
// parameters.
TEST_F(App, SettingAVisualLoadsItOnceOrLeavesTheCellAsItWas) {
    Material();
    VisualSource* a = cell(0, 0).GetVisual();
    ASSERT_NE(a, nullptr);
    struct Case {
        const char* name;
        std::string path;
        bool null;
        bool result;
        VisualSource* expected;
    };
    const Case cases[] = {
        {"a file already loaded is shared", dir_ / "a.png", false, true, a},
        {"a file that cannot be loaded changes nothing", dir_ / "missing.png", false, false, a},
        {"an empty path clears", "", false, true, nullptr},
        {"no path clears", "", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumivo::Cell& target = cell(3, 3);
        // Each case restarts from a.png and maskCenter 0.25, so the check below shows that the
        // parameters survive every outcome, including a failed load.
        target.SetVisual(*a);
        target.GetParams().maskCenter = 0.25f;
        // None of the four cases may grow the library: a loaded file is shared, a missing one
        // fails, and an empty or absent path only clears the cell.
        int loaded = VisualLibrary::Instance()->GetCount();
        EXPECT_EQ(app().SetCellVisual(target, c.null ? nullptr : c.path.c_str()), c.result);
        EXPECT_EQ(target.GetVisual(), c.expected);
        EXPECT_FLOAT_EQ(target.GetParams().maskCenter, 0.25f);
        EXPECT_EQ(VisualLibrary::Instance()->GetCount(), loaded);
    }

    // A new file joins the library and the cell.
    EXPECT_TRUE(app().SetCellVisual(cell(3, 3), File("new.png").c_str()));
    ASSERT_NE(cell(3, 3).GetVisual(), nullptr);
    // A newly loaded visual keeps the full path it was loaded from.
    EXPECT_STREQ(cell(3, 3).GetVisual()->GetPath().GetPath(), (dir_ / "new.png").c_str());
}

// Only a name the library has replaces the cell's effect parameters with the effect's defaults.
TEST_F(App, SettingAnEffectTakesItsDefaultsOrLeavesTheCellAsItWas) {
    Effect* kaleido = Fx("Kaleido");
    ASSERT_NE(kaleido, nullptr);
    struct Case {
        const char* name;
        const char* effect;
        Effect* expected;
        bool defaults; // effect parameters are the effect's defaults
    };
    // Lookup is case-sensitive: "kaleido" is not found, so Mirror and both parameters stay. A null
    // or empty name clears the effect but keeps the parameters.
    const Case cases[] = {
        {"a name of the library", "Kaleido", kaleido, true},
        {"a name the library does not have", "kaleido", Fx("Mirror"), false},
        {"no name", nullptr, nullptr, false},
        {"an empty name", "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumivo::Cell& target = cell(2, 8);
        target.SetEffect(*Fx("Mirror"));
        target.GetParams().fxParam1 = 0.125f;
        target.GetParams().fxParam2 = 0.875f;
        app().SetCellEffect(target, c.effect);
        EXPECT_EQ(target.GetEffect(), c.expected);
        if (c.defaults) {
            EXPECT_FLOAT_EQ(target.GetParams().fxParam1, kaleido->GetPameterDefault(0));
            EXPECT_FLOAT_EQ(target.GetParams().fxParam2, kaleido->GetPameterDefault(1));
        } else {
            EXPECT_FLOAT_EQ(target.GetParams().fxParam1, 0.125f);
            EXPECT_FLOAT_EQ(target.GetParams().fxParam2, 0.875f);
        }
    }
}

// The mask only says which fields changed. The running-engine tests show that only those fields
// reach the deck, while the cell always stores the whole struct.
TEST_F(App, ParametersAreTakenWhole) {
    CellParams p;
    p.playMode = kPlayPingPong;
    p.blendingMode = kBlendMinimum;
    p.maskingMode = kMaskChrominance;
    p.maskCenter = 0.75f;
    p.maskWidth = 0.3f;
    p.fxParam1 = 0.1f;
    p.fxParam2 = 0.9f;
    p.text = "Hello";
    // Only the blending mode is said to have changed; the cell still takes
    // everything.
    app().UpdateCellParams(cell(4, 4), p, 0x02);
    EXPECT_EQ(cell(4, 4).GetParams(), p);
}

TEST_F(App, TheClipboardCopiesCutsAndPastesTheEditedCell) {
    Material();
    // A copy of the cell taken before any operation, so later edits to cell (0, 0) cannot move the
    // expectations.
    const Lumivo::Cell original = cell(0, 0);
    app().ShowCellParams(&cell(0, 0));
    EXPECT_EQ(app().GetEditedCell(), &cell(0, 0));

    app().CopyCell();
    EXPECT_EQ(app().GetClipboard().GetVisual(), original.GetVisual());
    EXPECT_EQ(app().GetClipboard().GetEffect(), original.GetEffect());
    EXPECT_EQ(app().GetClipboard().GetParams(), original.GetParams());
    EXPECT_EQ(cell(0, 0).GetVisual(), original.GetVisual()); // copying leaves the cell

    // Pasting into a cell of another bank replaces its visual, effect and parameters with the
    // clipboard's.
    app().ShowCellParams(&cell(5, 2));
    app().PasteCell();
    EXPECT_EQ(cell(5, 2).GetVisual(), original.GetVisual());
    EXPECT_EQ(cell(5, 2).GetEffect(), original.GetEffect());
    EXPECT_EQ(cell(5, 2).GetParams(), original.GetParams());
    // The pasted cell is a copy: editing it leaves the clipboard.
    cell(5, 2).GetParams().text = "changed";
    EXPECT_EQ(app().GetClipboard().GetParams().text, original.GetParams().text);

    app().ShowCellParams(&cell(0, 1));
    VisualSource* b = cell(0, 1).GetVisual();
    // Cut moves the visual into the clipboard and leaves the cell empty with default parameters.
    app().CutCell();
    EXPECT_EQ(app().GetClipboard().GetVisual(), b);
    EXPECT_EQ(cell(0, 1).GetVisual(), nullptr);
    EXPECT_EQ(cell(0, 1).GetEffect(), nullptr);
    EXPECT_EQ(cell(0, 1).GetParams(), CellParams());

    app().ResetClipboard();
    EXPECT_EQ(app().GetClipboard().GetVisual(), nullptr);
    EXPECT_EQ(app().GetClipboard().GetEffect(), nullptr);
    EXPECT_EQ(app().GetClipboard().GetParams(), CellParams());
}

// After ShowCellParams(nullptr), cut and paste do nothing: the clipboard keeps cell 0's visual and
// cell 0 keeps its own.
TEST_F(App, WithoutAnEditedCellTheClipboardIsLeftAlone) {
    Material();
    app().ShowCellParams(&cell(0, 0));
    app().CopyCell();
    app().ShowCellParams(nullptr);
    EXPECT_EQ(app().GetEditedCell(), nullptr);
    app().CutCell();
    app().PasteCell();
    EXPECT_EQ(app().GetClipboard().GetVisual(), cell(0, 0).GetVisual());
    EXPECT_NE(cell(0, 0).GetVisual(), nullptr);
}

// SwitchBank only changes which bank the deck shows. The engine keeps its active cell and the
// deck's last triggered bank stays bank 0.
TEST_F(App, SwitchingBanksShowsTheBankWithoutChangingWhatPlays) {
    Material();
    app().TriggerCell(0, cell(0, 0));
    app().SwitchBank(0, bank(7));
    EXPECT_EQ(Project::Instance()->GetDeck(0).GetBank(), &bank(7));
    EXPECT_EQ(Project::Instance()->GetDeck(1).GetBank(), &bank(1));
    EXPECT_EQ(engine().GetActiveCell(0), &cell(0, 0));
    EXPECT_EQ(app().GetLastTriggeredBank(0), &bank(0));

    // A bank that belongs to no project now is refused.
    Bank stray;
    window_.calls.clear();
    app().SwitchBank(0, stray);
    EXPECT_EQ(Project::Instance()->GetDeck(0).GetBank(), &bank(7));
    EXPECT_TRUE(window_.calls.empty());
}

// The bank is recorded at trigger time. After showing 9, triggering cell (9, 4) and switching to
// 10, deck 1 still reports bank 9, and Reset clears it.
TEST_F(App, TheLastTriggeredBankIsTheDecksBankWhenItTriggered) {
    Material();
    EXPECT_EQ(app().GetLastTriggeredBank(0), nullptr);
    EXPECT_EQ(app().GetLastTriggeredBank(1), nullptr);
    app().SwitchBank(1, bank(9));
    app().TriggerCell(1, cell(9, 4));
    app().SwitchBank(1, bank(10));
    EXPECT_EQ(app().GetLastTriggeredBank(1), &bank(9));
    EXPECT_EQ(app().GetLastTriggeredBank(0), nullptr);
    app().Reset();
    EXPECT_EQ(app().GetLastTriggeredBank(1), nullptr);
}

// Deck 0 shows bank 0 in a fresh project, so only bank 0 is emptied. The text stored through mask
// 0x80 in bank 1 must survive.
TEST_F(App, ClearingABankEmptiesOnlyTheDecksCurrentBank) {
    Material();
    ASSERT_TRUE(app().SetCellVisual(cell(1, 0), File("other.png").c_str()));
    CellParams p;
    p.text = "kept";
    app().UpdateCellParams(cell(1, 0), p, 0x80);
    app().ClearBank(0);
    for (int c = 0; c < Bank::kCellCount; ++c) {
        EXPECT_EQ(cell(0, c).GetVisual(), nullptr) << c;
        EXPECT_EQ(cell(0, c).GetEffect(), nullptr) << c;
        EXPECT_EQ(cell(0, c).GetParams(), CellParams()) << c;
    }
    EXPECT_NE(cell(1, 0).GetVisual(), nullptr);
    EXPECT_EQ(cell(1, 0).GetParams().text, "kept");
}

TEST_F(App, ABankTravelsThroughItsFileToAnotherDeck) {
    Material();
    CellParams p;
    p.text = "travelling";
    p.maskingMode = kMaskLuminance;
    // With mask 0xFF the cell stores every field; text and masking mode are the ones checked to
    // survive the export and import.
    app().UpdateCellParams(cell(0, 0), p, 0xFF);
    std::string file = dir_ / "out.lmvb";
    ASSERT_TRUE(app().ExportBank(0, Path(file)));
    ASSERT_TRUE(app().ImportBank(1, Path(file)));
    for (int c = 0; c < Bank::kCellCount; ++c) {
        // Visual pointers compare equal because the import finds the same files already in the
        // library and shares them.
        EXPECT_EQ(cell(1, c).GetVisual(), cell(0, c).GetVisual()) << c;
        EXPECT_EQ(cell(1, c).GetEffect(), cell(0, c).GetEffect()) << c;
        EXPECT_EQ(cell(1, c).GetParams(), cell(0, c).GetParams()) << c;
    }

    // A file that cannot be read leaves the bank as it was.
    app().ClearModified();
    std::string broken = dir_.Write("broken.lmvb", "<LUMIVO_Bank PATH=\"\"><CELL/>");
    EXPECT_FALSE(app().ImportBank(1, Path(broken)));
    EXPECT_FALSE(app().ImportBank(1, Path(dir_ / "absent.lmvb")));
    EXPECT_EQ(cell(1, 0).GetParams().text, "travelling");
    EXPECT_FALSE(app().IsModified());
}

// After cutting cell 1, only the clipboard holds b.png. Purge empties the clipboard and deletes
// exactly that one visual, and leaves a.png, which cell 0 still uses.
TEST_F(App, PurgingEmptiesTheClipboardAndFreesWhatOnlyItHeld) {
    Material();
    app().ShowCellParams(&cell(0, 1));
    app().CutCell(); // b.png is now held by the clipboard alone
    ASSERT_NE(app().GetClipboard().GetVisual(), nullptr);
    int deleted = FakeVisual::deleted;
    app().PurgeVisuals();
    EXPECT_EQ(FakeVisual::deleted, deleted + 1);
    EXPECT_EQ(app().GetClipboard().GetVisual(), nullptr);
    EXPECT_EQ(VisualLibrary::Instance()->GetCount(), 1); // a.png, in cell 0
}

// Reset drops every pointer into the old project: edited cell, clipboard, last triggered bank,
// library contents, and the engine's active cell and background. It makes exactly one window call,
// OnReset.
TEST_F(App, ResetForgetsTheProjectAndEverythingThatPointedIntoIt) {
    Material();
    app().ShowCellParams(&cell(0, 0));
    app().CopyCell();
    app().TriggerCell(0, cell(0, 0));
    app().SetBackground(File("bg.png").c_str());
    window_.calls.clear();

    app().Reset();
    EXPECT_EQ(app().GetEditedCell(), nullptr);
    EXPECT_EQ(app().GetClipboard().GetVisual(), nullptr);
    EXPECT_EQ(app().GetClipboard().GetEffect(), nullptr);
    EXPECT_EQ(app().GetLastTriggeredBank(0), nullptr);
    EXPECT_EQ(cell(0, 0).GetVisual(), nullptr); // a new empty project
    EXPECT_EQ(VisualLibrary::Instance()->GetCount(), 0);
    EXPECT_EQ(engine().GetActiveCell(0), nullptr);
    EXPECT_EQ(engine().GetBackground(), nullptr);
    EXPECT_EQ(window_.calls, Calls{"OnReset()"});
}

// A deck number other than 0 or 1 is refused with a log line.
TEST_F(App, AnUnknownDeckChangesNothing) {
    Material();
    const std::vector<std::pair<const char*, std::function<void(DeckSelect)>>> operations = {
        {"trigger", [&](DeckSelect d) { app().TriggerCell(d, cell(0, 0)); }},
        {"stop", [&](DeckSelect d) { app().StopDeck(d); }},
        {"switch", [&](DeckSelect d) { app().SwitchBank(d, bank(4)); }},
        {"enter", [&](DeckSelect d) { app().ProcessEnter(d); }},
        {"clear", [&](DeckSelect d) { app().ClearBank(d); }},
        {"import", [&](DeckSelect d) { app().ImportBank(d); }},
        {"export", [&](DeckSelect d) { app().ExportBank(d); }},
    };
    // -1, 2 and 7 fall on each side of the valid decks 0 and 1. After each refused call the
    // window, the flag, cell 0 and both decks' banks are checked, and the last triggered bank of a
    // refused deck reads as none.
    for (DeckSelect deck : {-1, 2, 7}) {
        for (const auto& op : operations) {
            SCOPED_TRACE(std::string(op.first) + " on deck " + std::to_string(deck));
            op.second(deck);
            EXPECT_TRUE(window_.calls.empty());
            EXPECT_FALSE(app().IsModified());
            EXPECT_NE(cell(0, 0).GetVisual(), nullptr);
            EXPECT_EQ(Project::Instance()->GetDeck(0).GetBank(), &bank(0));
            EXPECT_EQ(Project::Instance()->GetDeck(1).GetBank(), &bank(1));
            EXPECT_EQ(app().GetLastTriggeredBank(deck), nullptr);
        }
    }
    // Both active cells stay empty because no refused trigger reached the engine.
    EXPECT_EQ(engine().GetActiveCell(0), nullptr);
    EXPECT_EQ(engine().GetActiveCell(1), nullptr);
}

// Enter keeps the positions of the deck's own two effect knobs in its active
// cell, and only there.
TEST_F(App, EnterKeepsTheDecksEffectKnobsInItsActiveCell) {
    struct Case {
        DeckSelect deck;
        const char* knob1;
        const char* knob2;
    };
    // Deck 0 reads the FXA knobs and deck 1 the FXB knobs.
    const Case cases[] = {{0, "FXA_CC_1", "FXA_CC_2"}, {1, "FXB_CC_1", "FXB_CC_2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deck);
        Fresh();
        Material();
        // The other deck's knobs sit elsewhere.
        room_->SetMapping("FXA_CC_1", 0.9f);
        room_->SetMapping("FXA_CC_2", 0.9f);
        room_->SetMapping("FXB_CC_1", 0.9f);
        room_->SetMapping("FXB_CC_2", 0.9f);
        // The deck's own knobs are overwritten after all four were set to 0.9, so reading the
        // other deck's knobs would store 0.9 and fail.
        room_->SetMapping(c.knob1, 0.125f);
        room_->SetMapping(c.knob2, 0.625f);
        app().TriggerCell(c.deck, cell(0, 0));
        CellParams before = cell(0, 0).GetParams();
        app().ProcessEnter(c.deck);
        // Only the two effect parameters may change. Cell 1, never triggered, keeps default
        // parameters.
        CellParams expected = before;
        expected.fxParam1 = 0.125f;
        expected.fxParam2 = 0.625f;
        EXPECT_EQ(cell(0, 0).GetParams(), expected);
        EXPECT_EQ(cell(0, 1).GetParams(), CellParams());
    }
}

TEST_F(App, EnterWithoutAKnobMappingKeepsThatParameter) {
    Material();
    // FXA_CC_2 is mapped and FXA_CC_1 is not, so Enter changes fxParam2 to 0.25 and leaves
    // fxParam1 as it was.
    room_->SetMapping("FXA_CC_2", 0.25f); // no "FXA_CC_1"
    app().TriggerCell(0, cell(0, 0));
    float p1 = cell(0, 0).GetParams().fxParam1;
    app().ProcessEnter(0);
    EXPECT_FLOAT_EQ(cell(0, 0).GetParams().fxParam1, p1);
    EXPECT_FLOAT_EQ(cell(0, 0).GetParams().fxParam2, 0.25f);

    // Without a control room at all nothing is read.
    EngineControls::InstallControlRoom(nullptr);
    // Set by hand to a value other than the still-mapped 0.25, so a read would show up as a
    // change.
    cell(0, 0).GetParams().fxParam2 = 0.75f;
    app().ProcessEnter(0);
    EXPECT_FLOAT_EQ(cell(0, 0).GetParams().fxParam1, p1);
    EXPECT_FLOAT_EQ(cell(0, 0).GetParams().fxParam2, 0.75f);
}

// What the engine is told, read back from the adapter.

TEST_F(App, TriggeringAndStoppingSetTheDecksActiveCell) {
    Material();
    // Deck d triggers cell d of bank 0, so each deck gets a different cell.
    for (DeckSelect deck : {0, 1}) {
        SCOPED_TRACE(deck);
        app().TriggerCell(deck, cell(0, deck));
        EXPECT_EQ(engine().GetActiveCell(deck), &cell(0, deck));
        app().StopDeck(deck);
        EXPECT_EQ(engine().GetActiveCell(deck), nullptr);
    }
}

TEST_F(App, ClearingABankStopsEachDeckPlayingOneOfItsCells) {
    struct Case {
        const char* name;
        // bankA and cellA give deck A's triggered cell; bank -1 means nothing is triggered on that
        // deck.
        int bankA, cellA; // the cell triggered on deck A (bank -1: none)
        int bankB, cellB;
        bool stopsA, stopsB;
    };
    // Deck A shows bank 0, which is the bank cleared.
    const Case cases[] = {
        {"both decks on the bank", 0, 0, 0, 1, true, true},
        {"both decks on the same cell", 0, 4, 0, 4, true, true},
        {"deck B on another bank", 0, 8, 1, 0, true, false},
        {"deck A on another bank", 3, 0, 0, 2, false, true},
        {"nothing playing", -1, 0, -1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Material();
        Lumivo::Cell* a = c.bankA < 0 ? nullptr : &cell(c.bankA, c.cellA);
        Lumivo::Cell* b = c.bankB < 0 ? nullptr : &cell(c.bankB, c.cellB);
        if (a) {
            app().TriggerCell(0, *a);
        }
        if (b) {
            app().TriggerCell(1, *b);
        }
        app().ClearBank(0);
        EXPECT_EQ(engine().GetActiveCell(0), c.stopsA ? nullptr : a);
        EXPECT_EQ(engine().GetActiveCell(1), c.stopsB ? nullptr : b);
    }
}

TEST_F(App, TheMasterEffectIsTheLibrarysEffectOfThatNameOrNone) {
    struct Case {
        const char* name;
        Effect* expected;
    };
    const Case cases[] = {
        {"Tiling", Fx("Tiling")},    {"RotoZoom", Fx("RotoZoom")},
        {"No Such Effect", nullptr}, {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        // Starting each case from Mirror lets a null expectation show that the master effect was
        // actually cleared.
        app().SetMasterEffect("Mirror");
        ASSERT_EQ(engine().GetMasterFX(), Fx("Mirror"));
        app().SetMasterEffect(c.name);
        EXPECT_EQ(engine().GetMasterFX(), c.expected);
    }
}

// A file that cannot be loaded keeps the old background. An empty path or no path clears it.
TEST_F(App, TheBackgroundIsTheLibrarysVisualOrStaysWhenItCannotBeLoaded) {
    std::string bg = File("bg.png");
    app().SetBackground(bg.c_str());
    VisualSource* visual = engine().GetBackground();
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(VisualLibrary::Instance()->GetVisual(Path(bg)), visual);

    app().SetBackground((dir_ / "missing.png").c_str());
    EXPECT_EQ(engine().GetBackground(), visual);

    app().SetBackground("");
    EXPECT_EQ(engine().GetBackground(), nullptr);
    app().SetBackground(bg.c_str());
    app().SetBackground(nullptr);
    EXPECT_EQ(engine().GetBackground(), nullptr);
}

// The background is in no cell, yet purging deletes nothing and the library keeps its one visual.
TEST_F(App, PurgingKeepsTheBackground) {
    app().SetBackground(File("bg.png").c_str());
    VisualSource* visual = engine().GetBackground();
    ASSERT_NE(visual, nullptr);
    int deleted = FakeVisual::deleted;
    app().PurgeVisuals();
    EXPECT_EQ(FakeVisual::deleted, deleted);
    EXPECT_EQ(VisualLibrary::Instance()->GetCount(), 1);
}

// Cut empties the cell but leaves the engine's active cell pointing at it. The running-engine
// tests show that the deck then shows nothing.
TEST_F(App, CuttingTheActiveCellLeavesItActive) {
    Material();
    app().TriggerCell(0, cell(0, 0));
    app().ShowCellParams(&cell(0, 0));
    app().CutCell();
    EXPECT_EQ(engine().GetActiveCell(0), &cell(0, 0));
}
