// The small per-user settings store: prefs:Lumivo_settings.xml, a "Settings"
// root of "ENTRY" elements whose "DATA" holds hex-encoded bytes.
#pragma once

#include <string>

#include "foundation/Singleton.h"

class SetupData : public T_Singleton<SetupData> {
public:
    // Copies the decoded value into buffer when it fits; length is the
    // buffer's size on entry and the value's size on success.
    bool Read(const char* key, char* buffer, unsigned& length);
    // Replaces or adds the entry and writes the file. A settings file that
    // cannot be parsed is kept aside as "<name>.bad" rather than
    // overwritten. False when the file could not be written.
    bool Save(const char* key, const char* data, unsigned length);

    static std::string GetFileName(); // "prefs:Lumivo_settings.xml"

private:
    friend class T_Singleton<SetupData>;
    SetupData() = default;
};

// The application's name, used to name its files.
extern const char* const kApplicationName;
