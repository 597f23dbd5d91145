#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <wx/translation.h>

#include "app/Translations.h"
#include "tests/support/TempDir.h"

namespace {

std::string tr(const char* text) {
    return wxGetTranslation(wxString::FromUTF8(text)).utf8_str().data();
}

// The catalogue the build compiled, found beside the staged data folder as
// the program finds it; what the language variables ask for decides.
TEST(Translations, MenusAndDialogsFollowTheUsersLanguage) {
    const std::string locale = LocaleFolderBeside(LUMIVO_TEST_BIN_DIR "/../share/lumivo");
    struct Case {
        const char* language; // LANGUAGE; LANG stays C
        const char* file;
        const char* display;
        const char* cancel;
    } cases[] = {
        {"fr", "&Fichier", "Écran %d (%dx%d)", "Annuler"},
        {"fr_CA", "&Fichier", "Écran %d (%dx%d)", "Annuler"},
        {"de:fr", "&Fichier", "Écran %d (%dx%d)", "Annuler"},
        {"en", "&File", "Display %d (%dx%d)", "Cancel"},
        {"xx", "&File", "Display %d (%dx%d)", "Cancel"},
    };
    ScopedEnv lang("LANG", "C");
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ScopedEnv language("LANGUAGE", c.language);
        InstallTranslations(locale);
        EXPECT_EQ(tr("&File"), c.file);
        EXPECT_EQ(tr("Display %d (%dx%d)"), c.display);
        EXPECT_EQ(tr("Cancel"), c.cancel);
        // The system's own messages are not in the catalogue.
        EXPECT_EQ(tr("could not load .xrc file"), "could not load .xrc file");
        // Numbers keep their point: the C library's locale is untouched.
        char number[16];
        snprintf(number, sizeof number, "%.1f", 0.5);
        EXPECT_STREQ(number, "0.5");
    }
    wxTranslations::Set(nullptr);
}

TEST(Translations, TheLocaleFolderIsBesideTheDataFolder) {
    EXPECT_EQ(LocaleFolderBeside("/usr/share/lumivo"), "/usr/share/locale");
    EXPECT_EQ(LocaleFolderBeside("/usr/share/lumivo/"), "/usr/share/locale");
    EXPECT_EQ(LocaleFolderBeside("/opt/x/build/share/lumivo"), "/opt/x/build/share/locale");
}

} // namespace
