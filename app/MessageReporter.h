// Message boxes of the application ("Velmora Lumivo"). They go through a
// replaceable reporter so that tests read what would be shown instead of
// blocking on a modal box. Window thread only.
#pragma once

#include <string>

enum class MessageIcon { kError, kWarning, kInformation };

class I_MessageReporter {
public:
    virtual ~I_MessageReporter() = default;
    virtual void Show(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // A yes/no question. Reporters that cannot ask show the question and
    // answer what an unattended run should do.
    virtual bool Ask(const std::string& text, const std::string& caption, bool unattended) {
        Show(text, caption, MessageIcon::kInformation);
        return unattended;
    }
};

namespace MessageReporter {
// The caption of every message box of the program.
constexpr const char* kCaption = "Velmora Lumivo";

// Shows the message with the installed reporter (a toolkit message box with
// an OK button by default), and writes it to the user log too, so a message
// shown to nobody is still on record.
void Show(const std::string& text, MessageIcon icon);
// Asks a yes/no question (a toolkit message box by default); unattended is
// the answer of a reporter that shows nothing to anyone. Logged like Show.
bool Ask(const std::string& text, bool unattended);
// Not owned; null puts the toolkit's message box back.
void Install(I_MessageReporter* reporter);

// Questions, asked with a message box of the toolkit's own drawing (its
// buttons are windows like any other, which the window tests press with
// the mouse). Each writes the question and the answer to the user log.
enum class Answer { kSave, kDiscard, kCancel };
// "Save", "Discard" or "Cancel" (Escape, or the window closed).
Answer AskSaveChanges(const std::string& text);
// "Replace" (true) or "Cancel".
bool AskReplace(const std::string& text);
} // namespace MessageReporter
