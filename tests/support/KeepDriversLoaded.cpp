// Keeps Mesa's software driver loaded for the whole test run. The GL
// libraries unload it when the last context or X connection goes away;
// whatever it still held at exit would then be reported by the leak checker
// against an unknown module instead of against the driver, which the
// suppression file names.
#include <dlfcn.h>

namespace {
struct KeepDriversLoaded {
    KeepDriversLoaded() {
        const char* drivers[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                 "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"};
        for (const char* d : drivers) {
            dlopen(d, RTLD_NOW | RTLD_NODELETE);
        }
    }
} keep;
} // namespace
