// The preferences' MIDI devices and OSC: every MIDI input and output the
// system has (or the user turned off), ticked when in use, with whether it
// is connected now; OSC on or off, its port and who may send.
#pragma once

#include <string>
#include <vector>

class wxCheckBox;
class wxCheckListBox;
class wxDialog;
class wxSpinCtrl;
class PreferenceParams;

class MidiPreferences {
public:
    // Adds its box to the dialog, before the buttons.
    explicit MidiPreferences(wxDialog& dialog);
    // The user's choices into p.
    void Read(PreferenceParams& p) const;
    // Once saved: the devices and OSC follow the choices.
    static void Apply(const PreferenceParams& p);

private:
    struct Row {
        std::string name;
        bool input;
    };
    wxCheckListBox* devices_ = nullptr;
    std::vector<Row> rows_;
    wxCheckBox* oscOn_ = nullptr;
    wxSpinCtrl* oscPort_ = nullptr;
    wxCheckBox* oscAny_ = nullptr;
};
