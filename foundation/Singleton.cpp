#include "foundation/Singleton.h"

// Built on first use, so it is destroyed before every static that was
// constructed ahead of it (the alias table among them): singleton
// destructors may still use those.
SingletonRegistry& SingletonRegistry::Get() {
    static SingletonRegistry registry;
    return registry;
}
