// Test entry for code that needs neither the toolkit nor the platform layer.
#include <cstdio>

#include <gtest/gtest.h>

#include "PrivateUserFolders.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PrivateUserFolders folders;
    if (!folders.ok()) {
        fprintf(stderr, "cannot make the private config folder\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
