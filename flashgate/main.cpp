/*
 * Entry point of FlashGate: it answers the help and version options itself and otherwise hands
 * control to Run with the real media-layer calls.
 */
#include <cstdio>
#include <cstring>

#include "LumivoVersion.h"
#include "flashgate/FlashGate.h"

int main(int argc, char** argv) {
    // Lumivo starts it with no argument; these two only answer and leave the
    // media layer's record untouched.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: FlashGate\n"
               "Switches Flash playback on in Lumivo's media layer record\n"
               "($XDG_CONFIG_HOME/lumivo/media-preferences.dat) when it is off. Lumivo runs it\n"
               "at every start; it takes no arguments, writes its progress to standard error\n"
               "and always exits with status 0. See FlashGate(1).\n"
               "  -h, --help   print this help and exit\n"
               "  --version    print the version and exit\n");
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("FlashGate %s\n", LUMIVO_VERSION);
        return 0;
    }
    // Any other argument list, unknown options and several arguments included, falls through to
    // here, and Run's result becomes the exit status.
    return flashgate::Run(flashgate::RealMediaCalls(), stderr);
}
