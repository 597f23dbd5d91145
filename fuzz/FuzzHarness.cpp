/*
 * Boots each fuzz program the way the application boots, swaps the log for one that discards
 * everything, and turns a failed check into an abort.
 */
#include "fuzz/FuzzHarness.h"

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/linux/LinuxSystem.h"

namespace {

class QuietTrace : public Trace {
public:
    void AddDebugBuffer(char*) override {}
    void AddUserLogBuffer(char*) override {}
};

} // namespace

namespace fuzz {

void Boot(std::initializer_list<const char*> aliases) {
    // Being a static, the toolkit is made on the first call only; later calls still rerun the
    // platform boot and the aliases.
    static wxInitializer toolkit;
    LinuxSystem::Boot();
    // The booted trace stays reachable: installed services are never freed.
    static Trace* booted = Trace::Get();
    (void)booted;
    static QuietTrace quiet;
    Trace::Install(&quiet);
    for (const char* alias : aliases) {
        Path::SetAlias(alias, "/nonexistent/lumivo-fuzz");
    }
}

void Fail(const char* what, const char* file, int line) {
    fprintf(stderr, "%s:%d: does not hold: %s\n", file, line, what);
    abort();
}

} // namespace fuzz
