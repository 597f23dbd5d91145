// The preferences dialog's sound part: the input device from the list the
// sound system gives (first "Default input"), the input gain, a live level
// meter, and the preferred tempo range. Built into the dialog in code.
// Window thread only.
#pragma once

#include <string>

#include <wx/event.h>
#include <wx/timer.h>

class AudioSetup;
class wxChoice;
class wxDialog;
class wxGauge;
class wxSlider;
class wxSpinCtrl;
class wxStaticText;

class AudioPreferences : public wxEvtHandler {
public:
    // Adds the controls to the dialog, before its buttons, filled from the
    // preferences. `audio` (may be null) lists the devices and gives the
    // level.
    AudioPreferences(wxDialog& dialog, AudioSetup* audio);
    ~AudioPreferences() override;

    // The chosen device ("" for the default), gain and range into the
    // preferences' fields.
    void Read(std::string& device, float& gain, int& low, int& high) const;

    wxChoice* GetDevices() const { return devices_; }
    wxSlider* GetGain() const { return gain_; }
    wxGauge* GetMeter() const { return meter_; }

    // The meter and the input's state brought up to date (the timer does
    // it twenty times a second).
    void Update();

private:
    void OnTimer(wxTimerEvent& e);
    void OnGain(wxCommandEvent& e);

    AudioSetup* audio_;
    wxChoice* devices_ = nullptr;
    wxSlider* gain_ = nullptr;
    wxGauge* meter_ = nullptr;
    wxStaticText* state_ = nullptr;
    wxSpinCtrl* low_ = nullptr;
    wxSpinCtrl* high_ = nullptr;
    float savedGain_ = 1.0f;
    wxTimer timer_;
};
