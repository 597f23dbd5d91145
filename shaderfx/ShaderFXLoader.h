// The shader-effect folder scan and the process-wide registry of the
// effects it loaded; the loader hands them to the effect library.
// Window thread, during start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class EffectLibrary;
class ShaderFXEffect;

class FXList {
public:
    enum { kMaxEffects = 1024, kMaxCategories = 512 };

    // Reads every "*.xml" of "fx:", then of each folder given to
    // ShaderFXLoader::SetFolders, logging each file's outcome; 0, or -1
    // when "fx:" cannot be scanned.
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
// The folders read after "fx:" (the user's and those of the preferences),
// before Initialize. Window thread.
void SetFolders(const std::vector<std::string>& folders);
const std::vector<std::string>& GetFolders();
// Scans the folders and adds every loaded effect to the library in load
// order; -1 (logged) when the scan failed.
int Initialize(EffectLibrary* library);
// Empties the registry (the effects the library holds stay there).
void Release();

// A file whose effect is not in use, and why (the log lines that said so).
struct Refusal {
    std::string path;
    std::string reason;
};
// Refused when read, or a new version the engine could not compile (its
// effect plays its version before); in path order. Window thread.
std::vector<Refusal> GetRefusals();
// The file an effect was read from; empty for one the registry does not
// hold.
std::string GetPath(const ShaderFXEffect* effect);

// Reads the given files again (window thread): a changed file's effect
// gets its new version (ShaderFXEffect::Replace, compiled by the engine at
// its next frame), a new file adds its effect, a removed file's effect
// leaves the library's list (EffectLibrary::Retire: cells that hold it keep
// it until the next start), and a file that is refused keeps the effect it
// had as it was. True when anything changed.
bool ApplyChanges(EffectLibrary* library, const std::vector<std::string>& paths);

// Called when the effects or the refusals changed, on the thread that
// changed them (the window's, or the engine's when a new version is
// compiled); it should only hand the news to the window thread.
void SetListener(std::function<void()> listener);
void NotifyListener();
} // namespace ShaderFXLoader
