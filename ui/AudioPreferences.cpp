/*
 * Adds a "Sound input" box to the preferences dialog with device choice, gain, live level and
 * preferred tempo range. Gain changes go to the audio set-up at once, and a 50 ms timer refreshes
 * the meter and the state text. Read turns the controls into preference values. The destructor
 * stops the timer and puts back the gain stored in the preferences.
 */
#include "ui/AudioPreferences.h"

#include <algorithm>
#include <string>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "audio/AudioSetup.h"
#include "model/Preferences.h"

namespace {
// Entry 0, stored as an empty device name.
const char* const kDefaultInput = "Default input";
} // namespace

AudioPreferences::AudioPreferences(wxDialog& dialog, AudioSetup* audio) : audio_(audio) {
    const PreferenceParams p = Preferences::Instance()->GetParams();
    savedGain_ = p.audioGain;
    auto* box = new wxStaticBoxSizer(wxVERTICAL, &dialog, "Sound input");
    wxWindow* parent = box->GetStaticBox();
    // Two columns, label and control; the control column takes the spare width.
    auto* grid = new wxFlexGridSizer(2, 4, 4);
    grid->AddGrowableCol(1);

    devices_ = new wxChoice(parent, wxID_ANY);
    devices_->SetName("ID_PREFS_AUDIO_INPUT");
    devices_->Append(kDefaultInput);
    // Without an audio set-up only the default entry is offered.
    if (audio_) {
        for (const std::string& name : audio_->ListDevices()) {
            devices_->Append(wxString::FromUTF8(name.c_str()));
        }
    }
    // An empty preference selects the default entry.
    if (!p.audioInput.empty()) {
        const wxString chosen = wxString::FromUTF8(p.audioInput.c_str());
        // The true argument makes the match case-sensitive.
        if (devices_->FindString(chosen, true) == wxNOT_FOUND) {
            // Kept although absent now: it is looked for at each start.
            devices_->Append(chosen + " (absent)");
            // The absent entry was just appended, so it is the last one.
            devices_->SetSelection(devices_->GetCount() - 1);
        } else {
            devices_->SetStringSelection(chosen);
        }
    } else {
        devices_->SetSelection(0);
    }
    grid->Add(new wxStaticText(parent, wxID_ANY, "Input device"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(devices_, 1, wxEXPAND);

    // Gain is stored as a factor and shown as a percent from 0 to 800; 1.25 becomes 125 (the +0.5
    // rounds).
    gain_ = new wxSlider(parent, wxID_ANY, static_cast<int>(p.audioGain * 100.0f + 0.5f), 0, 800,
                         wxDefaultPosition, wxSize(180, -1), wxSL_HORIZONTAL | wxSL_LABELS);
    gain_->SetName("ID_PREFS_AUDIO_GAIN");
    grid->Add(new wxStaticText(parent, wxID_ANY, "Input gain (%)"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(gain_, 1, wxEXPAND);

    auto* level = new wxBoxSizer(wxHORIZONTAL);
    meter_ = new wxGauge(parent, wxID_ANY, 100, wxDefaultPosition, wxSize(180, 14));
    meter_->SetName("ID_PREFS_AUDIO_LEVEL");
    state_ = new wxStaticText(parent, wxID_ANY, "");
    level->Add(meter_, 1, wxALIGN_CENTER_VERTICAL);
    level->Add(state_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    grid->Add(new wxStaticText(parent, wxID_ANY, "Level"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(level, 1, wxEXPAND);

    auto* range = new wxBoxSizer(wxHORIZONTAL);
    low_ = new wxSpinCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxSize(90, -1), wxSP_ARROW_KEYS,
                          60, 200, p.tempoLow);
    low_->SetName("ID_PREFS_TEMPO_LOW");
    high_ = new wxSpinCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxSize(90, -1), wxSP_ARROW_KEYS,
                           60, 200, p.tempoHigh);
    high_->SetName("ID_PREFS_TEMPO_HIGH");
    range->Add(low_, 0);
    range->Add(new wxStaticText(parent, wxID_ANY, "to"), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    range->Add(high_, 0);
    range->Add(new wxStaticText(parent, wxID_ANY, "BPM"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    grid->Add(new wxStaticText(parent, wxID_ANY, "Preferred tempo"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(range, 1, wxEXPAND);

    box->Add(grid, 1, wxEXPAND | wxALL, 4);
    wxSizer* top = dialog.GetSizer();
    if (top) {
        // Before the buttons, the last item.
        const size_t at = top->GetItemCount() > 0 ? top->GetItemCount() - 1 : 0;
        top->Insert(at, box, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
        top->SetSizeHints(&dialog);
    }

    // The gain is heard at once, so the meter shows it; Cancel puts it back.
    gain_->Bind(wxEVT_SLIDER, &AudioPreferences::OnGain, this);
    timer_.SetOwner(this);
    Bind(wxEVT_TIMER, &AudioPreferences::OnTimer, this);
    // The meter updates 20 times a second.
    timer_.Start(50);
    // Filled at once, so the meter is not blank until the first tick.
    Update();
}

AudioPreferences::~AudioPreferences() {
    timer_.Stop();
    if (audio_) {
        // If the slider's gain has not been saved to the preferences by now, the stored gain is
        // restored.
        audio_->SetGain(Preferences::Instance()->GetParams().audioGain);
    }
}

void AudioPreferences::Read(std::string& device, float& gain, int& low, int& high) const {
    const int chosen = devices_->GetSelection();
    const wxString name = devices_->GetString(chosen);
    // Index 0 (default) or no selection (-1) both store an empty device.
    if (chosen <= 0) {
        device.clear();
    } else if (name.EndsWith(" (absent)")) {
        // Unchanged: still the absent device.
        device = Preferences::Instance()->GetParams().audioInput;
    } else {
        device = std::string(name.utf8_str());
    }
    gain = gain_->GetValue() / 100.0f;
    // Keeps low below high: low 150 with high 120 gives low min(150, 119) = 119 and high max(120,
    // 120) = 120.
    low = std::min(low_->GetValue(), high_->GetValue() - 1);
    high = std::max(high_->GetValue(), low + 1);
}

void AudioPreferences::OnGain(wxCommandEvent&) {
    if (audio_) {
        audio_->SetGain(gain_->GetValue() / 100.0f);
    }
}

void AudioPreferences::OnTimer(wxTimerEvent&) {
    Update();
}

void AudioPreferences::Update() {
    const float level = audio_ ? audio_->GetLevel() : 0.0f;
    // A level of 0–1 becomes a rounded percent, clamped to the gauge's 0–100.
    meter_->SetValue(std::clamp(static_cast<int>(level * 100.0f + 0.5f), 0, 100));
    wxString state;
    if (!audio_ || !audio_->GetInput()) {
        state = "no input";
    } else if (audio_->IsInputLost()) {
        state = "lost, looking for it";
    } else if (level >= 0.99f) {
        state = "too loud";
    }
    // The label is rewritten only when its text changes, not on every tick.
    if (state_->GetLabel() != state) {
        state_->SetLabel(state);
    }
}
