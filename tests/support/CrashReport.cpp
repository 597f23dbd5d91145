// A test program that crashes prints its stack before it dies: a crash that
// happens once in a loaded run leaves nothing else to go on. Sanitizer builds
// have their own report.
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void report(int signal, siginfo_t* info, void*) {
    char line[128];
    const int n =
        snprintf(line, sizeof line, "\n*** signal %d at address %p on thread %ld:\n", signal,
                 info ? info->si_addr : nullptr, static_cast<long>(syscall(SYS_gettid)));
    if (n > 0 && write(STDERR_FILENO, line, static_cast<size_t>(n)) < 0) {
        // Nothing better to do while dying.
    }
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // SA_RESETHAND put the default back: the signal ends the program as it
    // would have, so the runner still sees the crash.
    raise(signal);
}

struct Install {
    Install() {
        if (kSanitized) {
            return;
        }
        // The first backtrace loads the unwinder, which allocates: not in the
        // handler.
        void* frame[1];
        backtrace(frame, 1);
        static char altStack[64 * 1024];
        stack_t stack = {};
        stack.ss_sp = altStack;
        stack.ss_size = sizeof altStack;
        sigaltstack(&stack, nullptr);
        struct sigaction action = {};
        action.sa_sigaction = &report;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int s : kSignals) {
            sigaction(s, &action, nullptr);
        }
    }
} install;

} // namespace
