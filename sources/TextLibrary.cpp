/*
 * Collects the Flash files of the texts folder into a list, finds one by exact file name and gives
 * its display label. Init must run before FindByName finds anything.
 */
#include "sources/TextLibrary.h"

#include <cstring>

#include "foundation/Platform.h"

bool TextLibrary::Init() {
    Dir texts(Path("bin:texts"));
    texts.GetContent("*.swf");
    IteratorPtr<Path> it(texts.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Path* path = it->CurrentItem();
        Trace::Dump("Adding %s", path->GetPath());
        Insert(new Path(*path));
    }
    return true;
}

Path* TextLibrary::FindByName(const char* name) {
    if (!name) {
        return nullptr;
    }
    IteratorPtr<Path> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (std::strcmp(it->CurrentItem()->GetName(), name) == 0) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}

std::string TextLibrary::LabelOf(const Path& path) {
    std::string name = path.GetName();
    // Only the last dot counts: "intro.v2.swf" gives "intro.v2", and a name without a dot comes
    // back whole.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
