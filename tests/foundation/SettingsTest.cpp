/*
 * Tests the SetupData settings store, which keeps each key's bytes as hex in an ENTRY element of
 * an XML file under the prefs alias, and WriteFileAtomically. The fixture points prefs at a folder
 * that does not exist yet, so the first Save must create it. read wraps SetupData::Read with a
 * 64-byte buffer, passing the room in and getting the length back. Damaged, odd or wrongly rooted
 * files must make reads fail instead of returning partial data.
 */
#include <gtest/gtest.h>
#include <string>

#include "foundation/FileWriter.h"
#include "foundation/Path.h"
#include "foundation/SetupData.h"
#include "tests/support/TempDir.h"

namespace {

// Points prefs at a scratch folder that does not exist yet.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        oldPrefs_ = Path::resolveAlias("prefs");
        prefs_ = dir_ / "config/lumivo";
        Path::SetAlias("prefs", prefs_.c_str());
        file_ = prefs_ + "/Lumivo_settings.xml";
    }
    void TearDown() override { Path::SetAlias("prefs", oldPrefs_.c_str()); }

    // length is in and out: the room offered, then the bytes read; size must not exceed the
    // 64-byte buffer.
    std::string read(const char* key, unsigned size = 64, bool* ok = nullptr) {
        char buffer[64] = {};
        unsigned length = size;
        bool result = SetupData::Instance()->Read(key, buffer, length);
        if (ok) {
            *ok = result;
        }
        // On failure the buffer is ignored and an empty string comes back.
        return result ? std::string(buffer, length) : std::string();
    }

    TempDir dir_;
    std::string oldPrefs_, prefs_, file_;
};

TEST_F(Settings, FirstSaveCreatesTheFolderAndOneEntry) {
    EXPECT_STREQ(Path(SetupData::GetFileName().c_str()).GetPath(), file_.c_str());
    const char bytes[] = {'\x00', '\xAB', 'z'};
    ASSERT_TRUE(SetupData::Instance()->Save("MRULIST", bytes, 3));
    std::string xml = TempDir::Read(file_);
    EXPECT_NE(xml.find("<Settings>"), std::string::npos);
    // Each byte becomes two upper-case hex digits: 0x00, 0xAB and 'z' (0x7A) give 00AB7A.
    EXPECT_NE(xml.find("<ENTRY KEY=\"MRULIST\" DATA=\"00AB7A\" />"), std::string::npos) << xml;
    EXPECT_EQ(read("MRULIST"), std::string(bytes, 3));
}

TEST_F(Settings, SavingAKeyKeepsTheOthers) {
    ASSERT_TRUE(SetupData::Instance()->Save("ONE", "1", 1));
    ASSERT_TRUE(SetupData::Instance()->Save("TWO", "22", 2));
    // Saving ONE again replaces its value and leaves TWO untouched.
    ASSERT_TRUE(SetupData::Instance()->Save("ONE", "111", 3));
    EXPECT_EQ(read("ONE"), "111");
    EXPECT_EQ(read("TWO"), "22");
    bool ok = true;
    read("THREE", 64, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Settings, BadDataIsRefusedWithoutCrashing) {
    dir_.Write("config/lumivo/Lumivo_settings.xml",
               "<Settings><ENTRY KEY=\"ODD\" DATA=\"ABC\"/><ENTRY KEY=\"NOTHEX\" DATA=\"ZZ\"/>"
               "<ENTRY KEY=\"LOWER\" DATA=\"6a6b\"/><ENTRY KEY=\"NODATA\"/>"
               "<ENTRY KEY=\"LONG\" DATA=\"0102030405\"/></Settings>");
    // Hex needs an even count of digits, lower-case digits are accepted ('6a6b' is 'jk'), an entry
    // without DATA fails, and a value longer than the room offered fails, so LONG needs a size of
    // 5.
    struct Case {
        const char* key;
        unsigned size;
        bool ok;
        std::string value;
    } cases[] = {
        {"ODD", 64, false, ""},    {"NOTHEX", 64, false, ""}, {"LOWER", 64, true, "jk"},
        {"NODATA", 64, false, ""}, {"LONG", 4, false, ""},    {"LONG", 5, true, "\1\2\3\4\5"},
    };
    for (const Case& c : cases) {
        // ok starts opposite to the expected result so an untouched flag fails.
        bool ok = !c.ok;
        EXPECT_EQ(read(c.key, c.size, &ok), c.value) << c.key;
        EXPECT_EQ(ok, c.ok) << c.key;
    }
}

TEST_F(Settings, AFileEndingInsideACharacterIsReadSafely) {
    // Ends on the lead byte of a three-byte UTF-8 sequence: the parser must
    // stay inside the text (the sanitizer run catches a read past it).
    dir_.Write("config/lumivo/Lumivo_settings.xml", "<Settings><ENTRY KEY=\"A\" DATA=\"41\"/>\xE2");
    bool ok = true;
    read("A", 64, &ok);
    EXPECT_FALSE(ok) << "an unfinished document holds nothing";
}

TEST_F(Settings, WrongRootReadsNothing) {
    dir_.Write("config/lumivo/Lumivo_settings.xml",
               "<Other><ENTRY KEY=\"A\" DATA=\"41\"/></Other>");
    bool ok = true;
    read("A", 64, &ok);
    // Entries are only read under a Settings root.
    EXPECT_FALSE(ok);
}

TEST_F(Settings, ADamagedFileIsKeptAsideNotOverwritten) {
    const std::string damaged = "<Settings><ENTRY KEY=\"MRULIST\" DATA=\"41\"";
    dir_.Write("config/lumivo/Lumivo_settings.xml", damaged);
    bool ok = true;
    read("MRULIST", 64, &ok);
    EXPECT_FALSE(ok);

    ASSERT_TRUE(SetupData::Instance()->Save("OTHER", "B", 1));
    // The unreadable file is kept beside the new one with '.bad' appended, byte for byte, and the
    // fresh file holds the new entry.
    EXPECT_EQ(TempDir::Read(file_ + ".bad"), damaged);
    EXPECT_EQ(read("OTHER"), "B");
}

// Writing twice into folders that do not exist creates them, replaces the content whole and leaves
// only the target file behind.
TEST(FileWriter, ReplacesWholeAndLeavesNoTemporaryFiles) {
    TempDir dir;
    std::string file = dir / "a/b/c.xml";
    ASSERT_TRUE(WriteFileAtomically(file, "first"));
    ASSERT_TRUE(WriteFileAtomically(file, "second"));
    EXPECT_EQ(TempDir::Read(file), "second");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir / "a/b")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // A folder in the way: the write fails and says why.
    std::filesystem::create_directories(dir / "blocked/x.xml");
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(dir / "blocked/x.xml", "data", &error));
    // A failed write fills in the error text when asked for it.
    EXPECT_FALSE(error.empty());
}

} // namespace
