// The information zone: a text area explaining whatever the mouse is over.
// Controls report a help region on entry and leave; the information manager
// shows that region's text. Also the window's default geometry and the about
// dialog. Window thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "foundation/Singleton.h"

typedef int ContextHelpRegion;

class ContextHelpProvider {
public:
    // The region's text (translated when a catalogue is active); empty for
    // a region that has none.
    wxString GetRegionText(ContextHelpRegion region) const;
    static constexpr int kRegionCount = 35;
};

class VelInformationZone : public wxTextCtrl {
public:
    VelInformationZone() = default;
    void SetText(const wxString& text) { SetValue(text); }

private:
    wxDECLARE_DYNAMIC_CLASS(VelInformationZone);
};

class InformationManager : public T_Singleton<InformationManager> {
public:
    bool Init(VelInformationZone& zone);
    void ProcessZoneEnter(wxWindow& window, ContextHelpRegion region);
    // Only the window that reported the last entry clears the zone: moving
    // straight from one control into the next keeps the newer text.
    void ProcessZoneLeave(wxWindow& window, ContextHelpRegion region);
    // The zone's window is going away.
    void Forget() {
        zone_ = nullptr;
        last_ = nullptr;
    }

private:
    friend class T_Singleton<InformationManager>;
    InformationManager() = default;

    ContextHelpProvider provider_;
    VelInformationZone* zone_ = nullptr;
    wxWindow* last_ = nullptr;
};

// A control's mouse entry or exit reported with its help region; the event
// goes on to the toolkit.
void HelpZone(wxWindow& control, ContextHelpRegion region, wxMouseEvent& e);

// The main window's default geometry, applied at start and around
// full-screen output on a single monitor. Not kept between runs.
// The window's geometry: the default the first time, then the size, place
// and maximised state the window had when it last closed (the settings
// file's "WINDOWLAYOUT"), as long as that place is on a display now.
class LayoutManager {
public:
    // `key` names the geometry in the settings file (tests use their own).
    explicit LayoutManager(wxFrame& frame, const char* key = kSettingsKey)
        : frame_(frame), key_(key) {}
    // Takes the frame's size and place.
    void Store();
    // Takes the geometry saved by the last run, when there is a usable one.
    void Restore();
    void Apply();
    // Stores and writes the geometry to the settings file.
    void Save();
    bool IsMaximized() const { return maximized_; }
    static constexpr const char* kSettingsKey = "WINDOWLAYOUT";

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetX() const { return x_; }
    int GetY() const { return y_; }
    static constexpr int kSashPosition = 240;

private:
    wxFrame& frame_;
    const char* key_;
    int width_ = 1020, height_ = 750, x_ = 1, y_ = 25;
    int sash_ = kSashPosition;
    bool maximized_ = false;
};

// Maximises the frame on its display, also where no window manager would.
void MaximizeFrame(wxFrame& frame);

class AboutDialog : public wxDialog {
public:
    AboutDialog() = default;
    void Init();

private:
    wxDECLARE_DYNAMIC_CLASS(AboutDialog);
};
