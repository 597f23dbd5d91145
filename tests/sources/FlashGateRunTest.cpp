// The media service runs FlashGate once at its start: found beside the
// program or beside the program's folder, started directly (a path with
// spaces, quotes or shell syntax is only a path), waited for; none found is
// no error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/TempDir.h"
#include "medialayer/MediaLayer.h"
#include "sources/linux/LinuxQuicktimeSystem.h"

namespace {

// A stand-in FlashGate that records how many arguments it got, beside
// itself.
void writeGate(const std::string& file) {
    std::ofstream(file) << "#!/bin/sh\necho \"$#\" > \"$0.ran\"\n";
    chmod(file.c_str(), 0755);
}

} // namespace

TEST(FlashGateRun, StartsTheProgramBesideOrAboveWithoutAShell) {
    TempDir dir;
    // A folder name a shell would act on.
    const std::string odd = dir / "a b\"$(touch INJECTED)\";touch INJECTED2 'x";
    struct Case {
        const char* what;
        std::string programFolder;
        std::string gate;
    } cases[] = {
        {"beside the program", odd + "/bin", odd + "/bin/FlashGate"},
        {"beside the program's folder", odd + "/MacOS", odd + "/FlashGate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(c.programFolder);
        writeGate(c.gate);
        ASSERT_TRUE(LinuxQuicktimeSystem::RestoreQuickTimeFlashPreference(c.programFolder));
        // It has ended when the call returns, and got no argument.
        EXPECT_EQ(TempDir::Read(c.gate + ".ran"), "0\n");
        std::filesystem::remove(c.gate);
    }
    EXPECT_FALSE(std::filesystem::exists("INJECTED"));
    EXPECT_FALSE(std::filesystem::exists("INJECTED2"));
    EXPECT_FALSE(std::filesystem::exists(dir / "INJECTED"));
}

TEST(FlashGateRun, NoProgramOrAFileThatIsNoProgramIsSkipped) {
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    EXPECT_FALSE(LinuxQuicktimeSystem::RestoreQuickTimeFlashPreference(dir / "bin"));
    dir.Write("bin/FlashGate", "not executable");
    EXPECT_FALSE(LinuxQuicktimeSystem::RestoreQuickTimeFlashPreference(dir / "bin"));
}

TEST(FlashGateRun, AGateThatFailsIsLoggedAndOneThatHangsIsStopped) {
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    const std::string gate = dir / "bin/FlashGate";
    std::ofstream(gate) << "#!/bin/sh\nexit 3\n";
    chmod(gate.c_str(), 0755);
    EXPECT_TRUE(LinuxQuicktimeSystem::RestoreQuickTimeFlashPreference(dir / "bin"))
        << "it ran to its end";

    // Stuck for a minute: stopped after the time-out, and reaped.
    std::ofstream(gate) << "#!/bin/sh\nsleep 60\necho late > \"$0.ran\"\n";
    EXPECT_FALSE(LinuxQuicktimeSystem::RestoreQuickTimeFlashPreference(dir / "bin", 200));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child is left behind";
    EXPECT_FALSE(std::filesystem::exists(gate + ".ran"));
}

TEST(FlashGateRun, TheRealFlashGateSwitchesFlashOnForTheMediaLayer) {
    TempDir config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
    EXPECT_FALSE(media::IsFlashPlaybackEnabled());
    ASSERT_TRUE(LinuxQuicktimeSystem::RestoreQuickTimeFlashPreference(LUMIVO_TEST_BIN_DIR));
    EXPECT_TRUE(media::IsFlashPlaybackEnabled());
}
