// The recently used projects, oldest first, kept in the settings store from
// one run to the next.
#pragma once

#include <string>

#include "foundation/Containers.h"
#include "foundation/Singleton.h"

class MRUList : public T_Stack<std::string>, public T_Singleton<MRUList> {
public:
    static constexpr int kMaxEntries = 5;
    // The settings key and the largest text it may hold.
    static constexpr const char* kSettingsKey = "MRULIST";
    static constexpr unsigned kMaxText = 4096;

    // The path becomes the newest entry (once); the oldest goes beyond five.
    void Add(const char* path);
    // Every entry equal to the path goes.
    void Delete(const char* path);
    // From the oldest (false) or from the newest (true) entry; the caller
    // deletes it.
    I_Iterator<std::string>* GetIterator(bool reverse);
    using T_Stack<std::string>::GetIterator;

    // Writes the list to the settings store; false when it cannot be written.
    bool Save();
    // Appends the stored entries (an empty text when none are stored).
    void Restore();

private:
    friend class T_Singleton<MRUList>;
    MRUList() : T_Stack<std::string>(true) {}
};
