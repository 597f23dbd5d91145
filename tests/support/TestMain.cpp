// Test entry for subsystems built on the toolkit: initialises wxWidgets and
// boots the platform layer before any test runs.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "PrivateUserFolders.h"
#include "foundation/linux/LinuxSystem.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PrivateUserFolders folders;
    if (!folders.ok()) {
        fprintf(stderr, "cannot make the private config folder\n");
        return 1;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        fprintf(stderr, "cannot initialise wxWidgets\n");
        return 1;
    }
    LinuxSystem::Boot();
    return RUN_ALL_TESTS();
}
