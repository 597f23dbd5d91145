#include "foundation/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

void LowerThreadPriority(int steps) {
    // On Linux the niceness is each thread's own, set by its id; the
    // process id names the main thread.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (errno != 0) {
        return;
    }
    const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    const int wanted = std::min(19, base + steps);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current >= wanted) {
        return;
    }
    setpriority(PRIO_PROCESS, thread, wanted);
}
