/*
 * Tests the gate that asks for the media library's version through an injected gestalt call. Below
 * the threshold it prints that it has nothing to do. Otherwise it checks the stored 'scmh'
 * preference record and writes a well-formed one when the record is missing or malformed. Each
 * fixture test points XDG_CONFIG_HOME at a fresh temporary folder, so preference reads and writes
 * start with no file. run replaces the version query, and optionally EnterMovies, in a copy of the
 * real call table, then returns what the program printed. Other tests cover damaged preference
 * files, other records surviving a write, rejection of truncated flattened containers, and the
 * built binary run twice.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "flashgate/FlashGate.h"
#include "medialayer/MediaLayer.h"
#include "tests/support/TempDir.h"

using namespace media;

namespace {

// kScmh is both the preference key and the type of the record's top atom; kXmpt is the type of the
// child whose data holds the two codes.
constexpr OSType kScmh = MakeType("scmh");
constexpr OSType kXmpt = MakeType("xmpt");

// Every test gets an empty config folder.
class FlashGateTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir_ exists before env_ reads its path, and env_
    // is torn down first, restoring the variable before the folder goes.
    FlashGateTest() : env_("XDG_CONFIG_HOME", dir_.path().c_str()) {}

    // Runs the program logic with a given version (or a failing query) and
    // returns what it wrote.
    std::string run(long version, bool gestaltFails = false, bool enterFails = false) {
        // Starting from the real table means only the calls replaced below differ from the shipped
        // program.
        flashgate::MediaCalls calls = flashgate::RealMediaCalls();
        // The lambda captures version and gestaltFails by reference, which holds because it is
        // only called inside Run during this call.
        calls.gestalt = [&](int selector, long* response) {
            EXPECT_EQ(selector, gestaltQuickTimeVersion);
            if (gestaltFails) {
                // On failure the response is left unwritten, and the expected output is the same
                // "Nothing to do here" as an old version.
                return gestaltUndefSelectorErr;
            }
            *response = version;
            return noErr;
        };
        if (enterFails) {
            // A failing EnterMovies is reported, but Run still goes on to the version check, as
            // the test for it shows.
            calls.enterMovies = [] { return -1; };
        }
        char* text = nullptr;
        size_t size = 0;
        // open_memstream sets text and size only when the stream is flushed or closed, so both are
        // read after fclose, and the buffer is then the caller's to free.
        FILE* err = open_memstream(&text, &size);
        // Run returns 0 on every path exercised here, including the failing query and the failing
        // EnterMovies.
        EXPECT_EQ(flashgate::Run(calls, err), 0);
        fclose(err);
        std::string out(text, size);
        free(text);
        return out;
    }

    // Stores a 'scmh' record built by the caller.
    template <class Build> void storeRecord(Build build) {
        QTAtomContainer c = nullptr;
        ASSERT_EQ(QTNewAtomContainer(&c), noErr);
        build(c);
        // Storing under kScmh replaces whatever record the key held before.
        ASSERT_EQ(SetQuickTimePreference(kScmh, c), noErr);
        QTDisposeAtomContainer(c);
    }

    bool recordExists() {
        QTAtomContainer c = nullptr;
        // True only when the read returns noErr; a missing or unreadable record gives false.
        OSErr e = GetQuickTimePreference(kScmh, &c);
        QTDisposeAtomContainer(c);
        return e == noErr;
    }

    TempDir dir_;
    ScopedEnv env_;
};

// kEnabling is printed when the record had to be written; kEnabled when a valid one was already
// stored.
const char* kEnabling = "FlashGate: We are running QuickTime 7.1.3 or latter\n"
                        "FlashGate: Enabled Flash!!\n";
const char* kEnabled = "FlashGate: We are running QuickTime 7.1.3 or latter\n"
                       "FlashGate: Flash is enabled\n";

// All cases share one config folder. Only the last case writes the record, so afterwards
// IsFlashEnabled is true and a later, higher version just reports kEnabled without writing.
TEST_F(FlashGateTest, VersionDecidesWhetherThePreferenceIsExamined) {
    struct Case {
        long version;
        bool fails;
        const char* output;
    } cases[] = {
        {0x07128000, false, "FlashGate: Nothing to do here\n"},
        {0x07137000, false, "FlashGate: Nothing to do here\n"}, // 7.1.3 beta
        {0, true, "FlashGate: Nothing to do here\n"},
        {0x07138000, false, kEnabling},
    };
    for (const Case& c : cases) {
        // std::hex makes a failure message show the version in the same hexadecimal form as the
        // table.
        EXPECT_EQ(run(c.version, c.fails), c.output) << std::hex << c.version;
    }
    EXPECT_TRUE(flashgate::IsFlashEnabled());
    EXPECT_EQ(run(0x07708000), kEnabled);
}

TEST_F(FlashGateTest, OldVersionsNeitherReadNorWrite) {
    // A damaged file would be set aside by any write.
    std::string file = PreferenceFilePath();
    dir_.Write("lumivo/media-preferences.dat", "garbage");
    // An old version returns before the preference file is read or written.
    EXPECT_EQ(run(0x07000000), "FlashGate: Nothing to do here\n");
    // Unchanged bytes and no ".bad" copy show the damaged file was never opened for rewriting.
    EXPECT_EQ(TempDir::Read(file), "garbage");
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
}

TEST_F(FlashGateTest, FailedInitialisationIsReportedAndTheCheckStillRuns) {
    // The EnterMovies error line comes first, followed by the normal two lines.
    EXPECT_EQ(run(0x07138000, false, true),
              std::string("FlashGate: Error with EnterMovies\n") + kEnabling);
    EXPECT_TRUE(flashgate::IsFlashEnabled());
}

// A valid record is one 'scmh' atom with id 0 holding exactly one 8-byte 'xmpt' atom equal to
// codes. Each case breaks one part of that, and the gate must treat it as not enabled and then
// rewrite it.
TEST_F(FlashGateTest, MalformedRecordsAreNotEnabledAndGetReplaced) {
    // wrong differs from codes only in its second code, so the payload length stays right and only
    // the content check can reject it.
    const int32_t codes[] = {MakeType("flsh"), MakeType("appl")};
    const int32_t wrong[] = {MakeType("flsh"), MakeType("appx")};
    // nine holds the correct 8 bytes plus one zero byte, so only the length is wrong.
    char nine[9] = {};
    memcpy(nine, codes, 8);
    struct Case {
        const char* what;
        std::function<void(QTAtomContainer)> build;
    } cases[] = {
        {"7 bytes",
         [&](QTAtomContainer c) {
             QTAtom p;
             QTInsertChild(c, 0, kScmh, 0, 1, 0, nullptr, &p);
             QTInsertChild(c, p, kXmpt, 0, 1, 7, codes, nullptr);
         }},
        {"9 bytes",
         [&](QTAtomContainer c) {
             QTAtom p;
             QTInsertChild(c, 0, kScmh, 0, 1, 0, nullptr, &p);
             QTInsertChild(c, p, kXmpt, 0, 1, 9, nine, nullptr);
         }},
        {"other codes",
         [&](QTAtomContainer c) {
             QTAtom p;
             QTInsertChild(c, 0, kScmh, 0, 1, 0, nullptr, &p);
             QTInsertChild(c, p, kXmpt, 0, 1, 8, wrong, nullptr);
         }},
        {"right xmpt at index 2",
         [&](QTAtomContainer c) {
             QTAtom p;
             QTInsertChild(c, 0, kScmh, 0, 1, 0, nullptr, &p);
             QTInsertChild(c, p, kXmpt, 0, 1, 8, wrong, nullptr);
             // The correct payload sits second under the 'scmh' atom, after a wrong one, so a
             // reader that looks only at the first 'xmpt' must reject it.
             QTInsertChild(c, p, kXmpt, 1, 0, 8, codes, nullptr);
         }},
        {"right scmh at index 2",
         [&](QTAtomContainer c) {
             QTAtom first, second;
             QTInsertChild(c, 0, kScmh, 0, 1, 0, nullptr, &first);
             // Likewise the correct 'xmpt' hangs under a second 'scmh' atom, while the first
             // 'scmh' has no child.
             QTInsertChild(c, 0, kScmh, 1, 0, 0, nullptr, &second);
             QTInsertChild(c, second, kXmpt, 0, 1, 8, codes, nullptr);
         }},
        {"no xmpt",
         [&](QTAtomContainer c) { QTInsertChild(c, 0, kScmh, 0, 1, 0, nullptr, nullptr); }},
        {"empty", [](QTAtomContainer) {}},
    };
    for (const Case& c : cases) {
        storeRecord(c.build);
        EXPECT_FALSE(flashgate::IsFlashEnabled()) << c.what;
        // The media layer, which plays Flash, reads the record the same way.
        EXPECT_FALSE(IsFlashPlaybackEnabled()) << c.what;
        // Each case starts from its own malformed record, because storeRecord overwrites the
        // replacement written by the previous case.
        EXPECT_EQ(run(0x07138000), kEnabling) << c.what;
        EXPECT_TRUE(flashgate::IsFlashEnabled()) << c.what;
        EXPECT_TRUE(IsFlashPlaybackEnabled()) << c.what;

        // The replacement has exactly the expected shape.
        QTAtomContainer got = nullptr;
        ASSERT_EQ(GetQuickTimePreference(kScmh, &got), noErr);
        // Both counts must be 1: the replacement drops extra atoms rather than patching the old
        // tree.
        EXPECT_EQ(QTCountChildrenOfType(got, 0, 0), 1) << c.what;
        QTAtomID id = -1;
        QTAtom scmh = QTFindChildByIndex(got, 0, kScmh, 1, &id);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(QTCountChildrenOfType(got, scmh, 0), 1) << c.what;
        QTDisposeAtomContainer(got);
    }
}

TEST_F(FlashGateTest, DamagedPreferenceFileIsSetAsideAndRewritten) {
    // The file starts like a real one but is cut short, so reading fails. Enabling then writes a
    // fresh file and moves the old one to a ".bad" name.
    dir_.Write("lumivo/media-preferences.dat", "LMQP\0\0\0\1 truncated");
    EXPECT_FALSE(flashgate::IsFlashEnabled());
    EXPECT_EQ(run(0x07138000), kEnabling);
    EXPECT_TRUE(flashgate::IsFlashEnabled());
    EXPECT_TRUE(std::filesystem::exists(PreferenceFilePath() + ".bad"));
}

TEST_F(FlashGateTest, PreferenceStoreKeepsOtherRecords) {
    QTAtomContainer other = nullptr;
    QTNewAtomContainer(&other);
    // The record has id 7 and holds 3 bytes with no terminator, which makes any change to id or
    // length visible on reading it back.
    QTInsertChild(other, 0, MakeType("vol "), 7, 0, 3, "abc", nullptr);
    ASSERT_EQ(SetQuickTimePreference(MakeType("vol "), other), noErr);
    QTDisposeAtomContainer(other);
    // EnableFlash rewrites the whole preference file, and the 'vol ' record stored above must come
    // through that rewrite unchanged.
    ASSERT_TRUE(flashgate::EnableFlash());

    QTAtomContainer back = nullptr;
    ASSERT_EQ(GetQuickTimePreference(MakeType("vol "), &back), noErr);
    QTAtomID id = 0;
    QTAtom a = QTFindChildByIndex(back, 0, MakeType("vol "), 1, &id);
    long size = 0;
    char* data = nullptr;
    ASSERT_EQ(QTGetAtomDataPtr(back, a, &size, &data), noErr);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(std::string(data, static_cast<size_t>(size)), "abc");
    QTDisposeAtomContainer(back);
}

// A small tree is flattened and must round-trip to identical bytes. Then every strictly shorter
// prefix, including the empty string at n = 0, must be refused with nullptr.
TEST(AtomContainer, UnflattenRejectsEveryTruncation) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom p;
    QTInsertChild(c, 0, kScmh, 0, 1, 0, nullptr, &p);
    QTInsertChild(c, p, kXmpt, 0, 1, 4, "data", nullptr);
    std::string flat = FlattenAtomContainer(c);
    QTDisposeAtomContainer(c);
    QTAtomContainer whole = UnflattenAtomContainer(flat);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(FlattenAtomContainer(whole), flat);
    QTDisposeAtomContainer(whole);
    for (size_t n = 0; n < flat.size(); ++n) {
        EXPECT_EQ(UnflattenAtomContainer(flat.substr(0, n)), nullptr) << n;
    }
}

// The real program, twice, in a clean config folder.
TEST_F(FlashGateTest, ProgramEnablesOnceThenReportsEnabled) {
    // LUMIVO_TEST_BIN_DIR comes from the build and names the folder holding the built FlashGate
    // program.
    std::string program = std::string(LUMIVO_TEST_BIN_DIR) + "/FlashGate";
    std::string expected[] = {kEnabling, kEnabled};
    // Both runs share the fixture's config folder, so the second finds the record the first wrote
    // and prints kEnabled.
    for (const std::string& want : expected) {
        // Redirections apply left to right: 2>&1 first sends stderr into the pipe, then stdout
        // goes to /dev/null, so only the diagnostics are captured. The quotes keep a path with
        // spaces as one word.
        std::string command = "'" + program + "' 2>&1 >/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        std::array<char, 256> buf;
        // fgets reads at most 255 characters per chunk; chunks are appended until end of stream.
        while (fgets(buf.data(), buf.size(), pipe)) {
            out += buf.data();
        }
        // pclose returns the child's wait status, which WIFEXITED and WEXITSTATUS decode.
        int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(out, want);
    }
}

} // namespace
