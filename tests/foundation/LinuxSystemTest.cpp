#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/linux/LinuxSystem.h"
#include "tests/support/TempDir.h"

namespace {

TEST(LinuxSystem, BootInstallsEveryPlatformService) {
    EXPECT_NE(System::instance_, nullptr);
    EXPECT_NE(Trace::instance_, nullptr);
    EXPECT_NE(SysThreadExecuter::instance_, nullptr);
    EXPECT_NE(Memory::instance_, nullptr);
    EXPECT_NE(SysFileSystem::instance_, nullptr);
    EXPECT_NE(SysTime::instance_, nullptr);
    EXPECT_EQ(System::instance_->GetEndian(), 0);
    EXPECT_GT(System::instance_->GetFreePhysicalMemory(), 0);
    EXPECT_STREQ(Path::resolveAlias("shaders"), "res:Shaders/CG");
}

TEST(LinuxSystem, AliasesFollowTheEnvironment) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    {
        ScopedEnv res("LUMIVO_RESOURCES", (dir / "data").c_str());
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").c_str());
        LinuxSystem::Boot();
        EXPECT_EQ(std::string(Path("res:Lumivo.xrc").GetPath()), dir / "data/Lumivo.xrc");
        EXPECT_EQ(std::string(Path("prefs:x.xml").GetPath()), dir / "config/lumivo/x.xml");
        EXPECT_EQ(std::string(Path("shaders:a.psh").GetPath()), dir / "data/Shaders/CG/a.psh");
        EXPECT_EQ(std::string(Path("bin:").GetPath()), LinuxSystem::ProgramFolder() + "/");
        // The config folder is made when something is written there.
        EXPECT_FALSE(std::filesystem::exists(dir / "config/lumivo"));
    }
    {
        // No home at all: preferences fall back to the resource folder.
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        ScopedEnv res("LUMIVO_RESOURCES", (dir / "data").c_str());
        LinuxSystem::Boot();
        EXPECT_STREQ(Path::resolveAlias("prefs"), (dir / "data").c_str());
    }
    LinuxSystem::Boot();
    // Run from the build tree: the data folder staged beside the programs,
    // as it is installed.
    char staged[4096];
    ASSERT_NE(realpath(LUMIVO_TEST_BIN_DIR "/../share/lumivo", staged), nullptr);
    EXPECT_EQ(std::string(Path::resolveAlias("res")), staged);
}

TEST(LinuxSystem, TheProgramsCompanionFilesAreBesideItOrInTheDataFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "build/bin/Content");
    std::filesystem::create_directories(dir / "usr/bin");
    std::filesystem::create_directories(dir / "usr/share/lumivo/Content");
    struct Case {
        std::string program, data, expected;
    } cases[] = {
        {dir / "build/bin", dir / "build/share/lumivo", dir / "build/bin"},
        {dir / "usr/bin", dir / "usr/share/lumivo", dir / "usr/share/lumivo"},
        {dir / "usr/bin", dir / "nowhere", dir / "usr/bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinuxSystem::CompanionFolder(c.program, c.data), c.expected) << c.program;
    }
}

TEST(LinuxSystem, OpenDocumentPassesThePathAsOneArgumentWithoutAShell) {
    TempDir dir;
    // A stand-in opener that records its arguments, one per line.
    std::string opener = dir.Write(
        "bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                            (dir / "args") + "\"\n");
    chmod(opener.c_str(), 0755);
    std::string path = "/tmp/My Doc \"quoted\" $(touch " + (dir / "pwned") + "); `id`.pdf";
    {
        ScopedEnv env("PATH", ((dir / "bin") + ":/usr/bin:/bin").c_str());
        ASSERT_TRUE(System::instance_->OpenDocument(path));
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "args"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TempDir::Read(dir / "args"), path + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

    ScopedEnv env("PATH", (dir / "nothing").c_str());
    EXPECT_FALSE(System::instance_->OpenDocument("/tmp/x.pdf"));
}

TEST(LinuxTrace, WritesLogLinesToStandardOutputOnly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Trace::UserLog("Init %s", "Resources");
    Trace::Dump("hidden %d", 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "LOG: Init Resources\n");
    EXPECT_EQ(err.find("hidden"), std::string::npos);
}

} // namespace
