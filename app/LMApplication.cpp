/*
 * Carries out the application's operations on decks, cells and banks. Each deck operation first
 * passes validDeck. It then changes the project's cells or banks and passes the change to the
 * engine adapter. Only after that does it call the main window, if one is set, so the window
 * redraws from the updated state. These methods share the edited cell, the clipboard cell, the
 * last-triggered bank of each deck and the modified flag. Reset clears all four after it has reset
 * the engine, the visual library and the project, in that order.
 */
#include "app/LMApplication.h"

#include <wx/intl.h>
#include <wx/settings.h>

#include <cstdint>

#include "app/MainWindowInterface.h"
#include "effects/EffectLibrary.h"
#include "engine/ControlAccess.h"
#include "engine/EngineAdapter.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "model/BankDocument.h"
#include "model/VisualLibrary.h"

namespace {

// Every field of the cell.
const int kAllFields = 0xFFFF;

// The same title and wildcard serve both the open and the save dialog of bank import and export.
const char* const kBankDialogTitle = "Choose a file";
const char* const kBankWildcard = "*.lmvb";

// The pointer as an unsigned, for the %x of trace lines.
unsigned shortAddress(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// True only for a non-null, non-empty string; the setters below treat both null and "" as none.
bool given(const char* text) {
    return text && *text;
}

} // namespace

LMApplication::LMApplication() {
    // The visual library must never purge the background the engine draws;
    // the engine's own picture of it is the one to ask.
    VisualLibrary::Instance()->SetBackgroundQuery([]() -> VisualSource* {
        // Checking Exists first means a purge with no engine adapter gets null and never reaches
        // the adapter.
        return EngineAdapter::Exists() ? EngineAdapter::Instance()->GetBackground() : nullptr;
    });
}

LMApplication::~LMApplication() {
    // Uninstalls only when this object is the installed one, so destroying another application
    // leaves the installed one in place.
    if (Get() == this) {
        Install(nullptr);
    }
}

LMApplication* LMApplication::Instance() {
    // Get returns the installed ApplicationBase; the cast assumes the installed one is an
    // LMApplication.
    return static_cast<LMApplication*>(Get());
}

bool LMApplication::validDeck(DeckSelect deck, const char* operation) {
    // Only decks 0 and 1 pass; for example, deck 2 logs "TriggerCell: there is no deck 2; nothing
    // done" and gives false.
    if (deck == 0 || deck == 1) {
        return true;
    }
    Trace::UserLog("%s: there is no deck %d; nothing done", operation, deck);
    return false;
}

void LMApplication::TriggerCell(DeckSelect deck, Lumivo::Cell& cell) {
    if (!validDeck(deck, "TriggerCell")) {
        return;
    }
    // Records the deck's current bank, which need not be the bank holding cell; it is read before
    // the engine triggers.
    lastTriggered_[deck] = Project::Instance()->GetDeck(deck).GetBank();
    EngineAdapter::Instance()->TriggerCell(deck, cell);
    if (window_) {
        window_->OnCellTriggered(deck);
    }
}

void LMApplication::StopDeck(DeckSelect deck) {
    if (!validDeck(deck, "StopDeck")) {
        return;
    }
    EngineAdapter::Instance()->StopDeck(deck);
    // A stop sends OnCellTriggered too, so the deck's cells and effect are redrawn.
    if (window_) {
        window_->OnCellTriggered(deck);
    }
}

void LMApplication::SwitchBank(DeckSelect deck, Bank& bank) {
    if (!validDeck(deck, "SwitchBank")) {
        return;
    }
    Project* project = Project::Instance();
    // A bank of a project that a reset has deleted must never be shown;
    // compared by address, as such a bank cannot be read any more.
    bool ours = false;
    // A linear scan that ends at the first match, because the condition also tests ours.
    for (int i = 0; i < project->GetBankCount() && !ours; ++i) {
        ours = project->GetBank(i) == &bank;
    }
    if (!ours) {
        Trace::UserLog("SwitchBank: the bank is not one of the project's; deck %d keeps its bank",
                       deck);
        return;
    }
    Deck& shown = project->GetDeck(deck);
    // Selecting the bank that is already shown does nothing: no selection and no window call.
    if (shown.GetBank() == &bank) {
        return;
    }
    shown.SelectBank(bank);
    if (window_) {
        window_->OnBankSwitch(bank, deck);
    }
}

Bank* LMApplication::GetLastTriggeredBank(DeckSelect deck) const {
    // Any other deck gives null without a log line, unlike the operations guarded by validDeck.
    return deck == 0 || deck == 1 ? lastTriggered_[deck] : nullptr;
}

bool LMApplication::SetCellVisual(Lumivo::Cell& cell, const char* path) {
    // Set before the load is tried, so even a failed load marks the project modified, and the
    // window is still told below.
    modified_ = true;
    bool result = true;
    // A non-empty path loads through the visual library; null or empty clears the visual and
    // updates the engine with its third flag false.
    if (given(path)) {
        VisualSource* visual = VisualLibrary::Instance()->GetVisual(Path(path));
        if (visual) {
            cell.SetVisual(*visual);
            Trace::Dump("Updating cell %x with movie %s", shortAddress(&cell), path);
            EngineAdapter::Instance()->UpdateCell(cell, true, false, true, kAllFields);
        } else {
            Trace::UserLog("Could not load %s; the cell keeps its visual", path);
            result = false;
        }
    } else {
        cell.ClearVisual();
        EngineAdapter::Instance()->UpdateCell(cell, true, false, false, kAllFields);
    }
    // Called on success and on failure alike, with effectChanged false, since only the visual was
    // touched.
    if (window_) {
        window_->OnCellChanged(cell, false);
    }
    return result;
}

void LMApplication::SetCellEffect(Lumivo::Cell& cell, const char* name) {
    modified_ = true;
    if (given(name)) {
        Effect* effect = EffectLibrary::Instance()->FindByName(name);
        // For an unknown name, neither the cell nor the engine changes, but the window still gets
        // OnCellChanged with effectChanged true.
        if (!effect) {
            Trace::UserLog("There is no effect named \"%s\"; the cell keeps its effect", name);
            if (window_) {
                window_->OnCellChanged(cell, true);
            }
            return;
        }
        cell.SetEffect(*effect);
        Trace::Dump("Updating cell %x with effect %s", shortAddress(&cell), name);
    } else {
        cell.ClearEffect();
    }
    // Reached both after setting and after clearing the effect; here the engine update sets the
    // second flag where SetCellVisual sets the first.
    EngineAdapter::Instance()->UpdateCell(cell, false, true, false, kAllFields);
    if (window_) {
        window_->OnCellChanged(cell, true);
    }
}

void LMApplication::UpdateCellParams(Lumivo::Cell& cell, CellParams& params, int changeMask) {
    modified_ = true;
    // The cell takes the whole params struct, while the engine hears only of the fields in
    // changeMask.
    cell.SetParams(params);
    EngineAdapter::Instance()->UpdateCellParams(cell, changeMask);
    if (window_) {
        window_->OnCellParamUpdate(cell);
    }
}

void LMApplication::ShowCellParams(Lumivo::Cell* cell) {
    // Null is accepted; it leaves no cell edited, and then Copy, Cut and Paste do nothing.
    edited_ = cell;
    if (window_) {
        window_->OnShowCellParams(cell);
    }
}

void LMApplication::ProcessEnter(DeckSelect deck) {
    if (!validDeck(deck, "ProcessEnter")) {
        return;
    }
    Lumivo::Cell* active = EngineAdapter::Instance()->GetActiveCell(deck);
    if (!active) {
        return;
    }
    // The row is the deck and the column is the parameter: deck 1 reads FXB_CC_1 into fxParam1 and
    // FXB_CC_2 into fxParam2. validDeck has already kept deck at 0 or 1, so the index is in range.
    static const char* const knobs[2][2] = {{"FXA_CC_1", "FXA_CC_2"}, {"FXB_CC_1", "FXB_CC_2"}};
    CellParams& params = active->GetParams();
    // Pointers into the active cell's own params, so knob values are written into the cell in
    // place, with no SetParams call and no engine update.
    float* fields[2] = {&params.fxParam1, &params.fxParam2};
    for (int i = 0; i < 2; ++i) {
        // A knob the mapping does not have leaves its parameter alone.
        if (I_ControlChannel* knob = EngineControls::FindMapping(knobs[deck][i])) {
            *fields[i] = knob->GetValue();
        } else {
            Trace::UserLog("ProcessEnter: no value for %s; effect parameter %d kept",
                           knobs[deck][i], i + 1);
        }
    }
    // The window hears of the change only when the active cell is also the edited one.
    if (active == edited_ && window_) {
        window_->OnCellChanged(*active, false);
    }
    // Set whenever there is an active cell, even if no knob mapping was found.
    modified_ = true;
}

void LMApplication::CopyCell() {
    if (!edited_) {
        return;
    }
    // Copies the whole cell; copying leaves modified_ as it was.
    clipboard_ = *edited_;
}

void LMApplication::CutCell() {
    if (!edited_) {
        return;
    }
    modified_ = true;
    // Taken before Reset, so the window learns whether the cut removed an effect; a cell without
    // an effect reports false.
    const bool effectChanged = edited_->GetEffect() != nullptr;
    clipboard_ = *edited_;
    // The clipboard copy was taken first, so the cut content survives the reset.
    edited_->Reset();
    EngineAdapter::Instance()->UpdateCell(*edited_, true, true, true, kAllFields);
    if (window_) {
        window_->OnCellChanged(*edited_, effectChanged);
    }
}

void LMApplication::PasteCell() {
    if (!edited_) {
        return;
    }
    modified_ = true;
    // The window shows the deck's current effect from the cell: it must
    // hear when pasting brought another one.
    const bool effectChanged = edited_->GetEffect() != clipboard_.GetEffect();
    *edited_ = clipboard_;
    if (window_) {
        window_->OnCellChanged(*edited_, effectChanged);
    }
    EngineAdapter::Instance()->UpdateCell(*edited_, true, true, true, kAllFields);
    if (window_) {
        window_->OnCellChanged(*edited_, effectChanged);
    }
}

void LMApplication::ResetClipboard() {
    clipboard_.Reset();
}

void LMApplication::ClearBank(DeckSelect deck) {
    if (!validDeck(deck, "ClearBank")) {
        return;
    }
    modified_ = true;
    Bank* bank = Project::Instance()->GetDeck(deck).GetBank();
    EngineAdapter* engine = EngineAdapter::Instance();
    // Before the bank is reset, any deck whose active cell lies in this bank is stopped. Both
    // decks are checked against each of the kCellCount cells.
    for (int i = 0; i < Bank::kCellCount; ++i) {
        Lumivo::Cell* cell = &bank->GetCell(i);
        for (DeckSelect d = 0; d < 2; ++d) {
            if (engine->GetActiveCell(d) == cell) {
                engine->StopDeck(d);
            }
        }
    }
    bank->Reset();
    // OnReset is used rather than OnCellChanged, since every cell of the bank may have changed.
    if (window_) {
        window_->OnReset();
    }
}

void LMApplication::ImportBank(DeckSelect deck) {
    if (!validDeck(deck, "ImportBank")) {
        return;
    }
    // Without a window there is no dialog, so the import is refused with a log line.
    if (!window_) {
        Trace::UserLog("ImportBank: no window to choose a bank file with");
        return;
    }
    std::string file = window_->ChooseFileToOpen(kBankDialogTitle, kBankWildcard);
    // An empty name means the user cancelled, and nothing is read.
    if (!file.empty()) {
        ImportBank(deck, Path(file));
    }
}

void LMApplication::ExportBank(DeckSelect deck) {
    if (!validDeck(deck, "ExportBank")) {
        return;
    }
    if (!window_) {
        Trace::UserLog("ExportBank: no window to choose a bank file with");
        return;
    }
    std::string file = window_->ChooseFileToSave(kBankDialogTitle, kBankWildcard);
    if (!file.empty()) {
        ExportBank(deck, Path(file));
    }
}

bool LMApplication::ImportBank(DeckSelect deck, const Path& file) {
    if (!validDeck(deck, "ImportBank")) {
        return false;
    }
    Bank* bank = Project::Instance()->GetDeck(deck).GetBank();
    // The global ImportBank fills the deck's bank in place. When it fails, the modified flag, the
    // engine and the window are left alone.
    if (!::ImportBank(file, *bank)) {
        return false;
    }
    modified_ = true;
    // A cell playing on a deck now holds other material: the deck must
    // play it too, or it would keep a visual that no cell holds any more and
    // that the next purge frees under it.
    EngineAdapter* engine = EngineAdapter::Instance();
    // Every cell of the bank is sent to the engine, not only the active ones, with all three flags
    // true and all fields.
    for (int i = 0; i < Bank::kCellCount; ++i) {
        engine->UpdateCell(bank->GetCell(i), true, true, true, kAllFields);
    }
    if (window_) {
        window_->OnReset();
    }
    return true;
}

bool LMApplication::ExportBank(DeckSelect deck, const Path& file) {
    if (!validDeck(deck, "ExportBank")) {
        return false;
    }
    // Export only reads the bank, so it neither sets modified_ nor tells the window.
    return ::ExportBank(file, *Project::Instance()->GetDeck(deck).GetBank());
}

void LMApplication::SetBackground(const char* path) {
    // Null or empty removes the engine's background; the window is not told in any case.
    if (!given(path)) {
        EngineAdapter::Instance()->UpdateBackground(nullptr);
        return;
    }
    VisualSource* visual = VisualLibrary::Instance()->GetVisual(Path(path));
    // A failed load keeps the engine's current background, unlike an empty path, which removes it.
    if (!visual) {
        Trace::UserLog("Could not load the background %s; the background is unchanged", path);
        return;
    }
    Trace::Dump("Setting background to %s", path);
    EngineAdapter::Instance()->UpdateBackground(visual);
}

void LMApplication::SetMasterEffect(const char* name) {
    // effect stays null for an empty name and for an unknown one, so both turn the master effect
    // off rather than keeping the previous one.
    Effect* effect = nullptr;
    if (given(name)) {
        effect = EffectLibrary::Instance()->FindByName(name);
        if (!effect) {
            Trace::UserLog("There is no effect named \"%s\"; no master effect", name);
        }
    }
    EngineAdapter::Instance()->UpdateMasterFX(effect);
    if (window_) {
        window_->OnMasterFXChanged();
    }
}

// The flag is ignored; only the window is asked to redraw.
void LMApplication::EnableMaster(bool) {
    // The window reads whether the master effect is on from its own
    // control.
    if (window_) {
        window_->OnMasterFXChanged();
    }
}

void LMApplication::PurgeVisuals() {
    Trace::Dump("Purging visuals...");
    // The clipboard may hold the only pointer to a visual about to go.
    clipboard_.Reset();
    VisualLibrary::Instance()->Purge();
}

void LMApplication::Reset() {
    EngineAdapter* engine = EngineAdapter::Instance();
    // The engine thread would go on drawing the graph and the visuals that
    // the reset deletes.
    if (engine->IsRunning()) {
        Trace::UserLog("Reset while the engine runs: stopping the engine first");
        engine->Stop();
    }
    // The engine, then the visual library, then the project are reset. edited_ and lastTriggered_
    // point into the deleted project, so they are nulled afterwards.
    engine->Reset();
    VisualLibrary::Instance()->Reset();
    Project::Reset();
    edited_ = nullptr;
    lastTriggered_[0] = lastTriggered_[1] = nullptr;
    // The new empty project counts as unmodified.
    modified_ = false;
    clipboard_.Reset();
    if (window_) {
        window_->OnReset();
    }
}

void LMApplication::FillCameraSetupMenuSpecific(wxMenu& menu) {
    // Every entry opens the same settings dialog: formats and sizes.
    menu.Append(3, wxGetTranslation("Setup..."));
}

wxFont LMApplication::GetDefaultFont() {
    // A function-local static, filled on the first call that finds it not OK, then returned by
    // value on every call.
    static wxFont font;
    if (!font.IsOk()) {
        font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        // Ten points, whatever size the system font has.
        font.SetPointSize(10);
    }
    return font;
}
