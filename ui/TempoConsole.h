// The console's tempo controls: a tap-tempo button (taps as the
// controller's "BPM_TAP" does: two taps set the tempo, holding it for more
// than 3 s hands the tempo back to the beat detection), the music's tempo
// in beats per minute with one decimal, lit on each beat, and "RESYNC" (the
// next beat is the first of a bar). Added beside the crossfader. Window
// thread only.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

class wxButton;
class wxStaticText;
class wxWindow;

class TempoConsole : public wxEvtHandler {
public:
    // Adds the controls to the row that holds `beside` (the crossfader), at
    // its end; null when there is no such row.
    static TempoConsole* AddBeside(wxWindow* beside);
    ~TempoConsole() override;

    wxButton* GetTapButton() const { return tap_; }
    wxButton* GetResyncButton() const { return resync_; }
    wxStaticText* GetReadout() const { return readout_; }
    // The readout's text for a tempo: "128.0 BPM".
    static wxString Format(float bpm);
    // Brings the readout up to date (the console's own timer does it).
    void Refresh();

private:
    TempoConsole() = default;
    void OnTapDown(wxMouseEvent& e);
    void OnTapUp(wxMouseEvent& e);
    void OnResync(wxCommandEvent& e);
    void OnTimer(wxTimerEvent& e);

    wxButton* tap_ = nullptr;
    wxButton* resync_ = nullptr;
    wxStaticText* readout_ = nullptr;
    wxTimer timer_;
    bool lit_ = false;
};
