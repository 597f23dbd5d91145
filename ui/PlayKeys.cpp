/*
 * Plays the keyboard through an application-wide event filter, registered in the constructor and
 * removed in the destructor. FilterEvent passes on key-down hooks and key releases only when they
 * come from the main frame or the output window, and hands them to pressed or released. pressed
 * first handles full screen, then applies the modifier and focus checks, then the playing keys. It
 * records held cell letters in cells_ and the held tempo key in down_, and released uses these
 * maps to stop a cell or end a tap, so repeats and the release pair with the first press.
 */
#include "ui/PlayKeys.h"

#include <wx/app.h>
#include <wx/textentry.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "controller/ControlRoom.h"
#include "controller/Switchers.h"
#include "display/Monitor.h"
#include "engine/EngineAdapter.h"
#include "foundation/TimeService.h"
#include "ui/CellWidget.h"
#include "ui/ControlLookup.h"
#include "ui/MainWindow.h"
#include "ui/SkinnedControls.h"

PlayKeys::PlayKeys(MyFrame& frame) : frame_(frame) {
    wxEvtHandler::AddFilter(this);
}

PlayKeys::~PlayKeys() {
    wxEvtHandler::RemoveFilter(this);
}

// Keypad twins behave like the main keys; -1 marks keys that do not move the crossfader, which
// pressed tests with fader >= 0.
float PlayKeys::CrossfaderFor(int key) {
    switch (key) {
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        return 0.0f;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        return 1.0f;
    case WXK_SPACE:
    case WXK_NUMPAD_SPACE:
        return 0.5f;
    default:
        return -1.0f;
    }
}

bool PlayKeys::ours(wxWindow* window) const {
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    // The output window is recognized by its name rather than by pointer.
    return top == &frame_ || (top && top->GetName() == kOutputWindowName);
}

int PlayKeys::FilterEvent(wxEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_CHAR_HOOK && type != wxEVT_KEY_UP) {
        return Event_Skip;
    }
    auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    // While the frame is being destroyed, every key is passed on untouched.
    if (!ours(window) || frame_.IsBeingDeleted()) {
        return Event_Skip;
    }
    auto& key = static_cast<wxKeyEvent&>(event);
    if (type == wxEVT_KEY_UP) {
        // Event_Processed keeps the key from the focused control; Event_Skip lets it reach the
        // control as usual.
        return released(key) ? Event_Processed : Event_Skip;
    }
    return pressed(key) ? Event_Processed : Event_Skip;
}

bool PlayKeys::pressed(wxKeyEvent& key) {
    const int code = key.GetKeyCode();
    // True when the key comes from a window other than the main frame, which after ours can only
    // be the output window.
    const bool fromOutput =
        !(wxGetTopLevelParent(wxDynamicCast(key.GetEventObject(), wxWindow)) == &frame_);
    // Full screen first: these work even while a text field has the focus,
    // and from the output's window, where the menu's shortcut cannot reach.
    if (code == WXK_ESCAPE && !key.HasAnyModifiers()) {
        if (!frame_.IsFullscreen()) {
            return false;
        }
        // Deferred and checked again when it runs, so a second queued Escape cannot flip full
        // screen back on.
        frame_.CallAfter([this] {
            if (frame_.IsFullscreen()) {
                frame_.ToggleFullscreen();
            }
        });
        return true;
    }
    if ((code == 'F' || code == 'f') && key.GetModifiers() == wxMOD_CONTROL) {
        if (!fromOutput) {
            return false; // the menu's own shortcut
        }
        frame_.CallAfter([this] { frame_.ToggleFullscreen(); });
        return true;
    }
    // Shift alone is allowed because Shift with Up or Down selects deck B; any other modifier
    // leaves the key to menu shortcuts.
    if (key.HasAnyModifiers() && key.GetModifiers() != wxMOD_SHIFT) {
        return false; // menu shortcuts
    }
    // A field being typed in keeps its keys; so does the window while a
    // project loads.
    wxWindow* focus = wxWindow::FindFocus();
    auto* entry = focus ? dynamic_cast<wxTextEntry*>(focus) : nullptr;
    if ((entry && entry->IsEditable()) || !frame_.IsEnabled()) {
        return false;
    }
    LMApplication* app = LMApplication::Instance();
    if (!app) {
        return false;
    }
    const double now = TimeService::Instance()->GetTime();

    if (const char* id = VelCell::CellForKey(code)) {
        if (cells_.count(code)) {
            return true; // the key's automatic repeat
        }
        auto* widget = dynamic_cast<VelCell*>(frame_.FindWindow(XRCID(id)));
        if (widget && widget->GetCell()) {
            // Recorded before triggering, so the release can check that the deck still plays this
            // same cell.
            cells_[code] = {widget->GetDeck(), widget->GetCell()};
            app->TriggerCell(widget->GetDeck(), *widget->GetCell());
            if (ControlRoom::Exists()) {
                ControlRoom::Instance()->ForceFeedback();
            }
        }
        // The key is consumed even when no widget or cell is found, so cell letters never reach
        // the focused control.
        return true;
    }
    if (code == WXK_UP || code == WXK_DOWN || code == WXK_NUMPAD_UP || code == WXK_NUMPAD_DOWN) {
        const DeckSelect deck = key.ShiftDown() ? 1 : 0;
        Project* project = Project::Instance();
        Bank* current = project->GetDeck(deck).GetBank();
        int index = 0;
        // index stays 0 when the deck's current bank is not among the project's banks.
        for (int i = 0; i < project->GetBankCount(); ++i) {
            if (project->GetBank(i) == current) {
                index = i;
            }
        }
        const int step = code == WXK_UP || code == WXK_NUMPAD_UP ? 1 : -1;
        const int count = project->GetBankCount();
        if (count > 0) {
            // Wraps both ways: with 4 banks, Down on bank 0 gives (0 - 1 + 4) % 4 = 3, and Up on
            // bank 3 gives (3 + 1 + 4) % 4 = 0.
            frame_.SwitchBank(deck, (index + step + count) % count);
        }
        return true;
    }
    const float fader = CrossfaderFor(code);
    if (fader >= 0.0f) {
        if (auto* slider = dynamic_cast<VelMixerSlider*>(frame_.FindWindow(XRCID("ID_SLIDER")))) {
            slider->SetValue(fader, true);
        }
        return true;
    }
    if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
        // Auto-repeat sends more presses of Return, and down_ lets only the first one start a tap.
        if (!down_[code]) {
            down_[code] = true;
            LMTempoSwitcher::Instance()->Tap(true, now);
        }
        return true;
    }
    return false;
}

bool PlayKeys::released(wxKeyEvent& key) {
    const int code = key.GetKeyCode();
    if (auto held = cells_.find(code); held != cells_.end()) {
        const Held h = held->second;
        cells_.erase(held);
        // A mapping value above 0.5 counts as latched, and a latched deck keeps playing after the
        // key is let go.
        const bool latched =
            ControlLookup::MappingValue(h.deck == 0 ? "LATCH_A" : "LATCH_B", 0.0f) > 0.5f;
        LMApplication* app = LMApplication::Instance();
        // Stops the deck only if it still plays the cell this key started, so a cell that took
        // over meanwhile keeps playing.
        if (!latched && app && EngineAdapter::Exists() &&
            EngineAdapter::Instance()->GetActiveCell(h.deck) == h.cell) {
            app->StopDeck(h.deck);
        }
        return true;
    }
    // Releases of keys with no recorded press, or whose press is already closed, fall through
    // unhandled.
    if (auto down = down_.find(code); down != down_.end() && down->second) {
        down->second = false;
        LMTempoSwitcher::Instance()->Tap(false, TimeService::Instance()->GetTime());
        return true;
    }
    return false;
}
