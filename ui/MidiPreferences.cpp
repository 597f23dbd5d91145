/*
 * Builds the MIDI-device and OSC box of the preferences dialog, reads the user's choices back into
 * PreferenceParams, and makes saved choices take effect. The constructor rescans the devices and
 * lists each one as a checkable row. It records the row's name and direction in rows_ at the same
 * index, so Read can map ticks back to devices. PreferencesDialog calls Read, then saves, then
 * calls the static Apply with the same params.
 */
#include "ui/MidiPreferences.h"

#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "controller/MidiHub.h"
#include "controller/OscControl.h"
#include "model/Preferences.h"

MidiPreferences::MidiPreferences(wxDialog& dialog) {
    const PreferenceParams p = Preferences::Instance()->GetParams();
    auto* box = new wxStaticBoxSizer(wxVERTICAL, &dialog, "MIDI devices and OSC");
    wxWindow* parent = box->GetStaticBox();

    MidiHub* hub = MidiHub::Instance();
    // What the system has now, not what it had at the last tick.
    if (hub->IsAttached()) {
        hub->Rescan();
    }
    devices_ = new wxCheckListBox(parent, wxID_ANY, wxDefaultPosition, wxSize(440, 240));
    devices_->SetName("ID_PREFS_MIDI_DEVICES");
    for (const MidiHub::DeviceState& d : hub->GetDevices()) {
        // Open while something is learned from it: connected; else there
        // to learn from; absent ones keep their learned mappings.
        std::string state = d.connected ? "connected" : (d.present ? "available" : "absent");
        if (!d.enabled) {
            state = d.present ? "turned off" : "turned off, absent";
        }
        std::string label = std::string(d.input ? "in   " : "out  ") + d.name + "  (" + state +
                            (d.shipped ? ", the shipped controller" : "") + ")";
        const int row = devices_->Append(wxString::FromUTF8(label.c_str()));
        devices_->Check(row, d.enabled);
        // rows_ grows in step with the list, so list row i and rows_[i] always describe the same
        // device.
        rows_.push_back({d.name, d.input});
    }
    box->Add(new wxStaticText(parent, wxID_ANY,
                              "Ticked devices are used; learned mappings follow their device."),
             0, wxALL, 2);
    box->Add(devices_, 1, wxEXPAND | wxALL, 2);

    auto* osc = new wxBoxSizer(wxHORIZONTAL);
    oscOn_ = new wxCheckBox(parent, wxID_ANY, "OSC remote control on UDP port");
    oscOn_->SetName("ID_PREFS_OSC_ON");
    oscOn_->SetValue(p.oscEnabled);
    // A stored port outside 1 to 65535 is replaced by the default PreferenceParams port, so the
    // spin control never starts out of its range.
    oscPort_ = new wxSpinCtrl(
        parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1), wxSP_ARROW_KEYS, 1,
        65535, p.oscPort >= 1 && p.oscPort <= 65535 ? p.oscPort : PreferenceParams().oscPort);
    oscPort_->SetName("ID_PREFS_OSC_PORT");
    oscAny_ = new wxCheckBox(parent, wxID_ANY, "from other computers too");
    oscAny_->SetName("ID_PREFS_OSC_ANY");
    oscAny_->SetValue(p.oscAnyAddress);
    osc->Add(oscOn_, 0, wxALIGN_CENTER_VERTICAL);
    osc->Add(oscPort_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 4);
    osc->Add(oscAny_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
    box->Add(osc, 0, wxALL, 2);

    if (wxSizer* top = dialog.GetSizer()) {
        // Beside the general settings: below them the dialog would outgrow
        // a laptop's screen.
        wxSizerItem* first = top->GetItemCount() > 0 ? top->GetItem(size_t(0)) : nullptr;
        // When the dialog's first item is a sizer, it is detached without being destroyed and
        // reused in a horizontal row with this box. It keeps its own flags and border there, and
        // the row takes its place at index 0.
        if (first && first->GetSizer()) {
            wxSizer* general = first->GetSizer();
            const int flags = first->GetFlag();
            const int border = first->GetBorder();
            top->Detach(0);
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(general, 0, flags, border);
            row->Add(box, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 8);
            top->Insert(0, row, 0, wxEXPAND);
        } else {
            // Otherwise the box goes before the last item: with two items, at is 1, ahead of the
            // final one; with none, at is 0.
            const size_t at = top->GetItemCount() > 0 ? top->GetItemCount() - 1 : 0;
            top->Insert(at, box, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
        }
        // Recomputes the dialog's minimum size so the new layout fits.
        top->SetSizeHints(&dialog);
    }
}

void MidiPreferences::Read(PreferenceParams& p) const {
    std::vector<std::string> inputsOff, outputsOff;
    // Only unticked rows are written, split by direction into the inputs-off and outputs-off
    // lists; ticked devices appear in neither.
    for (unsigned i = 0; i < rows_.size(); ++i) {
        if (!devices_->IsChecked(i)) {
            (rows_[i].input ? inputsOff : outputsOff).push_back(rows_[i].name);
        }
    }
    p.midiInputsOff = MidiHub::JoinList(inputsOff);
    p.midiOutputsOff = MidiHub::JoinList(outputsOff);
    p.oscEnabled = oscOn_->GetValue();
    p.oscPort = oscPort_->GetValue();
    p.oscAnyAddress = oscAny_->GetValue();
}

void MidiPreferences::Apply(const PreferenceParams& p) {
    // The lists come back from the joined strings that Read stored, so turning a device off or on
    // takes effect only through saved params.
    MidiHub::Instance()->SetDisabled(MidiHub::SplitList(p.midiInputsOff),
                                     MidiHub::SplitList(p.midiOutputsOff));
    if (p.oscEnabled) {
        // Bound again even on the same port: who may send may have changed.
        OscControl::Instance()->Open(p.oscPort, p.oscAnyAddress);
    } else if (OscControl::Exists()) {
        // Close runs only when an OSC server already exists, so turning OSC off does not create
        // one through Instance.
        OscControl::Instance()->Close();
    }
}
