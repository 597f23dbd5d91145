/*
 * Keeps the live effects, the categories, a list of retired effects and a queue of refresh
 * requests. The retired effects are no longer found by name, but they are still initialised and
 * closed along with the live ones. Any thread can add a refresh request; the queue is guarded by a
 * mutex and drained by the engine thread, which calls Refresh on each effect outside the lock.
 */
#include "effects/EffectLibrary.h"

#include <cstring>

#include "engine/RenderGraph.h"
#include "gpu/services/GPUServices.h"

EffectLibrary::~EffectLibrary() {
    // Every list owns its items, so emptying them destroys the effects, the retired effects and
    // the categories.
    effects_.Empty();
    retired_.Empty();
    categories_.Empty();
}

void EffectLibrary::Add(Effect& effect, const char* category) {
    // 1. Too demanding for this machine.
    if (GPULevelService::Instance()->GetLevel() < effect.GetLevel()) {
        delete &effect;
        return;
    }
    // 2. The category, created on first use.
    const char* categoryName = category ? category : "";
    EffectCategory* found = nullptr;
    {
        IteratorPtr<EffectCategory> it(categories_.GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            if (strcmp(it->CurrentItem()->GetName(), categoryName) == 0) {
                found = it->CurrentItem();
                break;
            }
        }
    }
    if (!found) {
        found = new EffectCategory(categoryName);
        categories_.Insert(*found);
    }
    effect.SetCategory(*found);
    // 3. An effect of the same name: the higher level stays.
    Effect* earlier = FindByName(effect.GetName());
    if (earlier) {
        // When the levels are equal, the earlier effect stays. The category found or created above
        // remains, even though the new effect is destroyed.
        if (earlier->GetLevel() >= effect.GetLevel()) {
            delete &effect;
            return;
        }
        // The new effect is appended at the end, not in the earlier effect's place, so the
        // replaced name moves to the end of the order.
        effects_.Remove(*earlier); // owning: destroys it
    }
    // 4. At the end of the list.
    effects_.Insert(effect);
}

Effect* EffectLibrary::FindByName(const char* name) {
    if (!name) {
        return nullptr;
    }
    IteratorPtr<Effect> it(effects_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (strcmp(it->CurrentItem()->GetName(), name) == 0) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}

void EffectLibrary::RemoveByName(const char* name) {
    if (!name) {
        return;
    }
    // The iterator fetches the next node first, so removing is safe.
    IteratorPtr<Effect> it(effects_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (strcmp(it->CurrentItem()->GetName(), name) == 0) {
            effects_.Remove(*it->CurrentItem());
        }
    }
}

void EffectLibrary::Retire(Effect& effect) {
    IteratorPtr<Effect> it(effects_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem() == &effect) {
            // Ownership is switched off only around Remove, so the effect is unlinked without
            // being destroyed. An effect that is not listed is left untouched.
            effects_.SetOwnsItems(false);
            effects_.Remove(effect);
            effects_.SetOwnsItems(true);
            retired_.Insert(effect);
            return;
        }
    }
}

void EffectLibrary::RequestRefresh(Effect& effect) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    // The linear scan drops duplicates: two requests for one effect before a frame give one
    // Refresh.
    for (Effect* e : requested_) {
        if (e == &effect) {
            return;
        }
    }
    requested_.push_back(&effect);
}

void EffectLibrary::RefreshRequested(GPU::Renderer& renderer) {
    std::vector<Effect*> requested;
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        // Swapping under the lock and refreshing outside it means a Refresh that requests again is
        // queued for the next call instead of blocking on the mutex.
        requested.swap(requested_);
    }
    for (Effect* e : requested) {
        e->Refresh(renderer);
    }
}

bool EffectLibrary::OnGraphInit(GraphInitParams& params) {
    // Without a renderer, no effect is initialised.
    if (!params.renderer) {
        return true;
    }
    for (T_SimpleList<Effect>* list : {&effects_, &retired_}) {
        IteratorPtr<Effect> it(list->GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            // The result of OnInit is ignored here; a failure is recorded only in the effect's
            // dirty flag.
            it->CurrentItem()->OnInit(*params.renderer);
        }
    }
    return true;
}

void EffectLibrary::OnGraphClose() {
    for (T_SimpleList<Effect>* list : {&effects_, &retired_}) {
        IteratorPtr<Effect> it(list->GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            it->CurrentItem()->Close();
        }
    }
}
