// The camera settings dialog: the picture format and size a camera captures
// in, among those it offers.
#pragma once

#include <vector>

#include <wx/dialog.h>

#include "sources/Camera.h"

class wxChoice;

class CameraSetupDialog : public wxDialog {
public:
    CameraSetupDialog(wxWindow* parent, const Camera& camera, const std::vector<CameraMode>& modes,
                      const CameraMode& current);

    // The mode the two choices name now.
    CameraMode GetChosenMode() const;
    // Selects a format by its label and refills the sizes it offers.
    bool SelectFormat(const wxString& label);
    bool SelectSize(const wxString& label);
    wxChoice* GetFormatChoice() const { return formats_; }
    wxChoice* GetSizeChoice() const { return sizes_; }

    static wxString FormatLabel(const std::string& format);
    static wxString SizeLabel(int width, int height);

    // Shows the dialog for cameras' "Setup..." on the window thread.
    class Chooser : public CameraSettingsDialog {
    public:
        bool Choose(Camera& camera, const std::vector<CameraMode>& modes,
                    CameraMode& mode) override;
    };

private:
    void fillSizes(const CameraMode& keep);
    void OnFormat(wxCommandEvent& e);

    std::vector<CameraMode> modes_;
    std::vector<std::string> formatNames_; // by format choice index
    std::vector<CameraMode> sizeModes_;    // by size choice index
    wxChoice* formats_ = nullptr;
    wxChoice* sizes_ = nullptr;
};
