// The preferences dialog: the output display and its full-screen size, the
// background, beats, slide shows, movie sound, transitions, preview
// quality, automatic purges, the controller's state, sensitivities,
// display contrast and the effect folders. Loaded from the layout file as "ID_PREFERENCES" each
// time it is opened. Window thread only.
#pragma once

#include <memory>

#include <wx/dialog.h>

class AudioPreferences;
class AudioSetup;
class MidiPreferences;
class EffectFolderPreferences;
class wxCheckBox;
class wxChoice;
class wxSlider;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

class PreferencesDialog : public wxDialog {
public:
    PreferencesDialog();
    ~PreferencesDialog() override;
    // The running audio set-up, for the sound part (device list, live level,
    // gain heard at once); may stay unset. Before Init.
    void SetAudio(AudioSetup* audio) { audio_ = audio; }
    void Init(bool fullScreen);
    // What OK does: the fields read back into the preferences and saved.
    // False when they could not be saved.
    bool Apply();
    int GetChosenContrast() const { return contrast_; }
    EffectFolderPreferences* GetEffectFolders() const { return effectFolders_.get(); }

private:
    void OnOK(wxCommandEvent& e);
    void OnBackgroundSelect(wxCommandEvent& e);
    void OnMonitor(wxCommandEvent& e);
    void OnContrastChanged(wxScrollEvent& e);
    void initMonitorResolutionsCombo();

    wxChoice* monitors_ = nullptr;
    wxChoice* resolutions_ = nullptr;
    wxCheckBox* exclusive_ = nullptr;
    wxCheckBox* disableBrightness_ = nullptr;
    wxCheckBox* copyOnA_ = nullptr;
    wxSpinCtrl* beatCount_ = nullptr;
    wxSpinCtrl* slideShow_ = nullptr;
    wxTextCtrl* background_ = nullptr;
    wxCheckBox* sound_ = nullptr;
    wxChoice* transition2_ = nullptr;
    wxChoice* transition3_ = nullptr;
    wxSlider* quality_ = nullptr;
    wxStaticText* level_ = nullptr;
    wxCheckBox* purgeTimerOn_ = nullptr;
    wxSpinCtrl* purgeTimer_ = nullptr;
    wxCheckBox* purgeMemoryOn_ = nullptr;
    wxSpinCtrl* purgeMemory_ = nullptr;
    wxSlider* scratch_ = nullptr;
    wxSlider* slide_ = nullptr;
    wxStaticText* status_ = nullptr;
    wxStaticText* firmware_ = nullptr;
    wxSlider* contrastSlider_ = nullptr;
    int contrast_ = -1;
    AudioSetup* audio_ = nullptr;
    std::unique_ptr<AudioPreferences> soundInput_;
    std::unique_ptr<MidiPreferences> midi_;
    std::unique_ptr<EffectFolderPreferences> effectFolders_;

    wxDECLARE_DYNAMIC_CLASS(PreferencesDialog);
};
