/*
 * Sends message boxes and questions either to an installed reporter or to toolkit message boxes,
 * writing each text to the user log first. Show and Ask use the installed reporter whenever one is
 * set. AskSaveChanges and AskReplace always build a generic dialog, parented to the top window
 * when it is shown, and log the answer.
 */
#include "app/MessageReporter.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
// After the message box's declarations, which it builds on.
#include <wx/generic/msgdlgg.h>

#include "foundation/Platform.h"

namespace {
// Null until Install sets it; Show and Ask check it on every call.
I_MessageReporter* installed = nullptr;

// The information icon goes to kInformation and to any value not matched; every style has an OK
// button.
long StyleOf(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::kError:
        return wxOK | wxICON_ERROR;
    case MessageIcon::kWarning:
        return wxOK | wxICON_WARNING;
    case MessageIcon::kInformation:
        break;
    }
    return wxOK | wxICON_INFORMATION;
}
} // namespace

void MessageReporter::Show(const std::string& text, MessageIcon icon) {
    Trace::UserLog("%s", text.c_str());
    if (installed) {
        installed->Show(text, kCaption, icon);
        return;
    }
    wxMessageBox(wxString::FromUTF8(text.c_str()), kCaption, StyleOf(icon));
}

bool MessageReporter::Ask(const std::string& text, bool unattended) {
    Trace::UserLog("%s", text.c_str());
    if (installed) {
        return installed->Ask(text, kCaption, unattended);
    }
    // Yes gives true; No or closing the box gives false.
    return wxMessageBox(wxString::FromUTF8(text.c_str()), kCaption, wxYES_NO | wxICON_QUESTION) ==
           wxYES;
}

void MessageReporter::Install(I_MessageReporter* reporter) {
    installed = reporter;
}

namespace {
wxWindow* parentWindow() {
    // A missing or hidden top window gives null, so the dialog has no parent.
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    return top && top->IsShown() ? top : nullptr;
}
} // namespace

MessageReporter::Answer MessageReporter::AskSaveChanges(const std::string& text) {
    wxGenericMessageDialog dialog(parentWindow(), wxString::FromUTF8(text.c_str()), kCaption,
                                  wxYES_NO | wxCANCEL | wxYES_DEFAULT | wxICON_QUESTION);
    dialog.SetYesNoCancelLabels("&Save", "&Discard", "&Cancel");
    const int answer = dialog.ShowModal();
    // Anything other than Yes or No, such as Escape or closing the window, counts as cancel.
    const Answer result = answer == wxID_YES  ? Answer::kSave
                          : answer == wxID_NO ? Answer::kDiscard
                                              : Answer::kCancel;
    Trace::UserLog("%s: %s", text.c_str(),
                   result == Answer::kSave      ? "save"
                   : result == Answer::kDiscard ? "discard"
                                                : "cancel");
    return result;
}

bool MessageReporter::AskReplace(const std::string& text) {
    wxGenericMessageDialog dialog(parentWindow(), wxString::FromUTF8(text.c_str()), kCaption,
                                  wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    dialog.SetYesNoLabels("&Replace", "&Cancel");
    const bool replace = dialog.ShowModal() == wxID_YES;
    Trace::UserLog("%s: %s", text.c_str(), replace ? "replace" : "cancel");
    return replace;
}
