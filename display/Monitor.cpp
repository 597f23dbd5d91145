/*
 * Turns platform display modes into a monitor's resolution list, formats a resolution as text and
 * finds a monitor by name, falling back to the first.
 */
#include "display/Monitor.h"

#include <cstdio>
#include <cstring>

std::string MonitorResolution::GetString() const {
    char text[32];
    snprintf(text, sizeof text, "%dx%d", width, height);
    return text;
}

std::vector<MonitorResolution> BuildResolutionList(const std::vector<DisplayMode>& modes) {
    std::vector<MonitorResolution> list;
    for (const DisplayMode& m : modes) {
        if (m.bitsPerPixel < 32 || !m.safeForHardware) {
            continue;
        }
        MonitorResolution r{m.width, m.height};
        // Only a repeat of the previous entry is dropped: 800x600, 1024x768, 800x600 stays three
        // entries.
        if (list.empty() || !(list.back() == r)) {
            list.push_back(r);
        }
    }
    return list;
}

Monitor* MonitorService::GetByName(const char* name) {
    IteratorPtr<Monitor> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (name && strcmp(it->CurrentItem()->GetName(), name) == 0) {
            return it->CurrentItem();
        }
    }
    return GetFirst();
}
