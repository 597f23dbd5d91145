// The cell parameter panel: shows and edits the edited cell's picture,
// blending, masking, play mode, effect parameters and text. Each change is
// one LMApplication::UpdateCellParams call with the one field that changed.
// Window thread only.
#pragma once

#include <wx/scrolwin.h>

#include "ui/ContextHelp.h"

class MyFrame;
class VelStaticBitmap;
class VelToggleButton;
class VelRotaryButton;
class wxStaticText;
class wxTextCtrl;

class CellParamPanel : public wxScrolledWindow {
public:
    CellParamPanel() = default;
    bool Init(MyFrame& frame);
    // Refreshes from the edited cell.
    void UpdateContent();
    static constexpr ContextHelpRegion kHelpRegion = 15;
    // Change masks of UpdateCellParams.
    enum {
        kMaskPlayMode = 1,
        kMaskBlending = 2,
        kMaskMasking = 4,
        kMaskCenter = 8,
        kMaskWidth = 16,
        kMaskParam1 = 32,
        kMaskParam2 = 64,
        kMaskText = 128
    };

private:
    void OnToggle(wxCommandEvent& e);
    void OnKnob(wxScrollEvent& e);
    void OnText(wxCommandEvent& e);
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    void showModes(VelToggleButton* const* buttons, int count, int on);
    void enableMasking(bool knobs);

    VelStaticBitmap* preview_ = nullptr;
    wxStaticText* blendLabel_ = nullptr;
    wxStaticText* maskLabel_ = nullptr;
    wxStaticText* playLabel_ = nullptr;
    VelToggleButton* blend_[6] = {};
    VelToggleButton* mask_[3] = {};
    VelToggleButton* play_[3] = {};
    VelRotaryButton* maskCenter_ = nullptr;
    VelRotaryButton* maskWidth_ = nullptr;
    wxStaticText* effectName_ = nullptr;
    wxStaticText* paramName_[2] = {};
    VelRotaryButton* param_[2] = {};
    VelStaticBitmap* effectIcon_ = nullptr;
    wxBitmap icon_;
    wxTextCtrl* text_ = nullptr;
    bool updating_ = false;

    wxDECLARE_DYNAMIC_CLASS(CellParamPanel);
};
