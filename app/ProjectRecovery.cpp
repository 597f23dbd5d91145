/*
 * Keeps a recovery copy of the project in step with its unsaved state. Tick limits how often Flush
 * runs, and Flush either removes the file when nothing is modified or writes the project's saved
 * text atomically when it differs from the last text written. written_ holds that last text, so an
 * unchanged project causes no write. It is cleared whenever the file is removed or put aside, so
 * the next change is written again. Find reads the file back and gives the path the project came
 * from.
 */
#include "app/ProjectRecovery.h"

#include <cstdio>
#include <tinyxml.h>
#include <unistd.h>

#include "foundation/FileWriter.h"
#include "foundation/Platform.h"
#include "model/Project.h"
#include "model/XmlTools.h"

ProjectRecovery::ProjectRecovery(std::string file) : file_(std::move(file)) {}

bool ProjectRecovery::Tick(double now, bool modified, const std::string& project) {
    // A negative last_ means no tick yet, so the first tick always flushes; later ones flush only
    // after kPeriod seconds, e.g. ticks at 0, 30 and 61 flush at 0 and 61.
    if (last_ >= 0.0 && now - last_ < kPeriod) {
        return true;
    }
    last_ = now;
    return Flush(modified, project);
}

bool ProjectRecovery::Flush(bool modified, const std::string& project) {
    if (!modified) {
        // Removes only a file this object wrote, so an unmodified project at start leaves an old
        // recovery file alone.
        if (!written_.empty()) {
            Remove();
        }
        return true;
    }
    // Written as the project's own file would be, so clips found beside the
    // project are found the same way when the recovery is opened.
    std::string text = PersistencyService::Instance()->SaveText(
        Path(project.empty() ? file_.c_str() : project.c_str()));
    // The same text as the last write means nothing to do.
    if (text == written_) {
        return true;
    }
    std::string error;
    // On failure written_ keeps the previous text, so the next flush tries again.
    if (!WriteFileAtomically(file_, text, &error)) {
        Trace::UserLog("Could not write the recovery file: %s", error.c_str());
        return false;
    }
    written_ = std::move(text);
    return true;
}

bool ProjectRecovery::Find(std::string& project) const {
    if (access(file_.c_str(), F_OK) != 0) {
        return false;
    }
    TiXmlDocument doc;
    std::string reason;
    TiXmlElement* root = nullptr;
    if (LoadXmlFile(file_, doc, &reason) == XmlLoad::kOk) {
        root = doc.FirstChildElement("LUMIVO");
    }
    if (!root) {
        Trace::UserLog("The recovery file %s cannot be read (%s); it is left as it is",
                       file_.c_str(), reason.empty() ? "no LUMIVO element" : reason.c_str());
        return false;
    }
    const char* path = root->Attribute("PATH");
    // A PATH naming the recovery file itself counts as untitled, like a missing PATH.
    project = path && file_ != path ? path : "";
    return true;
}

void ProjectRecovery::Discard() {
    std::string aside = file_ + ".discarded";
    if (std::rename(file_.c_str(), aside.c_str()) != 0) {
        Trace::UserLog("Could not put the recovery file aside as %s", aside.c_str());
    }
    written_.clear();
}

void ProjectRecovery::Remove() {
    std::remove(file_.c_str());
    written_.clear();
}
