// The shader-effect folder scan and the process-wide registry of the
// effects it loaded; the loader hands them to the effect library.
// Window thread, during start-up.
#pragma once

#include <cstdint>
#include <string>

class EffectLibrary;
class ShaderFXEffect;

class FXList {
public:
    enum { kMaxEffects = 1024, kMaxCategories = 512 };

    // Reads every "*.xml" of "fx:", logging each file's outcome; 0, or -1
    // when the folder cannot be scanned.
    static int initialize();
    // Reads one document's text (path: where it comes from, for pictures);
    // the effect or null, logged as the scan logs a file.
    static ShaderFXEffect* load_text(const std::string& text, const char* path);
    // Destroys the effects the registry still owns and empties it.
    static void release();
    // The library takes the effects over: the registry keeps pointers only.
    static void hand_over();

    static int GetCount();
    static ShaderFXEffect* GetEffect(int i);
    static ShaderFXEffect* GetEffectByID(uint32_t id);
    // -1 for a category never seen.
    static int GetCategoryID(const char* name);
    static const char* GetCategoryName(int i);
    static int GetCategoryCount();
    static int GetEffectCountInCategory(int category);
    static ShaderFXEffect* GetEffectInCategory(int category, int n);
    // false when the effect is not held.
    static bool GetEffectPosition(const ShaderFXEffect* effect, int& category, int& index);
};

namespace ShaderFXLoader {
// Scans the folder and adds every loaded effect to the library in load
// order; -1 (logged) when the scan failed.
int Initialize(EffectLibrary* library);
// Empties the registry (the effects the library holds stay there).
void Release();
} // namespace ShaderFXLoader
