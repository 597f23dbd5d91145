/*
 * Tests the preferences store: defaults when no file exists, saving and restoring every field,
 * lenient reading of hand-written values, how settings reach the GPU engine services, and handling
 * of damaged files. Each test points the "prefs" path alias at its own temporary folder and resets
 * the Preferences singleton around it, so reads and writes stay there. restart() acts like
 * start-up: it resets the singleton and calls Restore(). The tests show that Restore() is the step
 * that reads the file and passes the full-screen size and preview quality to the engine.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tinyxml.h>
#include <vector>

#include "foundation/Path.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "tests/support/TempDir.h"

namespace {

// Each test gets its own preferences folder and a fresh singleton.
class Prefs : public ::testing::Test {
protected:
    // The previous alias target is kept so TearDown can put it back. A null alias is kept as an
    // empty string, so TearDown then sets the alias to an empty path.
    void SetUp() override {
        const char* old = Path::resolveAlias("prefs");
        old_ = old ? old : "";
        Path::SetAlias("prefs", dir_.path().c_str());
        // Drops any instance left from before, so the next Instance() call builds a new one.
        T_Singleton<Preferences>::Reset();
    }
    void TearDown() override {
        T_Singleton<Preferences>::Reset();
        Path::SetAlias("prefs", old_.c_str());
    }
    Preferences* prefs() { return Preferences::Instance(); }
    // The file name Preferences is expected to use inside the aliased folder.
    std::string file() const { return dir_ / "Lumivo_preferences.xml"; }
    void write(const std::string& text) { dir_.Write("Lumivo_preferences.xml", text); }
    // Restores into a fresh singleton, as at start-up.
    Preferences* restart() {
        T_Singleton<Preferences>::Reset();
        prefs()->Restore();
        return prefs();
    }
    // Wraps attributes in the root and DATA element that Restore reads. For example,
    // data("WIDTH=\"800\"") gives a document with one DATA element carrying WIDTH.
    std::string data(const std::string& attributes) {
        return "<LUMIVO_Preferences><DATA " + attributes + "/></LUMIVO_Preferences>";
    }

    TempDir dir_;
    std::string old_;
};

// Every field the default test checks gets a different value here. Several strings need XML
// escaping: spaces, an ampersand, double quotes and an entity-like sequence. autoPurgeTimer 0 and
// autoPurgeMemory -5 check that zero and negative numbers survive.
PreferenceParams unusual() {
    PreferenceParams p;
    p.background = "/media/back ground.png";
    p.beatCount = 8;
    p.slideShowTime = 12;
    p.transition2 = "Fade & \"Cut\"";
    p.transition3 = "Wipe";
    p.selectedMonitor = "2: llvmpipe";
    p.exclusiveMode = true;
    p.fullScreenWidth = 1920;
    p.fullScreenHeight = 1080;
    p.previewQuality = 0.75f;
    // Negating the default keeps this field changed, whichever value the GPU's copy-mode support
    // gave it.
    p.disableBrightness = !p.disableBrightness;
    p.copyMaskOnA = true;
    p.playQTSound = true;
    p.midiInterface = "Lumivo Controller";
    p.finalFX = "Mirror";
    // Holds an entity-like sequence and raw high bytes. The round trip must neither expand the
    // entity nor change the bytes.
    p.lastPath = "/home/vj/clips &#x41; Vid\xC3\xA9os \xE9";
    p.autoPurgeTimer = 0;
    p.autoPurgeMemory = -5;
    p.scratchSensitivity = 40;
    p.slideSensitivity = 250;
    p.audioInput = "hw:USB Audio, 0";
    p.audioGain = 2.5f;
    p.tempoLow = 90;
    p.tempoHigh = 180;
    return p;
}

// Compares field by field, so a failure names the field that differs. effectFolders is not
// compared here and is checked in its own test.
void expectSame(const PreferenceParams& a, const PreferenceParams& b) {
    EXPECT_EQ(a.background, b.background);
    EXPECT_EQ(a.beatCount, b.beatCount);
    EXPECT_EQ(a.slideShowTime, b.slideShowTime);
    EXPECT_EQ(a.transition2, b.transition2);
    EXPECT_EQ(a.transition3, b.transition3);
    EXPECT_EQ(a.selectedMonitor, b.selectedMonitor);
    EXPECT_EQ(a.exclusiveMode, b.exclusiveMode);
    EXPECT_EQ(a.fullScreenWidth, b.fullScreenWidth);
    EXPECT_EQ(a.fullScreenHeight, b.fullScreenHeight);
    // Exact equality is expected here. 0.75 is exactly representable, and the written text
    // 0.750000 reads back to the same float.
    EXPECT_EQ(a.previewQuality, b.previewQuality);
    EXPECT_EQ(a.disableBrightness, b.disableBrightness);
    EXPECT_EQ(a.copyMaskOnA, b.copyMaskOnA);
    EXPECT_EQ(a.playQTSound, b.playQTSound);
    EXPECT_EQ(a.midiInterface, b.midiInterface);
    EXPECT_EQ(a.finalFX, b.finalFX);
    EXPECT_EQ(a.lastPath, b.lastPath);
    EXPECT_EQ(a.autoPurgeTimer, b.autoPurgeTimer);
    EXPECT_EQ(a.autoPurgeMemory, b.autoPurgeMemory);
    EXPECT_EQ(a.scratchSensitivity, b.scratchSensitivity);
    EXPECT_EQ(a.slideSensitivity, b.slideSensitivity);
    EXPECT_EQ(a.audioInput, b.audioInput);
    EXPECT_EQ(a.audioGain, b.audioGain);
    EXPECT_EQ(a.tempoLow, b.tempoLow);
    EXPECT_EQ(a.tempoHigh, b.tempoHigh);
}

// Returns the DATA attribute names in document order. The list is empty when the text does not
// parse or lacks the root or DATA, so the order and count checks fail instead of crashing.
std::vector<std::string> attributeNames(const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    std::vector<std::string> names;
    TiXmlElement* root = doc.FirstChildElement("LUMIVO_Preferences");
    TiXmlElement* data = root ? root->FirstChildElement("DATA") : nullptr;
    for (TiXmlAttribute* a = data ? data->FirstAttribute() : nullptr; a; a = a->Next()) {
        names.push_back(a->Name());
    }
    return names;
}

} // namespace

TEST_F(Prefs, WithoutAFileEveryDefaultApplies) {
    // Setting 1x1 first means the later 640x480 can only have come from Restore applying the
    // defaults.
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(1, 1));
    Preferences* p = restart();
    EXPECT_EQ(p->GetBackground(), "");
    EXPECT_EQ(p->GetBeatCount(), 4);
    EXPECT_EQ(p->GetSlideShowTime(), 3);
    EXPECT_EQ(p->GetTransition2(), "Circular Mask");
    EXPECT_EQ(p->GetTransition3(), "Rectangular Mask");
    EXPECT_EQ(p->SelectedMonitor(), "");
    EXPECT_FALSE(p->ExclusiveMode());
    EXPECT_EQ(p->GetFullScreenWidth(), 640);
    EXPECT_EQ(p->GetFullScreenHeight(), 480);
    EXPECT_FLOAT_EQ(p->GetPreviewQuality(), 1.0f);
    EXPECT_EQ(p->GetDisabledBrightness(), !GPULevelService::Instance()->CopyModesSupported());
    EXPECT_FALSE(p->GetCopyMaskOnA());
    EXPECT_FALSE(p->GetPlayQTSound());
    EXPECT_EQ(p->GetMidiInterface(), "");
    EXPECT_EQ(p->GetFinalFX(), "Contrast");
    EXPECT_EQ(p->GetLastPath(), "");
    EXPECT_EQ(p->GetAutoPurgeTimer(), 15);
    EXPECT_EQ(p->GetAutoPurgeMemory(), 30);
    EXPECT_EQ(p->GetScratchSensitivity(), 0);
    EXPECT_EQ(p->GetSlideSensitivity(), 0);
    // The engine's working sizes follow from the first use on.
    EXPECT_EQ(GPUEnginePreferencesService::Instance()->GetFullScreenSize(),
              GPU::Vector2DI(640, 480));
    // Restore with no file writes none.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Prefs, DisableBrightnessDefaultFollowsTheCopyModes) {
    GPU::GPUCapabilities none{};
    // The expectation uses whatever CopyModesSupported() reports after rating, so it holds either
    // way. A freshly built PreferenceParams takes its default from that state.
    GPULevelService::Instance()->Rate(none);
    bool copyModes = GPULevelService::Instance()->CopyModesSupported();
    EXPECT_EQ(PreferenceParams().disableBrightness, !copyModes);
}

TEST_F(Prefs, SaveAndRestoreKeepEveryField) {
    prefs()->SetParams(unusual());
    ASSERT_TRUE(prefs()->Save());
    std::string text = TempDir::Read(file());
    // Fixes the order in which Save writes attributes: 24 names, none for effect folders because
    // unusual() sets none.
    EXPECT_EQ(attributeNames(text), (std::vector<std::string>{"SELECTEDMONITOR",
                                                              "BACKGROUND",
                                                              "FINALFX",
                                                              "DISABLEBRIGHTNESS",
                                                              "MIDIINTERFACE",
                                                              "BEATCOUNT",
                                                              "SLIDESHOWTIME",
                                                              "WIDTH",
                                                              "HEIGHT",
                                                              "EXCLUSIVEMODE",
                                                              "PREVIEWQ",
                                                              "MASKONA",
                                                              "QTSOUND",
                                                              "TRANSITION2",
                                                              "TRANSITION3",
                                                              "LASTPATH",
                                                              "AUTOPURGETIMER",
                                                              "AUTOPURGEMEMORY",
                                                              "SCRATCHSENSITIVITY",
                                                              "SLIDESENSITIVITY",
                                                              "AUDIOINPUT",
                                                              "AUDIOGAIN",
                                                              "TEMPOLOW",
                                                              "TEMPOHIGH"}));
    // Floats are written with six decimals and booleans as 1. The trailing space in the second
    // search shows another attribute follows EXCLUSIVEMODE.
    EXPECT_NE(text.find("PREVIEWQ=\"0.750000\""), std::string::npos) << text;
    EXPECT_NE(text.find("EXCLUSIVEMODE=\"1\" "), std::string::npos) << text;

    // Reset to 1x1 so the check below proves Restore passed the restored 1920x1080 to the engine.
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(1, 1));
    Preferences* p = restart();
    expectSame(p->GetParams(), unusual());
    // What the engine reads every frame.
    EXPECT_EQ(p->GetDisabledBrightness(), unusual().disableBrightness);
    EXPECT_TRUE(p->GetCopyMaskOnA());
    EXPECT_EQ(p->GetScratchSensitivity(), 40);
    EXPECT_EQ(p->GetSlideSensitivity(), 250);
    EXPECT_EQ(GPUEnginePreferencesService::Instance()->GetFullScreenSize(),
              GPU::Vector2DI(1920, 1080));
    EXPECT_FLOAT_EQ(GPUEnginePreferencesService::Instance()->GetPreviewQuality(), 0.75f);
}

// Folders of effect files: written only when there are some.
TEST_F(Prefs, EffectFoldersAreKeptWhenGiven) {
    PreferenceParams params = unusual();
    params.effectFolders = "/srv/effects:/home/vj/more effects";
    prefs()->SetParams(params);
    ASSERT_TRUE(prefs()->Save());
    const std::string text = TempDir::Read(file());
    // EFFECTFOLDERS is expected after the 24 attributes that are always written.
    EXPECT_EQ(attributeNames(text).back(), "EFFECTFOLDERS");
    // The colon-separated list comes back as one unchanged string, with its space.
    EXPECT_EQ(restart()->GetEffectFolders(), "/srv/effects:/home/vj/more effects");
}

TEST_F(Prefs, LenientReading) {
    struct Case {
        const char* what;
        std::string attributes;
        void (*check)(Preferences&);
    } cases[] = {
        {"a missing FINALFX keeps Contrast", "WIDTH=\"800\"",
         [](Preferences& p) {
             EXPECT_EQ(p.GetFinalFX(), "Contrast");
             EXPECT_EQ(p.GetFullScreenWidth(), 800);
         }},
        {"booleans are integers, non-zero true", "EXCLUSIVEMODE=\"2\" QTSOUND=\"0\" MASKONA=\"-1\"",
         [](Preferences& p) {
             EXPECT_TRUE(p.ExclusiveMode());
             EXPECT_FALSE(p.GetPlayQTSound());
             EXPECT_TRUE(p.GetCopyMaskOnA());
         }},
        {"no range limits", "BEATCOUNT=\"-3\" HEIGHT=\"99999\" PREVIEWQ=\"2.5\"",
         [](Preferences& p) {
             EXPECT_EQ(p.GetBeatCount(), -3);
             EXPECT_EQ(p.GetFullScreenHeight(), 99999);
             EXPECT_FLOAT_EQ(p.GetPreviewQuality(), 2.5f);
         }},
        {"unreadable numbers keep the old value",
         "WIDTH=\"wide\" PREVIEWQ=\"nan\" BEATCOUNT=\"\" SLIDESHOWTIME=\"7\"",
         [](Preferences& p) {
             // "wide", "nan" and an empty BEATCOUNT are rejected, so the defaults 640, 1.0 and 4
             // stay. The readable SLIDESHOWTIME beside them still applies.
             EXPECT_EQ(p.GetFullScreenWidth(), 640);
             EXPECT_FLOAT_EQ(p.GetPreviewQuality(), 1.0f);
             EXPECT_EQ(p.GetBeatCount(), 4);
             EXPECT_EQ(p.GetSlideShowTime(), 7);
         }},
        {"names are exact", "width=\"1\" FINALFX =\"x\" LASTPATH=\"/a\"",
         [](Preferences& p) {
             // Lower-case width is not matched, so 640 stays. LASTPATH in the same element is
             // still read.
             EXPECT_EQ(p.GetFullScreenWidth(), 640);
             EXPECT_EQ(p.GetLastPath(), "/a");
         }},
    };
    // Each case writes a new file and restarts, so nothing carries over from an earlier case.
    // Fields a case leaves out show their defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(data(c.attributes));
        c.check(*restart());
    }
}

TEST_F(Prefs, TwoMeansTrueAndIsWrittenAsOneUnknownAttributesDisappear) {
    write(data("EXCLUSIVEMODE=\"2\" FAVOURITE=\"blue\" BEATCOUNT=\"6\""));
    Preferences* p = restart();
    EXPECT_TRUE(p->ExclusiveMode());
    ASSERT_TRUE(p->Save());
    std::string text = TempDir::Read(file());
    EXPECT_NE(text.find("EXCLUSIVEMODE=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("BEATCOUNT=\"6\""), std::string::npos) << text;
    EXPECT_EQ(text.find("FAVOURITE"), std::string::npos) << text;
    // 24 names means the unknown FAVOURITE was dropped and every known field was written, from
    // defaults where the file had none.
    EXPECT_EQ(attributeNames(text).size(), 24u);
}

TEST_F(Prefs, SetParamsReachesTheEngineAtOnceButWritesNothing) {
    // Starts from the current params, so only the three fields set below change.
    PreferenceParams params = prefs()->GetParams();
    params.fullScreenWidth = 1024;
    params.fullScreenHeight = 768;
    params.previewQuality = 0.5f;
    prefs()->SetParams(params);
    EXPECT_EQ(GPUEnginePreferencesService::Instance()->GetFullScreenSize(),
              GPU::Vector2DI(1024, 768));
    EXPECT_FLOAT_EQ(GPUEnginePreferencesService::Instance()->GetPreviewQuality(), 0.5f);
    EXPECT_EQ(prefs()->GetFullScreenWidth(), 1024);
    // SetParams updates the object and the engine only. Nothing reaches disk until Save.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Prefs, BrokenFilesKeepTheDefaultsAndAreKeptAsideOnSave) {
    std::string valid = data("WIDTH=\"800\" BACKGROUND=\"/b.png\"");
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"not XML", "WIDTH=800\n\x01\xfe"},
        {"empty", ""},
        {"truncated", valid.substr(0, valid.size() - 10)},
        {"wrong root", "<LUMIVO><DATA WIDTH=\"800\"/></LUMIVO>"},
        {"ends inside a character", "<LUMIVO_Preferences><DATA WIDTH=\"800\" \xD7"},
        {"DATA not first",
         "<LUMIVO_Preferences><OTHER/><DATA WIDTH=\"800\"/></LUMIVO_Preferences>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied per case so that .bad files from earlier cases do not change which name the new
        // copy gets.
        for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
            std::filesystem::remove(e.path());
        }
        write(c.text);
        Preferences* p = restart();
        EXPECT_EQ(p->GetFullScreenWidth(), 640);
        EXPECT_EQ(p->GetBackground(), "");
        // Restore does not touch the damaged file.
        EXPECT_EQ(TempDir::Read(file()), c.text);

        ASSERT_TRUE(p->Save());
        // Save keeps the damaged text as .bad and then writes a full document with all 24
        // attributes.
        EXPECT_EQ(TempDir::Read(file() + ".bad"), c.text);
        EXPECT_EQ(attributeNames(TempDir::Read(file())).size(), 24u);
        // A second damaged file does not replace the first one kept.
        write(c.text + "x");
        // No restart happens in between, so Save finds the newly damaged file on disk. With .bad
        // already taken, it keeps this copy as .bad1.
        ASSERT_TRUE(p->Save());
        EXPECT_EQ(TempDir::Read(file() + ".bad"), c.text);
        EXPECT_EQ(TempDir::Read(file() + ".bad1"), c.text + "x");
    }
}
