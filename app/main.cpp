// Lumivo's entry point.
#include <cstdio>
#include <cstring>

#include "LumivoVersion.h"
#include "app/Startup.h"

namespace {

// Answered before the toolkit starts: no window and no display needed.
void printHelp() {
    // The help goes to standard output, and main then exits with status 0.
    printf("usage: lumivo [PROJECT.lmv | BANK.lmvb | -forcelevel N]\n"
           "Lumivo, a live-video mixer: two decks of cells with effects, keying and blending,\n"
           "a crossfader with transitions, and a full-screen output.\n"
           "\n"
           "  PROJECT.lmv     open this project instead of the demo project\n"
           "  BANK.lmvb       open the demo project with this bank in deck A\n"
           "  -forcelevel N   use GPU level N whatever the graphics card rates\n"
           "  -h, --help      print this help and exit\n"
           "  --version       print the version and exit\n"
           "\n"
           "Lumivo needs an X server (DISPLAY); lumivo-render draws the mix without one.\n"
           "Settings: $XDG_CONFIG_HOME/lumivo; the user's controller mapping:\n"
           "$XDG_DATA_HOME/lumivo/mappings.xml. See lumivo(1).\n");
}

} // namespace

int main(int argc, char** argv) {
    // Only a lone argument is recognised, so "lumivo -h x" goes on to LumivoMain like any other
    // arguments. Both checks run before LumivoMain, so help and version work without an X server.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printHelp();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        // LUMIVO_VERSION comes from LumivoVersion.h.
        printf("lumivo %s\n", LUMIVO_VERSION);
        return 0;
    }
    // Everything else, such as a document path or "-forcelevel N", goes to the start-up, and its
    // result becomes the exit status.
    return LumivoMain(argc, argv);
}
