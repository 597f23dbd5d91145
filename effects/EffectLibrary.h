// The effect library owns every effect (in registration order)
// and every category (in order of first use); registration drops effects the
// machine's GPU level cannot run and lets a same-named effect of a higher
// level replace an earlier one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "effects/Effect.h"
#include "foundation/Containers.h"
#include "foundation/Singleton.h"

struct GraphInitParams;

class EffectCategory {
public:
    explicit EffectCategory(const char* name) : name_(name) {}
    const char* GetName() const { return name_.c_str(); }

private:
    std::string name_;
};

class EffectLibrary : public T_Singleton<EffectLibrary> {
public:
    ~EffectLibrary() override;

    // Takes ownership of effect. Destroys it when its level is above the
    // machine's, or when an effect of the same name and at least its level
    // is listed already; a listed effect of a lower level is destroyed and
    // the new one appended. The category (exact name) is created on first
    // use and set on the effect in every case but the first.
    void Add(Effect& effect, const char* category);
    // The first effect whose name equals the text exactly; null otherwise.
    Effect* FindByName(const char* name);
    // Removes and destroys every effect of that name.
    void RemoveByName(const char* name);
    // New iterators owned by the caller.
    I_Iterator<Effect>* GetEffectIterator() { return effects_.GetIterator(); }
    I_Iterator<EffectCategory>* GetCategoryIterator() { return categories_.GetIterator(); }
    int GetEffectCount() const { return effects_.GetCount(); }
    int GetCategoryCount() const { return categories_.GetCount(); }

    // Takes the effect out of the list without destroying it (window
    // thread): cells, events and elements may still hold it. It is
    // initialised and closed with the others and destroyed with the library.
    void Retire(Effect& effect);
    // Any thread: asks the engine thread to Refresh the effect at its next
    // frame (an effect read again, or added while the engine runs).
    void RequestRefresh(Effect& effect);
    // Engine thread, at the start of a frame: Refresh on every effect asked
    // for since the last call.
    void RefreshRequested(GPU::Renderer& renderer);

    // OnInit(renderer) on every effect in list order (the retired ones
    // too); always true.
    bool OnGraphInit(GraphInitParams& params);
    // Close() on every effect.
    void OnGraphClose();

private:
    friend class T_Singleton<EffectLibrary>;
    EffectLibrary() = default;

    T_SimpleList<Effect> effects_{true};
    T_SimpleList<EffectCategory> categories_{true};
    T_SimpleList<Effect> retired_{true};
    std::mutex requestMutex_;
    std::vector<Effect*> requested_;
};

// Registers the fifteen built-in effects in their fixed order
// with their categories (the start-up's "Initialize effect library").
void RegisterBuiltInEffects(EffectLibrary& library);
