// The transitions the user can choose, in registration order. The library
// owns them; the engine prepares and releases their GPU objects with its
// renderer.
#pragma once

#include "foundation/Containers.h"
#include "foundation/Singleton.h"
#include "transitions/TransitionEffect.h"

struct GraphInitParams;

class TransitionLibrary : public T_Singleton<TransitionLibrary>,
                          public T_SimpleList<TransitionEffect> {
public:
    // False when the machine's GPU level is below the transition's: the
    // caller keeps and destroys it.
    bool Add(TransitionEffect& transition);
    // The first transition with exactly that name, or null.
    TransitionEffect* FindByName(const char* name);

    // Shared resources, then each transition's, on the engine's renderer;
    // false as soon as a transition fails.
    bool OnGraphInit(GraphInitParams& params);
    void OnGraphClose();

    // The seven built-in transitions, in their order, named through the
    // installed translations; those the GPU cannot run are left out.
    void AddBuiltInTransitions();

private:
    friend class T_Singleton<TransitionLibrary>;
    TransitionLibrary() : T_SimpleList<TransitionEffect>(true) {}
};
