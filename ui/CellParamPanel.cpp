/*
 * Edits the selected cell's parameters through controls loaded from XRC: blending, masking and
 * play-mode buttons, two masking knobs, two effect knobs and a text field. UpdateContent copies
 * the cell's parameters into the controls, enabling only what the cell's visual and the GPU level
 * allow, and raises updating_ while it does so. The event handlers do the reverse: each copies the
 * cell's parameters, changes one field and passes it to UpdateCellParams with the mask for that
 * field. The updating_ flag stops controls set by UpdateContent from being sent back as edits.
 */
#include "ui/CellParamPanel.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "effects/Effect.h"
#include "gpu/services/GPUServices.h"
#include "model/Cell.h"
#include "sources/MoviePlayer.h"
#include "sources/VisualSource.h"
#include "ui/MainWindow.h"
#include "ui/SkinnedControls.h"

wxIMPLEMENT_DYNAMIC_CLASS(CellParamPanel, wxScrolledWindow);

namespace {
template <class T> T* Find(wxWindow& in, const char* id) {
    // Returns null when no window has the id or its type does not match. This is why every control
    // pointer is checked before use.
    return dynamic_cast<T*>(in.FindWindow(XRCID(id)));
}

void SetLabelOf(wxStaticText* label, const char* text) {
    if (label) {
        label->SetLabel(wxString::FromUTF8(text));
    }
}

void EnableAll(wxWindow* const* windows, int count, bool on) {
    for (int i = 0; i < count; ++i) {
        if (windows[i]) {
            windows[i]->Enable(on);
        }
    }
}
} // namespace

bool CellParamPanel::Init(MyFrame&) {
    preview_ = Find<VelStaticBitmap>(*this, "ID_CP_PREVIEW");
    blendLabel_ = Find<wxStaticText>(*this, "ID_CP_BLENDING_LABEL");
    maskLabel_ = Find<wxStaticText>(*this, "ID_CP_MASKING_LABEL");
    playLabel_ = Find<wxStaticText>(*this, "ID_CP_PLAYMODE_LABEL");
    const char* blends[6] = {"ID_CP_BLENDING_MIX",  "ID_CP_BLENDING_ADD", "ID_CP_BLENDING_SUB",
                             "ID_CP_BLENDING_MULT", "ID_CP_BLENDING_MAX", "ID_CP_BLENDING_MIN"};
    for (int i = 0; i < 6; ++i) {
        blend_[i] = Find<VelToggleButton>(*this, blends[i]);
    }
    const char* masks[3] = {"ID_CP_MASKING_NONE", "ID_CP_MASKING_LUMA", "ID_CP_MASKING_CHROMA"};
    const char* plays[3] = {"ID_CP_PLAYMODE_ONCE", "ID_CP_PLAYMODE_LOOP", "ID_CP_PLAYMODE_PONG"};
    for (int i = 0; i < 3; ++i) {
        mask_[i] = Find<VelToggleButton>(*this, masks[i]);
        play_[i] = Find<VelToggleButton>(*this, plays[i]);
    }
    maskCenter_ = Find<VelRotaryButton>(*this, "ID_CP_MASKING_PARAM1");
    maskWidth_ = Find<VelRotaryButton>(*this, "ID_CP_MASKING_PARAM2");
    effectName_ = Find<wxStaticText>(*this, "ID_CP_EFFECT_NAME");
    paramName_[0] = Find<wxStaticText>(*this, "ID_CP_EFFECT_PARAM1_NAME");
    paramName_[1] = Find<wxStaticText>(*this, "ID_CP_EFFECT_PARAM2_NAME");
    param_[0] = Find<VelRotaryButton>(*this, "ID_CP_EFFECT_PARAM1");
    param_[1] = Find<VelRotaryButton>(*this, "ID_CP_EFFECT_PARAM2");
    effectIcon_ = Find<VelStaticBitmap>(*this, "ID_CP_EFFECT_ICON");
    text_ = Find<wxTextCtrl>(*this, "ID_CP_TEXT");

    wxFont font = LMApplication::GetDefaultFont();
    for (const char* id :
         {"ID_CP_BLENDING_LABEL", "ID_CP_MASKING_LABEL", "ID_CP_PLAYMODE_LABEL",
          "ID_CP_EFFECT_NAME", "ID_CP_EFFECT_PARAM1_NAME", "ID_CP_EFFECT_PARAM2_NAME",
          "ID_CP_MASKING_PTEXT1", "ID_CP_MASKING_PTEXT2", "ID_CP_TEXT_LABEL"}) {
        if (wxWindow* w = FindWindow(XRCID(id))) {
            w->SetFont(font);
        }
    }
    if (maskCenter_) {
        // The knobs are initialised with different values: 31 for the mask center, 32 for the mask
        // width and 30 for both effect parameters.
        maskCenter_->Init(31);
    }
    if (maskWidth_) {
        maskWidth_->Init(32);
    }
    for (VelRotaryButton* k : param_) {
        if (k) {
            k->Init(30);
        }
    }
    SetLabelOf(blendLabel_, "");
    SetLabelOf(maskLabel_, "");
    SetLabelOf(playLabel_, "");
    // A single handler bound on the panel receives the toggle events of every mode button, which
    // propagate up as command events. OnToggle tells them apart by the event object.
    Bind(wxEVT_TOGGLEBUTTON, &CellParamPanel::OnToggle, this);
    for (VelRotaryButton* k : {maskCenter_, maskWidth_, param_[0], param_[1]}) {
        if (k) {
            k->Bind(wxEVT_SCROLL_THUMBTRACK, &CellParamPanel::OnKnob, this);
        }
    }
    if (text_) {
        text_->Bind(wxEVT_TEXT, &CellParamPanel::OnText, this);
    }
    Bind(wxEVT_ENTER_WINDOW, &CellParamPanel::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &CellParamPanel::OnLeave, this);
    // The controls are filled from the edited cell once all the bindings are in place.
    UpdateContent();
    return true;
}

void CellParamPanel::showModes(VelToggleButton* const* buttons, int count, int on) {
    for (int i = 0; i < count; ++i) {
        if (buttons[i]) {
            // Turns on the button at index on and turns off the others. An on outside 0 to count-1
            // turns every button off.
            buttons[i]->SetValue(i == on ? 1.0f : 0.0f, false);
        }
    }
}

void CellParamPanel::UpdateContent() {
    updating_ = true;
    LMApplication* app = LMApplication::Instance();
    Lumivo::Cell* cell = app ? app->GetEditedCell() : nullptr;
    VisualSource* visual = cell ? cell->GetVisual() : nullptr;
    const int kind = visual ? visual->GetType() : -1;
    const bool movieLike = kind == kVisualMovie || kind == kVisualFlash;
    auto* movie = dynamic_cast<MoviePlayer*>(visual);
    const bool textCapable = kind == kVisualFlash && movie && movie->HasEditableText();
    // Masking is offered only when the GPU level is above 1. Play modes are offered only for movie
    // and Flash visuals. The text field is offered only for a Flash MoviePlayer with editable
    // text.
    const bool maskCapable = GPULevelService::Instance()->GetLevel() > 1;

    wxWindow* blendWindows[7] = {blendLabel_, blend_[0], blend_[1], blend_[2],
                                 blend_[3],   blend_[4], blend_[5]};
    wxWindow* maskWindows[6] = {maskLabel_, mask_[0], mask_[1], mask_[2], maskCenter_, maskWidth_};
    wxWindow* playWindows[4] = {playLabel_, play_[0], play_[1], play_[2]};
    if (preview_) {
        preview_->Enable(cell != nullptr);
    }
    EnableAll(blendWindows, 7, cell != nullptr);
    if (text_) {
        text_->Enable(textCapable);
    }
    EnableAll(maskWindows, 6, cell && maskCapable);
    EnableAll(playWindows, 4, cell && movieLike);
    wxWindow* effectWindows[5] = {effectName_, paramName_[0], paramName_[1], param_[0], param_[1]};
    EnableAll(effectWindows, 5, cell != nullptr);
    if (!cell || !maskCapable) {
        SetLabelOf(maskLabel_, "");
    }
    if (!cell || !movieLike) {
        SetLabelOf(playLabel_, "");
    }
    // Without a cell, the controls are disabled, the labels and the preview are cleared, and
    // updating_ is lowered before the early return.
    if (!cell) {
        SetLabelOf(blendLabel_, "");
        if (preview_) {
            preview_->SetBitmap(static_cast<VelBitmap*>(nullptr));
        }
        updating_ = false;
        return;
    }
    const CellParams& p = cell->GetParams();
    showModes(blend_, 6, p.blendingMode);
    SetLabelOf(blendLabel_, CellParams::GetBlendingModeString(p.blendingMode));
    if (maskCapable) {
        showModes(mask_, 3, p.maskingMode);
        SetLabelOf(maskLabel_, CellParams::GetMaskingModeString(p.maskingMode));
        enableMasking(p.maskingMode != 0);
        if (maskCenter_) {
            maskCenter_->SetValue(p.maskCenter, true);
        }
        if (maskWidth_) {
            maskWidth_->SetValue(p.maskWidth, true);
        }
    }
    if (movieLike) {
        showModes(play_, 3, p.playMode);
        SetLabelOf(playLabel_, CellParams::GetPlayModeString(p.playMode));
    }
    // ChangeValue does not send wxEVT_TEXT. Comparing first leaves the field alone when the text
    // already matches.
    if (text_ && text_->GetValue() != wxString::FromUTF8(p.text.c_str())) {
        text_->ChangeValue(wxString::FromUTF8(p.text.c_str()));
    }
    if (visual) {
        if (preview_) {
            preview_->SetBitmap(visual->GetSnapshot());
        }
    } else {
        if (preview_) {
            preview_->SetBitmap(static_cast<VelBitmap*>(nullptr));
        }
        // A cell with no visual has its mode controls disabled and their labels cleared, but its
        // effect part below is still shown.
        EnableAll(blendWindows, 7, false);
        EnableAll(maskWindows, 6, false);
        EnableAll(playWindows, 4, false);
        SetLabelOf(blendLabel_, "");
        SetLabelOf(maskLabel_, "");
        SetLabelOf(playLabel_, "");
    }
    Effect* effect = cell->GetEffect();
    SetLabelOf(effectName_, effect ? effect->GetName() : "--");
    for (int i = 0; i < 2; ++i) {
        const char* name = effect ? effect->GetParameterName(i) : nullptr;
        // A parameter with a null or empty name shows "--", and its name and knob are disabled.
        const bool has = name && *name;
        SetLabelOf(paramName_[i], has ? name : "--");
        if (paramName_[i]) {
            paramName_[i]->Enable(has);
        }
        if (param_[i]) {
            param_[i]->Enable(has);
            if (has) {
                param_[i]->SetValue(i == 0 ? p.fxParam1 : p.fxParam2, true);
            }
        }
    }
    if (effectName_) {
        effectName_->Enable(effect != nullptr);
    }
    if (effectIcon_) {
        // The icon is kept in the member icon_ because SetBitmap is given a pointer to it.
        icon_ = effect ? effect->GetIcon(kEffectIconLarge) : wxBitmap();
        effectIcon_->SetBitmap(icon_.IsOk() ? &icon_ : static_cast<wxBitmap*>(nullptr));
    }
    updating_ = false;
}

void CellParamPanel::enableMasking(bool knobs) {
    if (maskCenter_) {
        maskCenter_->Enable(knobs);
    }
    if (maskWidth_) {
        maskWidth_->Enable(knobs);
    }
}

void CellParamPanel::OnToggle(wxCommandEvent& e) {
    LMApplication* app = LMApplication::Instance();
    Lumivo::Cell* cell = app ? app->GetEditedCell() : nullptr;
    if (!cell || updating_) {
        return;
    }
    CellParams p = cell->GetParams();
    // Only the button that sent the event is handled. After the update it is shown alone as on, so
    // each group behaves like radio buttons.
    for (int i = 0; i < 6; ++i) {
        if (blend_[i] && e.GetEventObject() == blend_[i]) {
            p.blendingMode = i;
            SetLabelOf(blendLabel_, CellParams::GetBlendingModeString(i));
            app->UpdateCellParams(*cell, p, kMaskBlending);
            showModes(blend_, 6, i);
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (mask_[i] && e.GetEventObject() == mask_[i]) {
            p.maskingMode = i;
            SetLabelOf(maskLabel_, CellParams::GetMaskingModeString(i));
            app->UpdateCellParams(*cell, p, kMaskMasking);
            showModes(mask_, 3, i);
            // Masking mode 0 disables the center and width knobs.
            enableMasking(i != 0);
            return;
        }
        if (play_[i] && e.GetEventObject() == play_[i]) {
            p.playMode = i;
            SetLabelOf(playLabel_, CellParams::GetPlayModeString(i));
            app->UpdateCellParams(*cell, p, kMaskPlayMode);
            showModes(play_, 3, i);
            return;
        }
    }
}

void CellParamPanel::OnKnob(wxScrollEvent& e) {
    LMApplication* app = LMApplication::Instance();
    Lumivo::Cell* cell = app ? app->GetEditedCell() : nullptr;
    auto* knob = dynamic_cast<VelRotaryButton*>(e.GetEventObject());
    if (!cell || !knob || updating_) {
        return;
    }
    CellParams p = cell->GetParams();
    // The knob's channel takes the value after the event: read its position.
    const float value = knob->GetPosition() / 100.0f;
    int mask = 0;
    if (knob == maskCenter_) {
        p.maskCenter = value;
        mask = kMaskCenter;
    } else if (knob == maskWidth_) {
        p.maskWidth = value;
        mask = kMaskWidth;
    } else if (knob == param_[0]) {
        p.fxParam1 = value;
        mask = kMaskParam1;
    } else if (knob == param_[1]) {
        p.fxParam2 = value;
        mask = kMaskParam2;
    }
    // A knob that is none of the four leaves mask at 0, and nothing is sent.
    if (mask) {
        app->UpdateCellParams(*cell, p, mask);
    }
}

void CellParamPanel::OnText(wxCommandEvent&) {
    LMApplication* app = LMApplication::Instance();
    Lumivo::Cell* cell = app ? app->GetEditedCell() : nullptr;
    if (!cell || !text_ || updating_) {
        return;
    }
    CellParams p = cell->GetParams();
    // The whole text is sent again after every edit.
    p.text = std::string(text_->GetValue().utf8_str());
    app->UpdateCellParams(*cell, p, kMaskText);
}

void CellParamPanel::OnEnter(wxMouseEvent& e) {
    // Entering and leaving both go to HelpZone with the same region. The event passed along is
    // what tells the two apart.
    HelpZone(*this, kHelpRegion, e);
}

void CellParamPanel::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}
