#include "app/MessageReporter.h"

#include <wx/msgdlg.h>

#include "foundation/Platform.h"

namespace {
I_MessageReporter* installed = nullptr;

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
    return wxMessageBox(wxString::FromUTF8(text.c_str()), kCaption, wxYES_NO | wxICON_QUESTION) ==
           wxYES;
}

void MessageReporter::Install(I_MessageReporter* reporter) {
    installed = reporter;
}
