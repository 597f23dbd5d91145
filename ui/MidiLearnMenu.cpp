/*
 * Builds and answers the MIDI-learn items of a control's right-click menu, and keeps the control's
 * tool tip in step with what is learned. Attach binds the right-button release to a handler that
 * fills a fresh menu with Append, shows it and passes the chosen id to Handle. Handle drives the
 * MidiHub singleton and then refreshes the tool tip through UpdateHelp, which takes its text from
 * HelpLines. Status messages go to the top window's status bar, if there is one.
 */
#include "ui/MidiLearnMenu.h"

#include <cstring>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/tooltip.h>

#include "controller/MidiHub.h"
#include "controller/OscControl.h"

namespace MidiLearnMenu {

namespace {

// Does nothing when there is no application, the top window is not a wxFrame, or the frame has no
// status bar, so callers may report progress without checking.
void ShowStatus(const wxString& text) {
    if (auto* frame = dynamic_cast<wxFrame*>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr)) {
        if (frame->GetStatusBar()) {
            frame->SetStatusText(text);
        }
    }
}

} // namespace

const char* MappingOfControl(const char* windowName) {
    static const char* const table[][2] = {
        {"ID_DECKA_FX1", "FXA_CC_1"},       {"ID_DECKA_FX2", "FXA_CC_2"},
        {"ID_DECKB_FX1", "FXB_CC_1"},       {"ID_DECKB_FX2", "FXB_CC_2"},
        {"ID_MASTER_FX1", "FXM_CC_1"},      {"ID_MASTER_FX2", "FXM_CC_2"},
        {"ID_MASTER_MIX", "FXM_MIX"},       {"ID_BRIGHTNESS_SLIDER", "FXF_CC_1"},
        {"ID_CONTRAST_SLIDER", "FXF_CC_2"}, {"ID_DECKA_MOVIESPEED", "SPEED_A"},
        {"ID_DECKB_MOVIESPEED", "SPEED_B"}, {"ID_DECKA_LATCH", "LATCH_A"},
        {"ID_DECKB_LATCH", "LATCH_B"},      {"ID_DECKA_SYNC", "SYNCHRO_A"},
        {"ID_DECKB_SYNC", "SYNCHRO_B"},     {"ID_DECKA_AUTO", "AUTOMATION_A"},
        {"ID_DECKB_AUTO", "AUTOMATION_B"},  {"ID_DECKA_BANK", "BANK_A"},
        {"ID_DECKB_BANK", "BANK_B"},        {"ID_CHOICE", "FXM_SELECT"},
        {"ID_SLIDER", "BLEND_UI"},          {"ID_TEMPO_TAP", "BPM_TAP"},
    };
    if (!windowName) {
        return nullptr;
    }
    // Exact names are checked first, and a row matches only on the whole string.
    for (const auto& row : table) {
        if (strcmp(row[0], windowName) == 0) {
            return row[1];
        }
    }
    // Thirteen is the length of each prefix, so any name that starts with one, such as
    // "ID_DECKA_CELL5", is its own mapping and comes back unchanged.
    if (strncmp(windowName, "ID_DECKA_CELL", 13) == 0 ||
        strncmp(windowName, "ID_DECKB_CELL", 13) == 0) {
        return windowName;
    }
    return nullptr;
}

void Append(wxMenu& menu, const std::string& control) {
    MidiHub* hub = MidiHub::Instance();
    if (menu.GetMenuItemCount() > 0) {
        menu.AppendSeparator();
    }
    // Cancel replaces Learn only while this very control is being learned; while another control
    // is learning, this one still offers Learn.
    if (hub->IsLearning() && hub->GetLearningControl() == control) {
        menu.Append(kCancel, "Cancel MIDI learn");
    } else {
        menu.Append(kLearn, "Learn MIDI");
    }
    menu.Append(kForget, "Forget MIDI");
    // Forget is greyed out when the hub has nothing learned for the control.
    menu.Enable(kForget, !hub->LearnedFor(control).empty());
}

bool Handle(int id, const std::string& control, wxWindow& window) {
    MidiHub* hub = MidiHub::Instance();
    const wxWindowID windowId = window.GetId();
    wxWindow* parent = window.GetParent();
    switch (id) {
    case kLearn:
        // The callback keeps the parent and the window id rather than the window, and finds the
        // window again when the learn ends; if it is not found, only the status line changes.
        hub->BeginLearn(control, [control, windowId, parent](bool, const std::string& message) {
            ShowStatus(wxString::FromUTF8(message.c_str()));
            if (wxWindow* w = parent ? parent->FindWindow(windowId) : nullptr) {
                UpdateHelp(*w, control);
            }
        });
        ShowStatus(wxString::FromUTF8(
            ("Learn MIDI for " + control + ": move a control of your MIDI device").c_str()));
        return true;
    case kCancel:
        hub->CancelLearn();
        return true;
    case kForget:
        if (hub->Forget(control)) {
            ShowStatus(wxString::FromUTF8(("Forgot the MIDI mappings of " + control).c_str()));
        }
        UpdateHelp(window, control);
        return true;
    default:
        return false;
    }
}

std::string HelpLines(const std::string& control) {
    std::string text = MidiHub::Instance()->Describe(control);
    if (const char* osc = OscControl::AddressOf(control.c_str())) {
        text += (text.empty() ? "" : "\n") + std::string("OSC: ") + osc;
    }
    return text;
}

void UpdateHelp(wxWindow& window, const std::string& control) {
    const std::string text = HelpLines(control);
    if (text.empty()) {
        window.UnsetToolTip();
    } else {
        window.SetToolTip(wxString::FromUTF8(text.c_str()));
    }
}

void Attach(wxWindow& window, const std::string& control) {
    // The menu is built anew on every click, so its items follow the current learning state; a
    // dismissed menu gives an id that Handle's default case ignores.
    window.Bind(wxEVT_RIGHT_UP, [&window, control](wxMouseEvent& e) {
        wxMenu menu;
        Append(menu, control);
        Handle(window.GetPopupMenuSelectionFromUser(menu, e.GetPosition()), control, window);
    });
    UpdateHelp(window, control);
}

} // namespace MidiLearnMenu
