// The preferences dialog's effect folders: the folders, besides the shipped
// effects and the user's own folder, whose effect files (XML and ISF) are
// read, as one list separated by ':' with a button that adds a folder
// chosen in a folder dialog. Built into the dialog in code. Window thread
// only.
#pragma once

#include <string>

#include <wx/event.h>

class wxDialog;
class wxTextCtrl;

class EffectFolderPreferences : public wxEvtHandler {
public:
    // Adds the row to the dialog, before its buttons, filled from the
    // preferences.
    explicit EffectFolderPreferences(wxDialog& dialog);

    // The folders as the preferences keep them: ':' between them, blanks
    // around each and empty ones dropped.
    std::string Read() const;
    // Adds a folder to the list (what the button does once a folder is
    // chosen); one already listed is not added twice.
    void Add(const std::string& folder);

    wxTextCtrl* GetList() const { return list_; }

private:
    void OnAdd(wxCommandEvent& e);

    wxDialog& dialog_;
    wxTextCtrl* list_ = nullptr;
};
