/*
 * Tests the Linux platform layer: services installed at boot, path aliases built from environment
 * variables and the program's location, XDG user folders, companion-file lookup, document opening
 * through an external opener, trace output, per-thread priority lowering, and the background
 * returner of free heap memory. Environment changes go through ScopedEnv inside blocks.
 * LinuxSystem::Boot is called again afterwards so the aliases are rebuilt from the restored
 * environment for later tests. The helpers read the resident set size from /proc, count release
 * calls on a Memory, and poll a condition for up to five seconds.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/FreeMemoryReturner.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ThreadPriority.h"
#include "foundation/linux/LinuxSystem.h"
#include "foundation/linux/WXWServices.h"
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
    // One alias may resolve to another: "shaders" maps to a folder under the "res" alias.
    EXPECT_STREQ(Path::resolveAlias("shaders"), "res:Shaders/CG");
}

TEST(LinuxSystem, AliasesFollowTheEnvironment) {
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    {
        ScopedEnv res("LUMIVO_RESOURCES", (dir / "data").c_str());
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "config").c_str());
        // Aliases are resolved when Boot runs, so it must follow the environment changes for them
        // to take effect.
        LinuxSystem::Boot();
        EXPECT_EQ(std::string(Path("res:Lumivo.xrc").GetPath()), dir / "data/Lumivo.xrc");
        EXPECT_EQ(std::string(Path("prefs:x.xml").GetPath()), dir / "config/lumivo/x.xml");
        EXPECT_EQ(std::string(Path("shaders:a.psh").GetPath()), dir / "data/Shaders/CG/a.psh");
        // The "bin" alias is the program's folder with a trailing slash.
        EXPECT_EQ(std::string(Path("bin:").GetPath()), LinuxSystem::ProgramFolder() + "/");
        // The config folder is made when something is written there.
        EXPECT_FALSE(std::filesystem::exists(dir / "config/lumivo"));
    }
    {
        // No home at all: preferences fall back to the resource folder.
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        ScopedEnv res("LUMIVO_RESOURCES", (dir / "data").c_str());
        // With neither XDG_CONFIG_HOME nor HOME set, "prefs" is the resource folder itself.
        LinuxSystem::Boot();
        EXPECT_STREQ(Path::resolveAlias("prefs"), (dir / "data").c_str());
    }
    LinuxSystem::Boot();
    // Run from the build tree: the data folder staged beside the programs,
    // as it is installed.
    char staged[4096];
    // realpath resolves the ".." and any symlinks, so the comparison is against the canonical
    // folder; it fails if that folder was not staged.
    ASSERT_NE(realpath(LUMIVO_TEST_BIN_DIR "/../share/lumivo", staged), nullptr);
    EXPECT_EQ(std::string(Path::resolveAlias("res")), staged);
}

// The user's settings, data and cache folders follow the XDG variables; a
// variable that is not an absolute path is ignored, as the rules say.
TEST(LinuxSystem, UserFoldersFollowTheXdgRules) {
    TempDir dir;
    const std::string home = dir / "home";
    struct Case {
        const char* variable;
        // Points to the static LinuxSystem function that computes the folder for this variable.
        std::string (*folder)();
        const char* alias;
        const char* homeDefault;
    } folders[] = {
        {"XDG_CONFIG_HOME", &LinuxSystem::UserConfigFolder, "prefs", "/.config/lumivo"},
        {"XDG_DATA_HOME", &LinuxSystem::UserDataFolder, "userdata", "/.local/share/lumivo"},
        {"XDG_CACHE_HOME", &LinuxSystem::UserCacheFolder, "cache", "/.cache/lumivo"},
    };
    for (const Case& f : folders) {
        // SCOPED_TRACE tags each failure with the variable being tested, since all three share one
        // loop.
        SCOPED_TRACE(f.variable);
        ScopedEnv homeEnv("HOME", home.c_str());
        {
            ScopedEnv xdg(f.variable, (dir / "xdg").c_str());
            // An absolute value gets "/lumivo" appended, so dir/xdg gives dir/xdg/lumivo.
            EXPECT_EQ(f.folder(), dir / "xdg/lumivo");
            // Boot again so the alias picks up the variable set in this block.
            LinuxSystem::Boot();
            EXPECT_EQ(std::string(Path(std::string(f.alias) + ":a.xml").GetPath()),
                      dir / "xdg/lumivo/a.xml");
        }
        {
            ScopedEnv xdg(f.variable, "relative/folder");
            // "relative/folder" is ignored, giving HOME plus the default, for example home +
            // "/.config/lumivo".
            EXPECT_EQ(f.folder(), home + f.homeDefault);
        }
        {
            ScopedEnv xdg(f.variable, nullptr);
            EXPECT_EQ(f.folder(), home + f.homeDefault);
            ScopedEnv noHome("HOME", nullptr);
            // With neither the variable nor HOME set, the folder is the empty string.
            EXPECT_EQ(f.folder(), "");
        }
    }
    // Nothing is made by looking.
    EXPECT_FALSE(std::filesystem::exists(dir / "xdg"));
    // Only strings were computed in the loop; no folder was created.
    EXPECT_FALSE(std::filesystem::exists(home));
    {
        // No home: the user's files go where the settings go.
        ScopedEnv noHome("HOME", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv cache("XDG_CACHE_HOME", nullptr);
        LinuxSystem::Boot();
        // With HOME unset and the data and cache variables unset, both aliases fall back to the
        // config folder.
        EXPECT_EQ(std::string(Path::resolveAlias("userdata")), dir / "config/lumivo");
        EXPECT_EQ(std::string(Path::resolveAlias("cache")), dir / "config/lumivo");
    }
    // Rebuilds the aliases from the restored environment.
    LinuxSystem::Boot();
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
        // build/bin holds a Content folder and is chosen. usr/bin lacks one and yields to
        // usr/share/lumivo, which has it. When the data folder does not exist, the program folder
        // is the fallback.
        EXPECT_EQ(LinuxSystem::CompanionFolder(c.program, c.data), c.expected) << c.program;
    }
}

TEST(LinuxSystem, OpenDocumentPassesThePathAsOneArgumentWithoutAShell) {
    TempDir dir;
    // A stand-in opener that records its arguments, one per line.
    std::string opener = dir.Write(
        "bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                            (dir / "args") + "\"\n");
    // The script must be executable for a PATH lookup to run it.
    chmod(opener.c_str(), 0755);
    // The path holds spaces, quotes, a $( ) command and backticks. Any shell expansion would
    // create the "pwned" file or change the recorded arguments.
    std::string path = "/tmp/My Doc \"quoted\" $(touch " + (dir / "pwned") + "); `id`.pdf";
    {
        // Putting dir/bin first on PATH makes the recording script the xdg-open that is found.
        ScopedEnv env("PATH", ((dir / "bin") + ":/usr/bin:/bin").c_str());
        // The opener runs on its own, so a true result does not mean the file has been written
        // yet.
        ASSERT_TRUE(System::instance_->OpenDocument(path));
    }
    // Polls for up to 500 × 10 ms, five seconds, for the file to appear.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "args"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The file can exist before the script finishes writing it, hence the short extra wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Exactly one line equal to path shows the whole path arrived as one argument.
    EXPECT_EQ(TempDir::Read(dir / "args"), path + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

    ScopedEnv env("PATH", (dir / "nothing").c_str());
    // With no opener on PATH, OpenDocument returns false.
    EXPECT_FALSE(System::instance_->OpenDocument("/tmp/x.pdf"));
}

TEST(LinuxTrace, WritesLogLinesToStandardOutputOnly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Trace::UserLog("Init %s", "Resources");
    Trace::Dump("hidden %d", 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // UserLog prefixes "LOG: " and writes to stdout. Dump's text reaches neither stream: stdout
    // holds only the log line, and stderr lacks "hidden".
    EXPECT_EQ(out, "LOG: Init Resources\n");
    EXPECT_EQ(err.find("hidden"), std::string::npos);
}

} // namespace

namespace {

int ThreadNiceness() {
    // Niceness is per thread on Linux, so getpriority is given the kernel thread id from gettid
    // rather than the process id.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadPriority, AWorkerLowersItselfOnlyAndWhatItStartsInheritsIt) {
    // The test's own thread is the program's main thread: the steps count
    // from it.
    const int mine = ThreadNiceness();
    // Niceness tops out at 19, so a start above 12 could not rise by the full 7 steps (12 + 7 =
    // 19).
    if (mine > 12) {
        GTEST_SKIP() << "already at niceness " << mine;
    }
    int lowered = -100, kept = -100, inherited = -100, notLower = -100;
    std::thread worker([&] {
        LowerThreadPriority(7);
        lowered = ThreadNiceness();
        // Fewer steps would raise it again: never.
        LowerThreadPriority(3);
        kept = ThreadNiceness();
        std::thread child([&] {
            inherited = ThreadNiceness();
            // Counted from the program, not from the lowered thread.
            LowerThreadPriority(7);
            // Still mine + 7, not mine + 14: the steps count from the main thread's niceness, not
            // from the already lowered current thread.
            notLower = ThreadNiceness();
        });
        child.join();
    });
    worker.join();
    EXPECT_EQ(lowered, mine + 7);
    EXPECT_EQ(kept, mine + 7);
    EXPECT_EQ(inherited, mine + 7);
    EXPECT_EQ(notLower, mine + 7);
    // Only the calling worker threads were lowered; the main thread keeps its niceness.
    EXPECT_EQ(ThreadNiceness(), mine) << "the calling thread's own only";
}

} // namespace

namespace {
// Returns the resident size in KB from a line such as "VmRSS:   12345 kB", or -1 if no such line
// is found.
long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // std::stol skips the spaces after "VmRSS:" and stops at " kB".
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A Memory that allocates nothing. Only ReleaseFree calls are counted, and HeldFree reports
// whatever the test stores in held. Both fields are atomic because the returner's thread reads and
// writes them while the test does too.
struct CountingMemory : Memory {
    void* Malloc(int) override { return nullptr; }
    void Free(void*) override {}
    void ReleaseFree() override { ++released; }
    size_t HeldFree() override { return held; }
    std::atomic<size_t> held{0};
    std::atomic<int> released{0};
};

// Polls done every 10 ms for up to five seconds and returns its final result.
template <class Done> bool WaitFor(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}
} // namespace

TEST(FreeMemoryReturner, ReleasesOnlyWhenTheFreeMemoryReachesTheSlack) {
    CountingMemory memory;
    // One byte below the 1 << 20 slack passed to the returner, so about 20 ticks of 5 ms in 100 ms
    // must release nothing.
    memory.held = (1 << 20) - 1;
    {
        FreeMemoryReturner returner(memory, std::chrono::milliseconds(5), 1 << 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(memory.released, 0) << "below the slack";
        memory.held = 1 << 20;
        // At exactly the slack, releasing starts. Since ReleaseFree here never lowers held, every
        // later tick releases again, so two releases are reached.
        EXPECT_TRUE(WaitFor([&] { return memory.released >= 2; }));
        EXPECT_GE(returner.Releases(), 1u);
    }
    // Ended with its owner: nothing runs after.
    const int released = memory.released;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(memory.released, released);
}

// The holes a show leaves between blocks still in use go back to the system.
TEST(FreeMemoryReturner, TheHolesBetweenLiveBlocksLeaveTheResidentMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own free memory";
#else
    // 1200 blocks of 64 KiB is 75 MiB of heap.
    constexpr int kBlocks = 1200;
    constexpr size_t kBlock = 64 * 1024; // under any mmap threshold: on the heap
    std::vector<char*> blocks, spacers;
    for (int i = 0; i < kBlocks; ++i) {
        blocks.push_back(static_cast<char*>(malloc(kBlock)));
        // Writing every byte makes the blocks' pages resident, so freeing and returning them shows
        // in VmRSS.
        memset(blocks.back(), 1, kBlock);
        // Keeps each freed block from merging with the next or the top.
        spacers.push_back(static_cast<char*>(malloc(2048)));
    }
    for (char* b : blocks) {
        free(b);
    }
    WXWMemory memory;
    // At least 90% of the freed 75 MiB, 70,778,880 bytes, must be reported as held free.
    ASSERT_GE(memory.HeldFree(), kBlocks * kBlock * 9 / 10);
    const long before = ResidentKb();
    {
        // A 4 MiB slack is far below what is held, so the first tick already releases.
        FreeMemoryReturner returner(memory, std::chrono::milliseconds(10), size_t(4) << 20);
        EXPECT_TRUE(WaitFor([&] { return returner.Releases() >= 1; }));
    }
    const long after = ResidentKb();
    // The resident size must drop by more than half the freed memory: 1200 × 64 / 2 = 38,400 KB.
    EXPECT_GT(before - after, long(kBlocks * kBlock / 1024 / 2))
        << "resident before " << before << " KB, after " << after << " KB";
    // Spacers are freed only after measuring, so they keep the freed blocks apart for the whole
    // test.
    for (char* s : spacers) {
        free(s);
    }
#endif
}
