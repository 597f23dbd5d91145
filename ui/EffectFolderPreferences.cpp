/*
 * Builds the effect-folder row into a preferences dialog that is already loaded, and edits the
 * folder list as one ':'-joined text. The constructor fills the field from the stored preferences
 * and inserts the box before the dialog's last sizer item. Read and Add both split the field's
 * current text again through EffectFolders::Split, so typed text is normalised the same way in
 * both. The button opens a folder chooser and passes its result to Add.
 */
#include "ui/EffectFolderPreferences.h"

#include <algorithm>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "model/Preferences.h"
#include "shaderfx/EffectFolders.h"

namespace {

// Joins with ':' and adds no separator before the first entry: {"/a", "/b"} gives "/a:/b", and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& f : folders) {
        text += (text.empty() ? "" : ":") + f;
    }
    return text;
}

} // namespace

EffectFolderPreferences::EffectFolderPreferences(wxDialog& dialog) : dialog_(dialog) {
    const PreferenceParams p = Preferences::Instance()->GetParams();
    auto* box = new wxStaticBoxSizer(wxVERTICAL, &dialog, "Effect folders");
    wxWindow* parent = box->GetStaticBox();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    list_ = new wxTextCtrl(parent, wxID_ANY, wxString::FromUTF8(p.effectFolders.c_str()),
                           wxDefaultPosition, wxSize(320, -1));
    list_->SetName("ID_PREFS_EFFECTFOLDERS");
    list_->SetToolTip("Folders of effect files (XML and ISF), separated by ':'");
    auto* add = new wxButton(parent, wxID_ANY, "Add folder...");
    add->SetName("ID_PREFS_EFFECTFOLDERS_ADD");
    row->Add(list_, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(add, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    box->Add(row, 0, wxEXPAND | wxALL, 4);
    // The watcher is set up at start-up: a folder added here is read from
    // the next start on.
    const std::string user = EffectFolders::UserFolder();
    box->Add(
        new wxStaticText(
            parent, wxID_ANY,
            wxString::FromUTF8(("Read from the next start, with your own folder " + user).c_str())),
        0, wxLEFT | wxRIGHT | wxBOTTOM, 4);
    wxSizer* top = dialog.GetSizer();
    if (top) {
        // Before the buttons, the last item.
        const size_t at = top->GetItemCount() > 0 ? top->GetItemCount() - 1 : 0;
        // With the items [fields, buttons], the box goes in at 1, before the buttons; an empty
        // sizer takes it at 0. SetSizeHints then grows the dialog to fit the new row.
        top->Insert(at, box, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
        top->SetSizeHints(&dialog);
    }
    add->Bind(wxEVT_BUTTON, &EffectFolderPreferences::OnAdd, this);
}

std::string EffectFolderPreferences::Read() const {
    return join(EffectFolders::Split(std::string(list_->GetValue().utf8_str())));
}

void EffectFolderPreferences::Add(const std::string& folder) {
    std::vector<std::string> folders =
        EffectFolders::Split(std::string(list_->GetValue().utf8_str()));
    // An empty choice, or a folder already in the list, adds nothing. The list is still written
    // back in its normalised form.
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
    // ChangeValue sends no text-change event, so adding a folder triggers no handlers of the
    // field.
    list_->ChangeValue(wxString::FromUTF8(join(folders).c_str()));
}

void EffectFolderPreferences::OnAdd(wxCommandEvent&) {
    wxDirDialog chooser(&dialog_, "Choose a folder of effects", "",
                        wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (chooser.ShowModal() == wxID_OK) {
        Add(std::string(chooser.GetPath().utf8_str()));
    }
}
