#include "foundation/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

void LowerThreadPriority(int niceness) {
    // On Linux the niceness is the thread's own, set by its id.
    const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current >= niceness) {
        return;
    }
    setpriority(PRIO_PROCESS, thread, niceness);
}
