/*
 * Each item in the list owns a visual loaded through the visual source service. GetVisual first
 * looks the path up in that list and otherwise chooses a source by prefix: generator names go to
 * the generator hook, camera names to the camera hook, and everything else is loaded and stored.
 * Visuals from the hooks never enter the list, so each request for them goes back to the hook.
 * Purge works in three passes: mark every candidate, unmark what a cell or the background uses,
 * then remove what is still marked. Observers hear of each load, purge and reset.
 */
#include "model/VisualLibrary.h"

#include <cstring>
#include <string>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "model/Project.h"
#include "sources/VisualSource.h"

VisualLibraryItem::~VisualLibraryItem() {
    if (visual_->IsHeld()) {
        // Only a reset or the exit frees a held visual (a purge never does):
        // the engine is stopped and its waiting events are never handled.
        Trace::Dump("Freeing %s while the engine holds it", visual_->GetPath().GetText());
    }
    delete visual_;
}

void VisualLibrary::notify(VisualLibraryEventType type, VisualSource* visual) {
    // The event lives on the stack only for this call, so observers must not keep a pointer to it.
    VisualLibraryEvent event(type, visual);
    SetChanged();
    NotifyObservers(&event);
}

// Any exception from the source service is caught and logged and gives null. Only the visuals
// loaded here are added to the list, so these are the only ones the library frees.
VisualSource* VisualLibrary::loadVisual(const Path& path) {
    try {
        VisualSource* visual = VisualSourceService::Instance()->GetSource(path);
        if (visual) {
            Insert(new VisualLibraryItem(visual));
        }
        return visual;
    } catch (...) {
        Trace::UserLog("Got exception when loading visual");
        return nullptr;
    }
}

VisualSource* VisualLibrary::GetVisual(const Path& path) {
    std::string resolved = path.GetPath();
    IteratorPtr<VisualLibraryItem> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        VisualSource* visual = it->CurrentItem()->GetVisual();
        // Resolved paths are compared, so two texts naming the same file share one visual.
        if (visual->GetPath().GetPath() == resolved) {
            return visual;
        }
    }
    Trace::Dump("Trying to load visual %s", resolved.c_str());
    VisualSource* visual = nullptr;
    static const char kGenerator[] = "#generator:";
    static const char kCamera[] = "#camera:";
    const size_t prefix = sizeof kGenerator - 1;
    const size_t cameraPrefix = sizeof kCamera - 1;
    if (resolved.size() > prefix && resolved.compare(0, prefix, kGenerator) == 0) {
        if (generators_) {
            visual = generators_(resolved.c_str() + prefix);
        }
    } else if (cameras_ && resolved.compare(0, cameraPrefix, kCamera) == 0) {
        // The enumerator's camera, shared and never ours to own.
        visual = cameras_(resolved.c_str() + cameraPrefix);
    } else {
        visual = loadVisual(path);
    }
    if (!visual) {
        Trace::Dump("Failed to load visual..");
        return nullptr;
    }
    visual->GetSnapshot();
    // The text is tested rather than the resolved path, so generators and cameras are never
    // announced. A visual found in the list returned earlier and is not announced again.
    if (path.GetText()[0] != '#') {
        notify(kVisualLoaded, visual);
    }
    return visual;
}

void VisualLibrary::Purge() {
    IteratorPtr<VisualLibraryItem> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        VisualLibraryItem* item = it->CurrentItem();
        // A visual the engine still holds (an event not yet handled, a deck
        // playing it) goes on a later purge, once the engine lets it go.
        item->SetMark(item->GetVisual()->GetType() != kVisualLive && !item->GetVisual()->IsHeld());
    }
    // Clears the mark on every item holding the used visual; an empty cell gives null and is
    // passed over.
    auto keep = [this](VisualSource* used) {
        if (!used) {
            return;
        }
        IteratorPtr<VisualLibraryItem> items(GetIterator());
        for (items->Begin(); !items->IsDone(); items->Next()) {
            if (items->CurrentItem()->GetVisual() == used) {
                items->CurrentItem()->SetMark(false);
            }
        }
    };
    // Exists is checked first because Instance would create a project.
    if (Project::Exists()) {
        Project* project = Project::Instance();
        for (int b = 0; b < project->GetBankCount(); ++b) {
            Bank* bank = project->GetBank(b);
            // GetBank may return null, which skips that bank's cells.
            for (int c = 0; bank && c < Bank::kCellCount; ++c) {
                keep(bank->GetCell(c).GetVisual());
            }
        }
    }
    if (background_) {
        keep(background_());
    }
    for (it->Begin(); !it->IsDone(); it->Next()) {
        VisualLibraryItem* item = it->CurrentItem();
        if (item->IsMarked()) {
            // Observers are told while the visual still exists; Remove then drops the item, whose
            // destructor deletes the visual.
            notify(kVisualPurged, item->GetVisual());
            Remove(*item);
        }
    }
}

void VisualLibrary::Reset() {
    IteratorPtr<VisualLibraryItem> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        VisualLibraryItem* item = it->CurrentItem();
        // Visuals named with '#' are left alone. The others are closed before their items are
        // removed, and one reset event with a null visual follows.
        if (item->GetVisual()->GetPath().GetText()[0] != '#') {
            item->GetVisual()->Close();
            Remove(*item);
        }
    }
    notify(kVisualLibraryReset, nullptr);
}
