/*
 * Keeps the recent-projects list as a stack of owned strings and stores it in the settings store
 * as one text, entries joined by '|' in iterator order. Add removes any earlier copy before
 * pushing, so a path appears once. Restore splits the stored text back into entries in the same
 * order.
 */
#include "app/RecentFiles.h"

#include <cstring>
#include <vector>

#include "foundation/Platform.h"
#include "foundation/SetupData.h"

void MRUList::Add(const char* path) {
    Trace::Dump("Adding %s to mru", path);
    Delete(path);
    Trace::Dump("Pushing %s to mru", path);
    Insert(new std::string(path));
    // Beyond kMaxEntries the first entry is dropped; one Add adds one entry, so one removal is
    // enough.
    if (GetCount() > kMaxEntries) {
        Remove(*GetFirst());
    }
}

void MRUList::Delete(const char* path) {
    IteratorPtr<std::string> it(T_Stack<std::string>::GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (*it->CurrentItem() == path) {
            Remove(*it->CurrentItem());
        }
    }
}

I_Iterator<std::string>* MRUList::GetIterator(bool reverse) {
    return new T_SimpleListIterator<std::string>(*this, reverse);
}

bool MRUList::Save() {
    std::string text;
    int n = 0;
    IteratorPtr<std::string> it(GetIterator(false));
    // At most kMaxEntries entries are written, even if the list holds more.
    for (it->Begin(); !it->IsDone() && n < kMaxEntries; it->Next(), ++n) {
        if (n > 0) {
            text += '|';
        }
        text += *it->CurrentItem();
    }
    // The terminating zero is stored too, as readers of the entry expect.
    return SetupData::Instance()->Save(kSettingsKey, text.c_str(),
                                       static_cast<unsigned>(text.size() + 1));
}

void MRUList::Restore() {
    std::vector<char> buffer(kMaxText, 0);
    unsigned length = kMaxText;
    // A failed read leaves an empty text, so nothing is added.
    if (!SetupData::Instance()->Read(kSettingsKey, buffer.data(), length)) {
        buffer[0] = 0;
        length = 0;
    }
    // A stored text that is not terminated is cut at the buffer's end.
    std::string text(buffer.data(), strnlen(buffer.data(), length));
    size_t start = 0;
    // The <= lets the piece after the last bar be read; empty pieces are skipped, so "a||b|" gives
    // a and b, and an empty text gives nothing.
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            bar = text.size();
        }
        if (bar > start) {
            Insert(new std::string(text.substr(start, bar - start)));
        }
        start = bar + 1;
    }
}
