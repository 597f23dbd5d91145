/*
 * Provides the context help shown when the pointer enters a control, and saves and restores the
 * main window's layout. HelpZone sends a control's enter and leave events to the
 * InformationManager, which writes the region's text from ContextHelpProvider, plus any help lines
 * for a learned mapping, into the information zone. On leave it clears the zone only if the text
 * was written for that same window. LayoutManager keeps the frame's position, size, maximised
 * state and splitter sash as a record of six integers under key_: Restore validates the record,
 * Apply pushes the values to the frame, and Save reads them back from the frame and writes them
 * out. AboutDialog::Init fills the about box's picture and label fonts.
 */
#include "ui/ContextHelp.h"
#include "ui/MidiLearnMenu.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/intl.h>
#include <wx/splitter.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "foundation/SetupData.h"

wxIMPLEMENT_DYNAMIC_CLASS(VelInformationZone, wxTextCtrl);
wxIMPLEMENT_DYNAMIC_CLASS(AboutDialog, wxDialog);

namespace {
// Indexed by region minus one, so the order must follow the region numbers: region 1 (VelCell) is
// the cell text at index 0, and region 15 (CellParamPanel) is the parameter panel text at index
// 14.
const char* const kTexts[ContextHelpProvider::kRegionCount] = {
    "Cell: drag and drop clips here.\n\nHit corresponding pad on controller or left-click to "
    "trigger.  "
    "Right-click and hold to see cell menu options.",
    "If Latch is activated, the cells will continue to play after you release the mouse/controller "
    "pad. If deactivated, the cells will stop playing as soon as you release the mouse/controller "
    "pad.  You can also activate/deactivate the Latch function, using the LATCH button on the "
    "controller.",
    "Automation Mode: switch automatically visuals following to the tempo.",
    "If Sync is activated, the playback of the cells will be synchronized to the tempo of the "
    "session (shown below).",
    "Effect Parameter:  sets the effect parameter value for the clip.\n\nThe two effect parameters "
    "can be controlled with the PMTR1/PMTR2 knobs on the controller",
    "Controls the brightness of the master mix output.\n\nYou can use the BRIGHT knob on the "
    "controller to adjust brightness.",
    "Controls the contrast of the master mix output.\n\nYou can use the CONTRAST knob on the "
    "controller to adjust contrast.",
    "Displays the current playback position of the clip.",
    "Displays the current playback speed of the clip.\n\nYou can adjust the playback speed with "
    "the "
    "mouse or with the SPEED slider on the controller.",
    "Preview display of master mix output.",
    "Preview display of the deck",
    "The crossfader allows you to mix the clips playing on the decks.  The resulting master mix "
    "will be displayed on the master",
    "Deck Panel",
    "Master Panel",
    "The cell parameter panel allows you to set up cell parameters, such as default effect "
    "parameters, mask and copy modes.\n\nRight click on any cell to view and change its parameters",
    "The trash",
    "The bank selector can be used to switch between different banks of clips.  Press up/down on "
    "the keyboard or rotate BANK knob on controller to switch banks.",
    "Activates Mixing copy mode",
    "Activates Addition copy mode",
    "Activates Subtraction copy mode",
    "Activates Multiplication copy mode",
    "Activates Minimum copy mode",
    "Activates Maximum copy mode",
    "Deactivates masking mode",
    "Activates Luminance masking mode",
    "Activates Chrominance masking mode",
    "Play the movie once and stop",
    "Loops the movie",
    "Play the movie back and forth",
    "The default cell effect parameters allow you to set default values for the effect used on the "
    "selected cell.  These settings will be recalled each time the cell is triggered",
    "Defines the center of the masking rejection zone.",
    "Defines the width of the masking rejection zone.",
    "This menu selects the effect to be applied to the master mix output.\n\nYou can use the "
    "MASTER "
    "FX knob on the controller to select the effect.",
    "The master effect parameters can be adjusted with the PMTR1/PMTR2 knobs in the master section "
    "of the controller.",
    "Master FX Mix defines how much of the master effect selected is applied to the master "
    "mix.\n\nYou can use the FX LEVEL knob on the controller to adjust the Master FX Mix.",
};
} // namespace

wxString ContextHelpProvider::GetRegionText(ContextHelpRegion region) const {
    // Regions run from 1 to kRegionCount; 0 or anything larger gives an empty text.
    if (region < 1 || region > kRegionCount) {
        return wxString();
    }
    wxString text = wxString::FromUTF8(kTexts[region - 1]);
    // Without an active catalogue the text is used as it stands.
    return wxGetLocale() ? wxGetTranslation(text) : text;
}

bool InformationManager::Init(VelInformationZone& zone) {
    // Until Init runs, enter and leave events do nothing.
    zone_ = &zone;
    return true;
}

void InformationManager::ProcessZoneEnter(wxWindow& window, ContextHelpRegion region) {
    if (!zone_) {
        return;
    }
    wxString text = provider_.GetRegionText(region);
    // What a learned device and OSC do to this control.
    // Kept: for a cell the mapping's name is the window's name itself.
    const std::string name(window.GetName().utf8_str());
    if (const char* control = MidiLearnMenu::MappingOfControl(name.c_str())) {
        const std::string lines = MidiLearnMenu::HelpLines(control);
        if (!lines.empty()) {
            text += "\n" + wxString::FromUTF8(lines.c_str());
        }
    }
    zone_->SetText(text);
    // Remembers the window so that a late leave from the previous control cannot wipe the text
    // that was just written for the new one.
    last_ = &window;
}

void InformationManager::ProcessZoneLeave(wxWindow& window, ContextHelpRegion) {
    if (zone_ && &window == last_) {
        zone_->SetText(wxString());
    }
}

void HelpZone(wxWindow& control, ContextHelpRegion region, wxMouseEvent& e) {
    if (e.Entering()) {
        InformationManager::Instance()->ProcessZoneEnter(control, region);
    } else if (e.Leaving()) {
        InformationManager::Instance()->ProcessZoneLeave(control, region);
    }
    // Skipped so the control's own enter and leave handlers still run.
    e.Skip();
}

void LayoutManager::Store() {
    maximized_ = frame_.IsMaximized();
    frame_.GetSize(&width_, &height_);
    frame_.GetPosition(&x_, &y_);
    if (auto* splitter =
            wxDynamicCast(frame_.FindWindow(XRCID("ID_SPLITTERWINDOW1")), wxSplitterWindow)) {
        sash_ = splitter->GetSashPosition();
    }
}

void LayoutManager::Restore() {
    char text[128] = {};
    unsigned length = sizeof text - 1;
    // length goes in as the room left for text and is clamped again below, so the record always
    // ends with a terminator within the buffer.
    if (!SetupData::Instance()->Read(key_, text, length)) {
        return;
    }
    text[std::min<unsigned>(length, sizeof text - 1)] = 0;
    int x, y, w, h, maximized, sash;
    // Unless all six integers parse, every field keeps its default.
    if (sscanf(text, "%d %d %d %d %d %d", &x, &y, &w, &h, &maximized, &sash) != 6) {
        return;
    }
    // A place no display shows any more (a monitor unplugged) or a size too
    // small to use keeps the default.
    if (w < 640 || h < 480 || w > 16384 || h > 16384 ||
        wxDisplay::GetFromPoint(wxPoint(x + w / 2, y + h / 2)) == wxNOT_FOUND) {
        return;
    }
    x_ = x;
    y_ = y;
    width_ = w;
    height_ = h;
    maximized_ = maximized != 0;
    // The sash stays at least 120 pixels from each edge: with a width of 1000, a sash of 50
    // becomes 120 and a sash of 950 becomes 880.
    sash_ = std::max(120, std::min(sash, w - 120));
}

void LayoutManager::Save() {
    Store();
    if (maximized_) {
        // The size to come back to when the window is no longer maximised
        // is not known here: the default stands in for it.
        width_ = std::min(width_, 1020);
        height_ = std::min(height_, 750);
    }
    char text[128];
    const int n = snprintf(text, sizeof text, "%d %d %d %d %d %d", x_, y_, width_, height_,
                           maximized_ ? 1 : 0, sash_);
    // n + 1 includes the terminator; text that did not fit the 128-byte buffer is not saved.
    if (n > 0 && n < static_cast<int>(sizeof text)) {
        SetupData::Instance()->Save(key_, text, static_cast<unsigned>(n + 1));
    }
}

void LayoutManager::Apply() {
    frame_.SetSize(x_, y_, width_, height_, wxSIZE_AUTO);
    if (maximized_) {
        MaximizeFrame(frame_);
    }
    if (auto* splitter =
            wxDynamicCast(frame_.FindWindow(XRCID("ID_SPLITTERWINDOW1")), wxSplitterWindow)) {
        splitter->SetSashPosition(sash_);
    }
}

void MaximizeFrame(wxFrame& frame) {
    // Without a window manager a maximise request changes nothing: the
    // window takes its display's work area itself.
    const int display = wxDisplay::GetFromWindow(&frame);
    // A frame that is not on any display uses display 0's work area.
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0 : display).GetClientArea();
    frame.SetSize(area);
    frame.Maximize(true);
}

void AboutDialog::Init() {
    if (auto* icon = wxDynamicCast(FindWindow(XRCID("ID_ABOUT_ICON")), wxStaticBitmap)) {
        // The returned image is owned by the unique_ptr and deleted once its bitmap has been made.
        std::unique_ptr<wxImage> image(VelResourcesService::instance_->CreateWxImage(
            Path("bitmap:skin/sidebar.jpg"), wxBITMAP_TYPE_ANY));
        if (image && image->IsOk()) {
            icon->SetBitmap(wxBitmap(*image));
        }
    }
    wxFont font = LMApplication::GetDefaultFont();
    // Any control that is missing from the dialog is skipped.
    for (const char* id : {"ID_ABOUT_LABEL_1", "ID_ABOUT_LABEL2"}) {
        if (wxWindow* label = FindWindow(XRCID(id))) {
            label->SetFont(font);
        }
    }
}
