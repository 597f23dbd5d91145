#include "app/LongCommand.h"

#include "app/RecentFiles.h"
#include "foundation/Platform.h"
#include "model/Project.h"

bool LoadProjectCommand::Execute() {
    // The busy cursor is the window's (it belongs to the window thread); the
    // progress wheel shows the work instead.
    Trace::Dump("Starting to load");
    std::string why;
    // A file that is not a project is refused before anything is thrown
    // away; the window keeps the project it had and says why.
    if (!PersistencyService::CanLoad(path_, &why)) {
        status_ = why.empty() ? "not a project" : why;
        succeeded_ = false;
    } else {
        succeeded_ = PersistencyService::Instance()->Load(path_);
        if (!succeeded_) {
            status_ = "the project could not be read";
        }
    }
    const char* resolved = path_.GetPath();
    if (!recent_) {
        // Not a file the user chose: the recent files stay as they were.
    } else if (succeeded_) {
        MRUList::Instance()->Add(resolved);
    } else {
        MRUList::Instance()->Delete(resolved);
    }
    Trace::Dump("Loading done");
    return true;
}
