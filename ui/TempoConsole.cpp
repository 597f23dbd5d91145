/*
 * Builds the tempo controls beside another window and keeps their readout current. AddBeside
 * creates a label, a readout and the tap and resync buttons as children of that window's parent,
 * groups them in a horizontal sizer added to the window's own sizer row, binds the handlers and
 * starts a 50 ms timer. Tap presses and releases go to the tempo switcher with the current time,
 * and resync goes to the tempo service. Each timer tick calls Refresh, which redraws only what
 * changed.
 */
#include "ui/TempoConsole.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "audio/TempoService.h"
#include "controller/Switchers.h"
#include "foundation/TimeService.h"

namespace {
// kBeat colours the readout while a beat is lit and kText otherwise; kPanel is the background of
// the label and readout.
const wxColour kText(0xDC, 0xE0, 0xE6);
const wxColour kLabel(0x8A, 0x90, 0x99);
const wxColour kBeat(0xFF, 0xB0, 0x30);
const wxColour kPanel(0x1F, 0x22, 0x28);
} // namespace

TempoConsole* TempoConsole::AddBeside(wxWindow* beside) {
    // A null window, or one in no sizer, yields null and creates nothing.
    wxSizer* row = beside ? beside->GetContainingSizer() : nullptr;
    if (!row) {
        return nullptr;
    }
    wxWindow* parent = beside->GetParent();
    auto* console = new TempoConsole();
    auto* group = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(parent, wxID_ANY, "TEMPO");
    label->SetForegroundColour(kLabel);
    label->SetBackgroundColour(kPanel);
    console->readout_ = new wxStaticText(parent, wxID_ANY, Format(0.0f), wxDefaultPosition,
                                         wxDefaultSize, wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    console->readout_->SetForegroundColour(kText);
    console->readout_->SetBackgroundColour(kPanel);
    wxFont font = console->readout_->GetFont();
    font.SetWeight(wxFONTWEIGHT_BOLD);
    console->readout_->SetFont(font);
    // Sized for "000.0 BPM" plus 6 px, and wxST_NO_AUTORESIZE keeps that width, so the row does
    // not shift as the digits change.
    console->readout_->SetMinSize(console->readout_->GetTextExtent("000.0 BPM") + wxSize(6, 0));
    console->readout_->SetName("ID_TEMPO_READOUT");
    console->tap_ = new wxButton(parent, wxID_ANY, "TAP", wxDefaultPosition, wxSize(48, -1));
    console->tap_->SetName("ID_TEMPO_TAP");
    console->tap_->SetToolTip("Tap the beat: two taps set the tempo; hold 3 s to return to "
                              "the tempo heard in the music");
    console->resync_ = new wxButton(parent, wxID_ANY, "RESYNC", wxDefaultPosition, wxSize(64, -1));
    console->resync_->SetName("ID_TEMPO_RESYNC");
    console->resync_->SetToolTip("The next beat is the first of a bar");
    group->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    group->Add(console->readout_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    group->Add(console->tap_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    group->Add(console->resync_, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(group, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);

    // Press and release are handled separately because how long the button is held matters; both
    // handlers call Skip so the button still reacts normally.
    console->tap_->Bind(wxEVT_LEFT_DOWN, &TempoConsole::OnTapDown, console);
    console->tap_->Bind(wxEVT_LEFT_UP, &TempoConsole::OnTapUp, console);
    console->resync_->Bind(wxEVT_BUTTON, &TempoConsole::OnResync, console);
    // Owning the timer makes its ticks reach the wxEVT_TIMER binding on the console.
    console->timer_.SetOwner(console);
    console->Bind(wxEVT_TIMER, &TempoConsole::OnTimer, console);
    console->timer_.Start(50);
    console->Refresh();
    return console;
}

TempoConsole::~TempoConsole() {
    // Stopping first means no tick reaches the console while it is being destroyed.
    timer_.Stop();
    // The buttons belong to the window, which may outlive the console.
    tap_->Unbind(wxEVT_LEFT_DOWN, &TempoConsole::OnTapDown, this);
    tap_->Unbind(wxEVT_LEFT_UP, &TempoConsole::OnTapUp, this);
    resync_->Unbind(wxEVT_BUTTON, &TempoConsole::OnResync, this);
}

wxString TempoConsole::Format(float bpm) {
    // Zero or below shows the placeholder; 127.96 shows "128.0 BPM".
    return bpm > 0.0f ? wxString::Format("%.1f BPM", bpm) : wxString("--- BPM");
}

void TempoConsole::OnTapDown(wxMouseEvent& e) {
    // With no tempo switcher the tap is dropped, but the readout still refreshes.
    if (LMTempoSwitcher::Exists()) {
        LMTempoSwitcher::Instance()->Tap(true, TimeService::Instance()->GetTime());
    }
    Refresh();
    e.Skip();
}

void TempoConsole::OnTapUp(wxMouseEvent& e) {
    if (LMTempoSwitcher::Exists()) {
        LMTempoSwitcher::Instance()->Tap(false, TimeService::Instance()->GetTime());
    }
    Refresh();
    e.Skip();
}

void TempoConsole::OnResync(wxCommandEvent&) {
    TempoService::Instance()->Resync(TimeService::Instance()->GetTime());
}

void TempoConsole::OnTimer(wxTimerEvent&) {
    Refresh();
}

void TempoConsole::Refresh() {
    if (!readout_) {
        return;
    }
    TempoService* service = TempoService::Instance();
    const wxString text = Format(service->GetBpm());
    // Setting the label only when the text differs avoids a redraw on every 50 ms tick.
    if (readout_->GetLabel() != text) {
        readout_->SetLabel(text);
    }
    // Lit for the first fifth of each beat (a phase of exactly 0: no beat
    // clock yet).
    const float phase = service->GetBeatPhase(TimeService::Instance()->GetTime());
    // A phase of 0.1 lights the readout; 0.25 or exactly 0 leaves it unlit.
    const bool lit = phase > 0.0f && phase < 0.2f;
    if (lit != lit_) {
        lit_ = lit;
        readout_->SetForegroundColour(lit ? kBeat : kText);
        readout_->Refresh();
    }
}
