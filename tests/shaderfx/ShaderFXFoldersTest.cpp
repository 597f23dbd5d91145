// Effect files besides "fx:": the user's folder (made on first start) and
// those of the preferences, files read again while the program runs (a new
// version, a new effect, a removed one, a refused one keeping the effect it
// had), the reasons kept for the browser, and the folder watcher.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "effects/EffectLibrary.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "gpu/services/GPUServices.h"
#include "shaderfx/EffectFolders.h"
#include "tests/shaderfx/ShaderFXTestSupport.h"
#include "tests/support/TempDir.h"

using namespace sfxtest;

namespace {

std::string effect(const char* id, const char* name, const char* variable = "amount",
                   const char* category = "Mine") {
    return std::string("<shader_fx id=\"") + id + "\" name=\"" + name + "\" category=\"" +
           category + "\"><variables><ui_variable display_name=\"" + variable +
           "\" variable_name=\"v\"/></variables><passes><pass/></passes></shader_fx>";
}

TEST(EffectFolders, TheUserFolderFollowsXdgDataHome) {
    TempDir home;
    {
        ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
        EXPECT_EQ(EffectFolders::UserFolder(), home / "data/lumivo/effects");
    }
    {
        ScopedEnv relative("XDG_DATA_HOME", "relative/data");
        ScopedEnv h("HOME", home.path().c_str());
        EXPECT_EQ(EffectFolders::UserFolder(), home / ".local/share/lumivo/effects");
    }
    // Made with its parents; a file in the way refuses.
    EXPECT_TRUE(EffectFolders::Make(home / "data/lumivo/effects"));
    EXPECT_TRUE(std::filesystem::is_directory(home / "data/lumivo/effects"));
    EXPECT_TRUE(EffectFolders::Make(home / "data/lumivo/effects"));
    home.Write("plain", "x");
    LogCapture log;
    EXPECT_FALSE(EffectFolders::Make(home / "plain/effects"));
    EXPECT_TRUE(log.HasPart("is no folder")) << log.All();

    EXPECT_EQ(EffectFolders::Split(" /a/b : :/c"), (std::vector<std::string>{"/a/b", "/c"}));
    EXPECT_TRUE(EffectFolders::Split("").empty());
    EXPECT_TRUE(EffectFolders::IsEffectFile("wave.XML") && EffectFolders::IsEffectFile("a.fs"));
    EXPECT_FALSE(EffectFolders::IsEffectFile(".wave.xml.swp") ||
                 EffectFolders::IsEffectFile("notes.txt"));
}

class ShaderFXFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VelResourcesService::Get()) {
            VelResourcesService::Boot();
        }
        Path::SetAlias("fx", shipped_.path().c_str());
        GPULevelService::Instance()->SetLevel(0);
        EffectLibrary::Reset();
        library_ = EffectLibrary::Instance();
    }
    void TearDown() override {
        ShaderFXLoader::SetFolders({});
        ShaderFXLoader::Release();
        EffectLibrary::Reset();
        GPULevelService::Reset();
    }
    void Load() {
        ShaderFXLoader::SetFolders({user_.path(), extra_.path()});
        LogCapture log;
        ASSERT_EQ(ShaderFXLoader::Initialize(library_), 0) << log.All();
    }

    TempDir shipped_, user_, extra_;
    EffectLibrary* library_ = nullptr;
};

TEST_F(ShaderFXFolders, ReadsTheShippedThenTheUsersFoldersAndKeepsWhyAFileWasRefused) {
    shipped_.Write("a.xml", effect("AAAA", "Shipped"));
    user_.Write("b.xml", effect("BBBB", "Users"));
    user_.Write("c.xml", effect("AAAA", "Twin"));
    extra_.Write("d.xml", effect("DDDD", "Extra"));
    extra_.Write("e.xml", "<shader_fx id=\"EEEE\" name=\"Broken\"");
    LogCapture log;
    Load();
    EXPECT_NE(library_->FindByName("Shipped"), nullptr);
    EXPECT_NE(library_->FindByName("Users"), nullptr);
    EXPECT_NE(library_->FindByName("Extra"), nullptr);
    EXPECT_EQ(library_->FindByName("Twin"), nullptr);
    EXPECT_EQ(ShaderFXLoader::GetPath(FXList::GetEffect(1)), user_ / "b.xml");
    const std::vector<ShaderFXLoader::Refusal> refused = ShaderFXLoader::GetRefusals();
    ASSERT_EQ(refused.size(), 2u);
    // In path order; the reason is what the log said of the file.
    const bool userFirst = user_.path() < extra_.path();
    const auto& twin = refused[userFirst ? 0 : 1];
    const auto& broken = refused[userFirst ? 1 : 0];
    EXPECT_EQ(twin.path, user_ / "c.xml");
    EXPECT_EQ(twin.reason,
              " -> ERROR: Effect Twin has the same ID than effect Shipped. It will not be loaded.");
    EXPECT_EQ(broken.path, extra_ / "e.xml");
    EXPECT_NE(broken.reason.find(" -> FAILED to load the XML file: "), std::string::npos)
        << broken.reason;
}

TEST_F(ShaderFXFolders, FilesReadAgainChangeTheirEffects) {
    const std::string wave = user_.Write("wave.xml", effect("WAVE", "Wave", "Height"));
    user_.Write("gone.xml", effect("GONE", "Gone"));
    Load();
    auto* live = static_cast<ShaderFXEffect*>(library_->FindByName("Wave"));
    ASSERT_NE(live, nullptr);
    const int count = library_->GetEffectCount();

    // A new version: the same effect waits for the engine to compile it;
    // what the window shows stays until then.
    user_.Write("wave.xml", effect("WAVE", "Wave", "Depth"));
    EXPECT_TRUE(ShaderFXLoader::ApplyChanges(library_, {wave}));
    EXPECT_EQ(library_->FindByName("Wave"), live);
    EXPECT_TRUE(live->HasPendingVersion());
    EXPECT_STREQ(live->GetParameterName(0), "Height");
    EXPECT_EQ(library_->GetEffectCount(), count);

    // A broken edit is refused with its reason; the effect is untouched.
    user_.Write("wave.xml", "<shader_fx id=\"WAVE\" name=\"Wave\" category=\"Mine\"/>");
    {
        LogCapture log;
        EXPECT_TRUE(ShaderFXLoader::ApplyChanges(library_, {wave}));
        EXPECT_TRUE(log.Has(" -> Effect Wave keeps its version before")) << log.All();
    }
    EXPECT_EQ(library_->FindByName("Wave"), live);
    ASSERT_EQ(ShaderFXLoader::GetRefusals().size(), 1u);
    EXPECT_EQ(ShaderFXLoader::GetRefusals()[0].reason,
              "No pass definition found. You must define at least one pass.\n"
              " -> FAILED to load the effect.");
    // Mended, the refusal goes.
    user_.Write("wave.xml", effect("WAVE", "Wave", "Depth"));
    EXPECT_TRUE(ShaderFXLoader::ApplyChanges(library_, {wave}));
    EXPECT_TRUE(ShaderFXLoader::GetRefusals().empty());

    // A new file adds its effect; a removed one's effect leaves the list
    // (cells holding it keep it: it is not destroyed).
    const std::string added = user_.Write("added.xml", effect("ADDD", "Added"));
    Effect* gone = library_->FindByName("Gone");
    ASSERT_NE(gone, nullptr);
    std::filesystem::remove(user_ / "gone.xml");
    {
        LogCapture log;
        EXPECT_TRUE(ShaderFXLoader::ApplyChanges(library_, {added, user_ / "gone.xml"}));
        EXPECT_TRUE(log.Has("Effect Gone removed: its file " + user_ / "gone.xml" + " is gone"))
            << log.All();
    }
    EXPECT_NE(library_->FindByName("Added"), nullptr);
    EXPECT_EQ(library_->FindByName("Gone"), nullptr);
    EXPECT_STREQ(gone->GetName(), "Gone");
    EXPECT_EQ(library_->GetEffectCount(), count);

    // Renamed in its file: a new effect in place of the old one.
    user_.Write("wave.xml", effect("WAVE", "Swell"));
    EXPECT_TRUE(ShaderFXLoader::ApplyChanges(library_, {wave}));
    EXPECT_EQ(library_->FindByName("Wave"), nullptr);
    ASSERT_NE(library_->FindByName("Swell"), nullptr);
    EXPECT_EQ(ShaderFXLoader::GetPath(static_cast<ShaderFXEffect*>(library_->FindByName("Swell"))),
              wave);
    // A file taking a name another file has is refused.
    const std::string twin = user_.Write("twin.xml", effect("TWIN", "Swell"));
    EXPECT_TRUE(ShaderFXLoader::ApplyChanges(library_, {twin}));
    ASSERT_EQ(ShaderFXLoader::GetRefusals().size(), 1u);
    EXPECT_EQ(ShaderFXLoader::GetRefusals()[0].path, twin);
    // Nothing that is no effect file changes anything.
    EXPECT_FALSE(ShaderFXLoader::ApplyChanges(library_, {user_ / "notes.txt"}));
}

TEST_F(ShaderFXFolders, ISFFilesAreReadBesideTheXmlOnesAndTheirVertexShadersToo) {
    const char* fs = "/*{\"INPUTS\": [{\"NAME\": \"k\", \"TYPE\": \"float\"}]}*/\n"
                     "varying vec2 v;\nvoid main() { gl_FragColor = vec4(v * k, 0.0, 1.0); }\n";
    user_.Write("Glow.fs", fs);
    const std::string vs = user_.Write(
        "Glow.vs", "varying vec2 v;\nvoid main() { isf_vertShaderInit(); v = vec2(1.0); }\n");
    user_.Write("Broken.fs", "void main() {}\n");
    user_.Write("a.xml", effect("AAAA", "Xml"));
    // Our ISF shaders rate as the Cg ones of the same kind.
    GPULevelService::Instance()->SetLevel(3);
    LogCapture log;
    ShaderFXLoader::SetFolders({user_.path()});
    ASSERT_EQ(ShaderFXLoader::Initialize(library_), 0);
    EXPECT_TRUE(log.Has("Found: 1 XML files")) << log.All();
    EXPECT_TRUE(log.Has("Found: 2 ISF files")) << log.All();
    auto* glow = static_cast<ShaderFXEffect*>(library_->FindByName("Glow"));
    ASSERT_NE(glow, nullptr) << log.All();
    EXPECT_NE(glow->GetShaders().Find("isf_vertex"), nullptr);
    ASSERT_EQ(ShaderFXLoader::GetRefusals().size(), 1u);
    EXPECT_EQ(ShaderFXLoader::GetRefusals()[0].path, user_ / "Broken.fs");
    EXPECT_EQ(ShaderFXLoader::GetRefusals()[0].reason,
              "ISF file " + user_ / "Broken.fs" +
                  ", line 1: no JSON description at the top (a comment /*{ ... }*/)\n"
                  " -> FAILED to load the effect.");
    // Its vertex shader changed: the effect is read again.
    user_.Write("Glow.vs",
                "varying vec2 v;\nvoid main() { isf_vertShaderInit(); v = vec2(0.5); }\n");
    EXPECT_TRUE(ShaderFXLoader::ApplyChanges(library_, {vs}));
    EXPECT_TRUE(glow->HasPendingVersion());
}

TEST(EffectFolderWatcher, ReportsFilesWrittenAddedAndRemoved) {
    TempDir folder;
    folder.Write("old.xml", "x");
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    EffectFolderWatcher watcher({folder.path(), folder / "missing"}, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++wakes;
        woken.notify_all();
    });
    EXPECT_EQ(watcher.GetFolders(), std::vector<std::string>{folder.path()});
    auto waitForWake = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        const bool ok = woken.wait_for(lock, std::chrono::seconds(1), [&] { return wakes > 0; });
        wakes = 0;
        return ok;
    };
    folder.Write("new.xml", "y");
    folder.Write("notes.txt", "z");
    std::filesystem::remove(folder / "old.xml");
    ASSERT_TRUE(waitForWake()) << "no word within a second";
    EXPECT_EQ(watcher.TakeChanges(),
              (std::vector<std::string>{folder / "new.xml", folder / "old.xml"}));
    EXPECT_TRUE(watcher.TakeChanges().empty());
    // A file renamed into the folder, as editors save.
    folder.Write("sub/temp", "w");
    std::filesystem::rename(folder / "sub/temp", folder / "saved.fs");
    ASSERT_TRUE(waitForWake());
    EXPECT_EQ(watcher.TakeChanges(), std::vector<std::string>{folder / "saved.fs"});
}

} // namespace
