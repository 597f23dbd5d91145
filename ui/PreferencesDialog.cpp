/*
 * Runs the preferences dialog. Init looks up each control by its XRC name, fills it from the
 * stored PreferenceParams and adds the audio, MIDI and effect-folder panels. Apply reads every
 * control back into a copy of the params, stores and saves them, and then applies MIDI, OSC and
 * the controller's contrast. A control pointer is null when no window of that name and type is
 * found, so every use checks it, and a missing control leaves its setting as stored. The monitor
 * choice refills the resolution list, and the contrast slider drives the controller live while
 * contrast_ keeps the last value for Apply.
 */
#include "ui/PreferencesDialog.h"

#include <cstdio>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "app/MessageReporter.h"
#include "controller/ControlRoom.h"
#include "controller/KestromFeedback.h"
#include "controller/midi/Midi.h"
#include "display/Monitor.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "transitions/TransitionLibrary.h"
#include "ui/AudioPreferences.h"
#include "ui/MidiPreferences.h"
#include "ui/EffectFolderPreferences.h"

wxIMPLEMENT_DYNAMIC_CLASS(PreferencesDialog, wxDialog);

namespace {
// Null both when no window has the name and when the window found is of another type.
template <class T> T* Find(wxWindow& in, const char* id) {
    return dynamic_cast<T*>(in.FindWindow(XRCID(id)));
}

// Null when there is no control room or it has no controller; Init then disables the controller's
// sliders.
KestromCadmus* Controller() {
    return ControlRoom::Exists() ? ControlRoom::Instance()->GetController() : nullptr;
}
} // namespace

PreferencesDialog::PreferencesDialog() = default;
PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::Init(bool fullScreen) {
    monitors_ = Find<wxChoice>(*this, "ID_PREFS_MONITORS");
    resolutions_ = Find<wxChoice>(*this, "ID_PREFS_RESOLUTIONS");
    exclusive_ = Find<wxCheckBox>(*this, "ID_PREFS_EXCLUSIVE");
    disableBrightness_ = Find<wxCheckBox>(*this, "ID_PREFS_DISABLEBRIGHTNESS");
    copyOnA_ = Find<wxCheckBox>(*this, "ID_PREFS_COPYONA");
    beatCount_ = Find<wxSpinCtrl>(*this, "ID_PREFS_BEATCOUNT");
    slideShow_ = Find<wxSpinCtrl>(*this, "ID_PREFS_SLIDESHOWTIME");
    background_ = Find<wxTextCtrl>(*this, "ID_PREFS_BACKGROUND");
    sound_ = Find<wxCheckBox>(*this, "ID_PREFS_QTSOUND");
    transition2_ = Find<wxChoice>(*this, "ID_PREFS_TRANSITION2");
    transition3_ = Find<wxChoice>(*this, "ID_PREFS_TRANSITION3");
    quality_ = Find<wxSlider>(*this, "ID_PREFS_PREVIEW_Q");
    level_ = Find<wxStaticText>(*this, "ID_PREFS_GPULEVEL");
    purgeTimerOn_ = Find<wxCheckBox>(*this, "ID_PREFS_PURGE_TIMER_ENABLE");
    purgeTimer_ = Find<wxSpinCtrl>(*this, "ID_PREFS_PURGE_TIMER");
    purgeMemoryOn_ = Find<wxCheckBox>(*this, "ID_PREFS_PURGE_MEMORY_ENABLE");
    purgeMemory_ = Find<wxSpinCtrl>(*this, "ID_PREFS_PURGE_MEMORY");
    scratch_ = Find<wxSlider>(*this, "ID_PREFS_SCRATCHSENSITIVITY");
    slide_ = Find<wxSlider>(*this, "ID_PREFS_SLIDESENSITIVITY");
    status_ = Find<wxStaticText>(*this, "ID_PREFS_CTRL_STATUS");
    firmware_ = Find<wxStaticText>(*this, "ID_PREFS_CTRL_FIRMWARE");
    contrastSlider_ = Find<wxSlider>(*this, "ID_PREFS_LCDCONTRAST");
    // -1 marks the contrast as untouched during this dialog; Apply sends it to the controller only
    // when it is 0 or more.
    contrast_ = -1;
    const PreferenceParams p = Preferences::Instance()->GetParams();
    soundInput_ = std::make_unique<AudioPreferences>(*this, audio_);
    // MidiPreferences places its box using the dialog's top sizer, when there is one.
    midi_ = std::make_unique<MidiPreferences>(*this);
    effectFolders_ = std::make_unique<EffectFolderPreferences>(*this);

    if (monitors_ && MonitorService::Get()) {
        monitors_->Clear();
        for (int i = 0; i < MonitorService::Get()->GetCount(); ++i) {
            monitors_->Append(wxString::FromUTF8(MonitorService::Get()->GetAt(i)->GetName()));
        }
        // A stored monitor that is no longer listed falls back to the last monitor; with no
        // monitors, nothing is selected.
        if (!monitors_->SetStringSelection(wxString::FromUTF8(p.selectedMonitor.c_str())) &&
            monitors_->GetCount() > 0) {
            monitors_->SetSelection(monitors_->GetCount() - 1);
        }
        monitors_->Bind(wxEVT_CHOICE, &PreferencesDialog::OnMonitor, this);
    }
    // Must come after the monitor selection, because it lists the resolutions of the selected
    // monitor.
    initMonitorResolutionsCombo();
    // In full screen, the monitor, resolution and exclusive settings are shown but cannot be
    // changed.
    for (wxWindow* w : std::initializer_list<wxWindow*>{monitors_, resolutions_, exclusive_}) {
        if (w) {
            w->Enable(!fullScreen);
        }
    }
    if (background_) {
        background_->ChangeValue(wxString::FromUTF8(p.background.c_str()));
    }
    if (beatCount_) {
        beatCount_->SetValue(p.beatCount);
    }
    if (slideShow_) {
        slideShow_->SetValue(p.slideShowTime);
    }
    if (exclusive_) {
        exclusive_->SetValue(p.exclusiveMode);
    }
    if (disableBrightness_) {
        disableBrightness_->SetValue(p.disableBrightness);
    }
    if (copyOnA_) {
        copyOnA_->SetValue(p.copyMaskOnA);
    }
    if (sound_) {
        sound_->SetValue(p.playQTSound);
    }
    if (level_) {
        GPULevelService* levels = GPULevelService::Instance();
        // Shows the numeric level unless the level is 0 and copy modes are unsupported.
        level_->SetLabel(levels->GetLevel() != 0 || levels->CopyModesSupported()
                             ? wxString::Format("%d", levels->GetLevel())
                             : wxString("not fully supported"));
    }
    if (quality_) {
        // The factor 3.1 protects values just under a third-step from truncation: a stored 0.6666
        // gives 2.07, so step 2, where 3.0 would give 1.9998, so step 1. Apply turns step n back
        // into n / 3.
        quality_->SetValue(static_cast<int>(p.previewQuality * 3.1f));
    }
    if (purgeTimerOn_ && purgeTimer_) {
        // Zero or less means the purge is off; the spin control then starts at 15, and the memory
        // one below starts at 30.
        purgeTimerOn_->SetValue(p.autoPurgeTimer > 0);
        purgeTimer_->SetValue(p.autoPurgeTimer >= 1 ? p.autoPurgeTimer : 15);
    }
    if (purgeMemoryOn_ && purgeMemory_) {
        purgeMemoryOn_->SetValue(p.autoPurgeMemory > 0);
        purgeMemory_->SetValue(p.autoPurgeMemory >= 1 ? p.autoPurgeMemory : 30);
    }
    struct Pick {
        wxChoice* choice;
        // A reference into p, which outlives the loop.
        const std::string& name;
        int fallback;
    };
    for (const Pick& pick :
         {Pick{transition2_, p.transition2, 2}, Pick{transition3_, p.transition3, 3}}) {
        if (!pick.choice) {
            continue;
        }
        pick.choice->Clear();
        IteratorPtr<TransitionEffect> it(TransitionLibrary::Instance()->GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            pick.choice->Append(wxString::FromUTF8(it->CurrentItem()->GetName().c_str()));
        }
        // Without a stored name, index 2 or 3 is preselected only if the list has more entries
        // than that: with 3 transitions, transition2 gets index 2 and transition3 gets none.
        if (pick.name.empty()) {
            if (static_cast<int>(pick.choice->GetCount()) > pick.fallback) {
                pick.choice->SetSelection(pick.fallback);
            }
        } else {
            // A stored name that is no longer in the library leaves the choice without a
            // selection, and Apply then keeps the stored name.
            pick.choice->SetStringSelection(wxString::FromUTF8(pick.name.c_str()));
        }
    }
    KestromCadmus* controller = Controller();
    if (status_) {
        // Connected while its input still reaches it (a pulled cable: offline).
        MidiDevice* in =
            ControlRoom::Exists() ? ControlRoom::Instance()->GetInputDevice() : nullptr;
        // A controller object alone is not enough: its input device must also report a connection,
        // or the label reads offline.
        status_->SetLabel(controller && in && in->IsConnected() ? "connected" : "offline");
    }
    if (firmware_) {
        firmware_->SetLabel(controller ? wxString::Format("%2.2f", controller->GetFirmwareLevel())
                                       : wxString("--"));
    }
    if (contrastSlider_) {
        contrastSlider_->Enable(controller != nullptr);
        // Bound to both the final change and thumb dragging, so the controller follows the slider
        // while it moves.
        contrastSlider_->Bind(wxEVT_SCROLL_CHANGED, &PreferencesDialog::OnContrastChanged, this);
        contrastSlider_->Bind(wxEVT_SCROLL_THUMBTRACK, &PreferencesDialog::OnContrastChanged, this);
    }
    if (scratch_) {
        scratch_->SetValue(p.scratchSensitivity);
        scratch_->Enable(controller != nullptr);
    }
    if (slide_) {
        slide_->SetValue(p.slideSensitivity);
        slide_->Enable(controller != nullptr);
    }
    Bind(wxEVT_BUTTON, &PreferencesDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &PreferencesDialog::OnBackgroundSelect, this, XRCID("ID_PREFS_BGSELECT"));
}

void PreferencesDialog::initMonitorResolutionsCombo() {
    if (!resolutions_) {
        return;
    }
    resolutions_->Clear();
    MonitorService* service = MonitorService::Get();
    Monitor* monitor = nullptr;
    if (service && monitors_ && monitors_->GetSelection() != wxNOT_FOUND) {
        monitor = service->GetAt(monitors_->GetSelection());
    }
    if (monitor) {
        for (const MonitorResolution& r : monitor->GetResolutions()) {
            resolutions_->Append(wxString::Format("%dx%d", r.width, r.height));
        }
    }
    const PreferenceParams p = Preferences::Instance()->GetParams();
    if (!resolutions_->SetStringSelection(
            wxString::Format("%dx%d", p.fullScreenWidth, p.fullScreenHeight))) {
        // When the monitor does not offer the stored size, 800x600 is tried; if that is missing
        // too, nothing is selected and Apply keeps the stored size.
        resolutions_->SetStringSelection("800x600");
    }
}

void PreferencesDialog::OnMonitor(wxCommandEvent&) {
    initMonitorResolutionsCombo();
}

void PreferencesDialog::OnContrastChanged(wxScrollEvent& e) {
    if (KestromCadmus* controller = Controller(); controller && contrastSlider_) {
        // Each movement is sent with false; Apply sends the last value with true once the
        // preferences are applied.
        controller->SetContrast(contrastSlider_->GetValue(), false);
        contrast_ = contrastSlider_->GetValue();
    }
    // Skip lets the slider's own scroll handling go on.
    e.Skip();
}

void PreferencesDialog::OnBackgroundSelect(wxCommandEvent&) {
    LMApplication* app = LMApplication::Instance();
    // Uses the application's file filter, or "*.*" when there is no application; only an existing
    // file can be chosen.
    wxFileDialog dialog(this, "Choose a file", "", "",
                        app ? wxString::FromUTF8(app->GetDefaultFileFilter().c_str())
                            : wxString("*.*"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    if (dialog.ShowModal() == wxID_OK && background_) {
        background_->ChangeValue(dialog.GetPath());
    }
}

bool PreferencesDialog::Apply() {
    // Starts from the stored params, so settings without a control here keep their values.
    PreferenceParams p = Preferences::Instance()->GetParams();
    if (monitors_ && monitors_->GetSelection() != wxNOT_FOUND) {
        p.selectedMonitor = std::string(monitors_->GetStringSelection().utf8_str());
    }
    if (exclusive_) {
        p.exclusiveMode = exclusive_->GetValue();
    }
    int w = 0, h = 0;
    // A size that cannot be read keeps the previous one.
    if (resolutions_ &&
        sscanf(resolutions_->GetStringSelection().utf8_str(), "%dx%d", &w, &h) == 2 && w > 0 &&
        h > 0) {
        p.fullScreenWidth = w;
        p.fullScreenHeight = h;
    }
    if (background_) {
        p.background = std::string(background_->GetValue().utf8_str());
    }
    if (beatCount_) {
        p.beatCount = beatCount_->GetValue();
    }
    if (slideShow_) {
        p.slideShowTime = slideShow_->GetValue();
    }
    if (quality_) {
        p.previewQuality = quality_->GetValue() / 3.0f;
    }
    if (disableBrightness_) {
        p.disableBrightness = disableBrightness_->GetValue();
    }
    if (copyOnA_) {
        p.copyMaskOnA = copyOnA_->GetValue();
    }
    if (sound_) {
        p.playQTSound = sound_->GetValue();
    }
    if (transition2_ && transition2_->GetSelection() != wxNOT_FOUND) {
        p.transition2 = std::string(transition2_->GetStringSelection().utf8_str());
    }
    if (transition3_ && transition3_->GetSelection() != wxNOT_FOUND) {
        p.transition3 = std::string(transition3_->GetStringSelection().utf8_str());
    }
    if (purgeMemoryOn_ && purgeMemory_) {
        // An unticked box stores -1, which Init reads back as off with the default amount shown.
        p.autoPurgeMemory = purgeMemoryOn_->GetValue() ? purgeMemory_->GetValue() : -1;
    }
    if (purgeTimerOn_ && purgeTimer_) {
        p.autoPurgeTimer = purgeTimerOn_->GetValue() ? purgeTimer_->GetValue() : -1;
    }
    if (scratch_) {
        p.scratchSensitivity = scratch_->GetValue();
    }
    if (slide_) {
        p.slideSensitivity = slide_->GetValue();
    }
    if (effectFolders_) {
        p.effectFolders = effectFolders_->Read();
    }
    if (soundInput_) {
        soundInput_->Read(p.audioInput, p.audioGain, p.tempoLow, p.tempoHigh);
    }
    if (midi_) {
        midi_->Read(p);
    }
    Preferences::Instance()->SetParams(p);
    // MIDI, OSC and contrast below are applied from p even when saving failed; the result only
    // decides the return value.
    const bool saved = Preferences::Instance()->Save();
    MidiPreferences::Apply(p);
    // Committed only when the slider was moved during this dialog.
    if (KestromCadmus* controller = Controller(); controller && contrast_ >= 0) {
        controller->SetContrast(contrast_, true);
    }
    return saved;
}

void PreferencesDialog::OnOK(wxCommandEvent&) {
    // A failed save is reported, but the dialog still closes with OK and the new settings stay in
    // effect.
    if (!Apply()) {
        MessageReporter::Show("Could not save the preferences to " + Preferences::GetFileName(),
                              MessageIcon::kError);
    }
    EndModal(wxID_OK);
}
