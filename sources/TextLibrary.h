// The text animations: Flash files kept in "bin:texts", in folder listing
// order. The source browser offers them by name; they play as Flash movies.
// Window thread.
#pragma once

#include <string>

#include "foundation/Containers.h"
#include "foundation/Path.h"
#include "foundation/Singleton.h"

class TextLibrary : public T_SimpleList<Path>, public T_Singleton<TextLibrary> {
public:
    // Appends the "*.swf" files of "bin:texts" (again on every call).
    bool Init();
    // The first path whose file name is exactly name, or null.
    Path* FindByName(const char* name);
    void Close() {}

    // The name the browser shows: the file name without its last extension.
    static std::string LabelOf(const Path& path);

private:
    friend class T_Singleton<TextLibrary>;
    TextLibrary() : T_SimpleList<Path>(true) {}
};
