/*
 * The camera setup dialog offers a choice of format and a choice of size, both built from the
 * camera's list of modes. The format choice holds each distinct format once. The size choice is
 * rebuilt for the selected format by fillSizes, and sizeModes_ maps each size entry back to its
 * full mode. GetChosenMode reads the two choices back, and Chooser shows the dialog modally and
 * writes the chosen mode back to the caller.
 */
#include "ui/CameraSetupDialog.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

CameraSetupDialog::CameraSetupDialog(wxWindow* parent, const Camera& camera,
                                     const std::vector<CameraMode>& modes,
                                     const CameraMode& current)
    : wxDialog(parent, wxID_ANY,
               wxString::Format(wxGetTranslation("Camera setup: %s"),
                                wxString::FromUTF8(camera.GetName().c_str()))),
      modes_(modes) {
    // Distinct formats are kept in the order they first appear. For example, the modes MJPG
    // 640x480, YUY2 640x480 and MJPG 1280x720 give the formats MJPG and YUY2.
    for (const CameraMode& m : modes_) {
        if (std::find(formatNames_.begin(), formatNames_.end(), m.format) == formatNames_.end()) {
            formatNames_.push_back(m.format);
        }
    }
    auto* grid = new wxFlexGridSizer(2, 8, 12);
    grid->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation("Format")), 0,
              wxALIGN_CENTER_VERTICAL);
    formats_ = new wxChoice(this, wxID_ANY);
    for (const std::string& f : formatNames_) {
        formats_->Append(FormatLabel(f));
    }
    grid->Add(formats_, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation("Size")), 0,
              wxALIGN_CENTER_VERTICAL);
    sizes_ = new wxChoice(this, wxID_ANY);
    grid->Add(sizes_, 1, wxEXPAND);
    grid->AddGrowableCol(1);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(grid, 1, wxEXPAND | wxALL, 12);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);

    const auto at = std::find(formatNames_.begin(), formatNames_.end(), current.format);
    // If the current format is not offered, the first format is selected.
    formats_->SetSelection(at == formatNames_.end() ? 0
                                                    : static_cast<int>(at - formatNames_.begin()));
    fillSizes(current);
    // The handler is bound only after both choices are filled and selected.
    formats_->Bind(wxEVT_CHOICE, &CameraSetupDialog::OnFormat, this);
}

wxString CameraSetupDialog::FormatLabel(const std::string& format) {
    // An empty format is shown as "Automatic".
    return format.empty() ? wxGetTranslation("Automatic") : wxString::FromUTF8(format.c_str());
}

wxString CameraSetupDialog::SizeLabel(int width, int height) {
    // A width of zero or less is shown as "Automatic", whatever the height.
    return width > 0 ? wxString::Format("%d x %d", width, height) : wxGetTranslation("Automatic");
}

void CameraSetupDialog::fillSizes(const CameraMode& keep) {
    sizes_->Clear();
    sizeModes_.clear();
    const int f = formats_->GetSelection();
    // With no valid format selected, the size choice and sizeModes_ are both left empty.
    if (f < 0 || f >= static_cast<int>(formatNames_.size())) {
        return;
    }
    int selection = 0;
    for (const CameraMode& m : modes_) {
        if (m.format != formatNames_[f]) {
            continue;
        }
        // The size equal to keep's width and height is selected; if several are equal, the last
        // one wins, and if none is, the first size is selected. For example, keeping 1280x720 when
        // switching to MJPG selects index 1.
        if (m.width == keep.width && m.height == keep.height) {
            selection = static_cast<int>(sizeModes_.size());
        }
        sizeModes_.push_back(m);
        sizes_->Append(SizeLabel(m.width, m.height));
    }
    if (!sizeModes_.empty()) {
        sizes_->SetSelection(selection);
    }
}

void CameraSetupDialog::OnFormat(wxCommandEvent&) {
    // Keep the size when the new format offers it too.
    fillSizes(GetChosenMode());
}

bool CameraSetupDialog::SelectFormat(const wxString& label) {
    // Format labels are matched case-sensitively. On failure both choices are left as they were.
    const int i = formats_->FindString(label, true);
    if (i == wxNOT_FOUND) {
        return false;
    }
    const CameraMode keep = GetChosenMode();
    formats_->SetSelection(i);
    fillSizes(keep);
    return true;
}

bool CameraSetupDialog::SelectSize(const wxString& label) {
    const int i = sizes_->FindString(label, true);
    if (i == wxNOT_FOUND) {
        return false;
    }
    sizes_->SetSelection(i);
    return true;
}

CameraMode CameraSetupDialog::GetChosenMode() const {
    const int s = sizes_->GetSelection();
    if (s >= 0 && s < static_cast<int>(sizeModes_.size())) {
        return sizeModes_[s];
    }
    // With no valid size selected, the result is a default CameraMode with only its format filled
    // in.
    const int f = formats_->GetSelection();
    CameraMode mode;
    if (f >= 0 && f < static_cast<int>(formatNames_.size())) {
        mode.format = formatNames_[f];
    }
    return mode;
}

bool CameraSetupDialog::Chooser::Choose(Camera& camera, const std::vector<CameraMode>& modes,
                                        CameraMode& mode) {
    // The dialog is parented to the application's top window when there is one. On cancel, mode is
    // left unchanged.
    wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    CameraSetupDialog dialog(parent, camera, modes, mode);
    if (dialog.ShowModal() != wxID_OK) {
        return false;
    }
    mode = dialog.GetChosenMode();
    return true;
}
