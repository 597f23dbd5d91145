// The control room on hand-written mapping files, with the window's
// controls and a started MIDI input as sources; the channels, adapters,
// crossfader and variables it makes; tap tempo.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "controller/ControlRoom.h"
#include "controller/MixChannel.h"
#include "controller/Switchers.h"
#include "engine/ControlAccess.h"
#include "tests/controller/ControllerTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// A window control that notes the thread of every value written into it:
// the real ones repaint, which only the window thread may do.
class Control : public UIControlChannel {
public:
    using UIControlChannel::UIControlChannel;
    void SetValue(float value, bool mark) override {
        writers.push_back(std::this_thread::get_id());
        UIControlChannel::SetValue(value, mark);
    }
    std::vector<std::thread::id> writers;
};

// Hands the room one MIDI input as the controller's, without an output.
class InputOnlyFinder : public MidiInterfaceFinder {
public:
    explicit InputOnlyFinder(MidiDevice* in) : in_(in) {}
    bool FindInterfaces(MidiDevice** in, MidiOutDevice** out) override {
        *in = in_;
        *out = nullptr;
        return false;
    }

private:
    MidiDevice* in_;
};

const char* const kWindowControls[] = {"ID_SLIDER", "ID_DECKA_FX1", "ID_DECKA_FX2",
                                       "ID_DECKA_MOVIESPEED", "ID_DECKA_LATCH"};

class Room : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kWindowControls) {
            controls_.emplace(name, std::make_unique<Control>(name));
            window_.Insert(*controls_[name]);
        }
        MidiInterfaceFinder::Install(nullptr);
    }
    void TearDown() override {
        ControlRoom::Reset();
        MidiInterfaceFinder::Install(nullptr);
    }
    ControlRoom& room() { return *ControlRoom::Instance(); }
    // A document with one section of the given class holding the items.
    static std::string File(const std::string& items, const char* cls = "NoInterface") {
        return std::string("<Lumivo_MAPPING><INTERFACE CLASS=\"") + cls + "\">" + items +
               "</INTERFACE></Lumivo_MAPPING>";
    }
    // "NAME=channel name" for each mapping, in table order.
    std::string Mappings() {
        std::string all;
        IteratorPtr<ChannelMapping> it(room().GetMappings().GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            all += it->CurrentItem()->name + "=" + it->CurrentItem()->channel->GetName() + " ";
        }
        return all;
    }
    void Tick() {
        double now = 1.0;
        room().Trigger(now);
        ControllerService::Instance()->Trigger(now);
    }
    Control& control(const char* name) { return *controls_.at(name); }

    UIControllerSource window_;
    std::map<std::string, std::unique_ptr<Control>> controls_;
    LogRecorder log_;
};

struct ReaderCase {
    const char* what;
    std::string text;
    bool accepted;        // Init's answer
    std::string mappings; // what FindMapping gives, as "NAME=channel "
    const char* logged;   // a line that must be logged, or ""
};

TEST_F(Room, ReadsHandWrittenFiles) {
    const std::string slider = "<CHANNEL ID=\"ui:LmUIControllerSource:ID_SLIDER\"/>";
    const std::string fx1 = "<CHANNEL ID=\"ui:0:ID_DECKA_FX1\"/>";
    const std::string fx2 = "<CHANNEL ID=\"ui:LmUIControllerSource:ID_DECKA_FX2\"/>";
    const ReaderCase cases[] = {
        {"not XML", "<Lumivo_MAPPING><INTERFACE", false, "", "Could not load mapping file"},
        {"empty", "", false, "", "Could not load mapping file"},
        {"no root element", "<OTHER><INTERFACE CLASS=\"NoInterface\"/></OTHER>", true, "",
         "no Lumivo_MAPPING"},
        {"section class in other letters",
         File("<ITEM ID=\"BLEND_UI\">" + slider + "</ITEM>", "nointerface"), true, "", ""},
        {"section without attributes then the right one",
         "<Lumivo_MAPPING><A><ITEM ID=\"FULL_A\">" + slider +
             "</ITEM></A><B CLASS=\"NoInterface\"><ITEM ID=\"BLEND_UI\">" + slider +
             "</ITEM></B></Lumivo_MAPPING>",
         true, "BLEND_UI=ID_SLIDER ", "Found mapping for NoInterface%"},
        {"single item", File("<ITEM ID=\"BLEND_UI\">" + slider + "</ITEM>"), true,
         "BLEND_UI=ID_SLIDER ", ""},
        {"other elements are skipped",
         File("<THING ID=\"X\"/><ITEM ID=\"BLEND_UI\"><NOTE/>" + slider + "</ITEM>"), true,
         "BLEND_UI=ID_SLIDER ", "unknown element <THING>"},
        {"item without ID", File("<ITEM>" + slider + "</ITEM>"), true, "", "without ID"},
        {"multi item: unresolved channel left out",
         File("<ITEM ID=\"FXA_CC_1\" TYPE=\"MULTI\">" + fx1 + fx2 +
              "<CHANNEL ID=\"ui:0:ID_NOWHERE\"/></ITEM>"),
         true, "FXA_CC_1=FXA_CC_1 ", "\"ui:0:ID_NOWHERE\" of FXA_CC_1 does not resolve"},
        {"single item with two channels keeps the first",
         File("<ITEM ID=\"FXA_CC_1\">" + fx1 + fx2 + "</ITEM>"), true, "FXA_CC_1=ID_DECKA_FX1 ",
         "several channels"},
        {"duplicate ID: the first is used",
         File("<ITEM ID=\"FXA_CC_1\">" + fx1 + "</ITEM><ITEM ID=\"FXA_CC_1\">" + fx2 + "</ITEM>"),
         true, "FXA_CC_1=ID_DECKA_FX1 ", "FXA_CC_1 is mapped twice"},
        {"nothing resolves",
         File("<ITEM ID=\"FULL_A\"><CHANNEL ID=\"midi:0:cc:7\"/>"
              "<CHANNEL ID=\"bogus\"/></ITEM>"),
         true, "", "FULL_A has no usable channel"},
        {"unknown name is kept and reported", File("<ITEM ID=\"MY_KNOB\">" + slider + "</ITEM>"),
         true, "MY_KNOB=ID_SLIDER ", "MY_KNOB is not a control of the program"},
        {"bad default", File("<ITEM ID=\"BLEND_UI\" DEFAULT=\"half\">" + slider + "</ITEM>"), true,
         "BLEND_UI=ID_SLIDER ", "DEFAULT \"half\", not a number"},
        {"no section for the interface", "<Lumivo_MAPPING/>", true, "", ""},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecorder log;
        EXPECT_EQ(room().InitWithText(c.text), c.accepted);
        EXPECT_EQ(Mappings(), c.mappings);
        if (*c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << log.All();
        }
        // A refused file makes no variable either; an accepted one makes all.
        EXPECT_EQ(room().FindVariable(ControlCodes::kMixAB) != nullptr, c.accepted);
        EXPECT_EQ(EngineControls::GetControlRoom() == &room(), c.accepted);
        ControlRoom::Reset();
    }
}

TEST_F(Room, DefaultsReachTheChannelsAtTheirNextTick) {
    struct Watch : Observer {
        void ObserverUpdate(Observable& s, ObservableData*) override {
            seen = static_cast<Channel&>(s).GetValue();
        }
        float seen = -1;
    } watch;
    ASSERT_TRUE(room().InitWithText(
        File("<ITEM ID=\"FXA_CC_1\"><CHANNEL ID=\"ui:0:ID_DECKA_FX1\"/></ITEM>"
             "<ITEM ID=\"FXA_CC_2\" DEFAULT=\"0\"><CHANNEL ID=\"ui:0:ID_DECKA_FX2\"/></ITEM>")));
    EXPECT_EQ(control("ID_DECKA_FX1").GetValue(), 0.5f);
    EXPECT_EQ(control("ID_DECKA_FX2").GetValue(), 0.0f);
    control("ID_DECKA_FX1").AddObserver(watch);
    Tick();
    EXPECT_EQ(watch.seen, 0.5f);
    control("ID_DECKA_FX1").RemoveObserver(watch);
}

TEST_F(Room, VariablesFollowTheirChannelsAndWriteBackWhatTheProgramSets) {
    ASSERT_TRUE(room().InitWithText(
        File("<ITEM ID=\"FXA_CC_1\" TYPE=\"MULTI\"><CHANNEL ID=\"ui:0:ID_DECKA_FX1\"/>"
             "<CHANNEL ID=\"ui:0:ID_DECKA_FX2\"/></ITEM>"
             "<ITEM ID=\"SPEED_A\"><CHANNEL ID=\"ui:0:ID_DECKA_MOVIESPEED\"/></ITEM>")));
    Variable* fx = room().FindVariable(ControlCodes::kFXA1);
    ASSERT_NE(fx, nullptr);
    EXPECT_STREQ(fx->GetName(), "FXA_CC_1");
    EXPECT_EQ(room().FindVariable("FXA_CC_1"), fx);
    // A control moved by the user: the variable and the adapter's other
    // member follow.
    control("ID_DECKA_FX1").SetValue(0.3f, true);
    Tick();
    EXPECT_FLOAT_EQ(fx->GetFloat(), 0.3f);
    EXPECT_FLOAT_EQ(control("ID_DECKA_FX2").GetValue(), 0.3f);
    // A value the program sets goes to every member.
    fx->SetFloat(0.8f);
    EXPECT_FLOAT_EQ(control("ID_DECKA_FX1").GetValue(), 0.8f);
    EXPECT_FLOAT_EQ(control("ID_DECKA_FX2").GetValue(), 0.8f);

    // The speed's dead zone around normal speed.
    Variable* speed = room().FindVariable(ControlCodes::kSpeedA);
    const struct {
        float channel, variable;
    } speeds[] = {{0.72f, 0.75f}, {0.79f, 0.75f}, {0.7f, 0.7f}, {0.8f, 0.8f}, {0.2f, 0.2f}};
    for (const auto& s : speeds) {
        control("ID_DECKA_MOVIESPEED").SetValue(s.channel, true);
        Tick();
        EXPECT_FLOAT_EQ(speed->GetFloat(), s.variable) << s.channel;
    }
    // Variables nothing maps exist all the same.
    for (int id : {ControlCodes::kFXB1, ControlCodes::kFXF2, ControlCodes::kJogB,
                   ControlCodes::kScratchA, ControlCodes::kMixABG}) {
        EXPECT_NE(room().FindVariable(id), nullptr);
    }
    EXPECT_FLOAT_EQ(room().FindVariable(ControlCodes::kMixABG)->GetFloat(), 1.0f);
}

// The engine sets the effect knobs when it plays a cell: the window's
// controls get the value at the window's next tick, on the window thread.
TEST_F(Room, AValueSetOnAnotherThreadReachesTheControlsOnTheWindowThread) {
    ASSERT_TRUE(room().InitWithText(
        File("<ITEM ID=\"FXA_CC_1\" TYPE=\"MULTI\"><CHANNEL ID=\"ui:0:ID_DECKA_FX1\"/>"
             "<CHANNEL ID=\"ui:0:ID_DECKA_FX2\"/></ITEM>")));
    Tick();
    Variable* fx = room().FindVariable(ControlCodes::kFXA1);
    ASSERT_NE(fx, nullptr);
    Control& knob = control("ID_DECKA_FX1");
    Control& other = control("ID_DECKA_FX2");
    knob.writers.clear();
    other.writers.clear();

    std::thread([&] { fx->SetFloat(0.25f); }).join();
    EXPECT_FLOAT_EQ(fx->GetFloat(), 0.25f);
    EXPECT_TRUE(knob.writers.empty() && other.writers.empty()) << "written off the window thread";

    Tick();
    for (Control* c : {&knob, &other}) {
        EXPECT_FLOAT_EQ(c->GetValue(), 0.25f) << c->GetName();
        ASSERT_EQ(c->writers.size(), 1u) << c->GetName();
        EXPECT_EQ(c->writers[0], std::this_thread::get_id()) << c->GetName();
    }
    // Sent once; a control moved in between wins over what was set.
    Tick();
    EXPECT_EQ(knob.writers.size(), 1u);
    std::thread([&] { fx->SetFloat(0.6f); }).join();
    knob.SetValue(0.9f, true);
    Tick();
    EXPECT_FLOAT_EQ(fx->GetFloat(), 0.9f);
    EXPECT_FLOAT_EQ(other.GetValue(), 0.9f);
    Tick();
    EXPECT_FLOAT_EQ(knob.GetValue(), 0.9f);
}

TEST_F(Room, AnAdapterTakesTheLastMoverAndNotifiesOnce) {
    UIControlChannel m1("M1"), m2("M2");
    MultiChannelAdapter adapter("Both");
    adapter.AddChannel(m1);
    adapter.AddChannel(m2);
    struct Count : Observer {
        void ObserverUpdate(Observable&, ObservableData*) override { ++n; }
        int n = 0;
    } adapterWatch, m2Watch;
    adapter.AddObserver(adapterWatch);
    m2.AddObserver(m2Watch);
    m1.SetValue(0.3f, true);
    m1.Trigger();
    m2.Trigger();
    EXPECT_FLOAT_EQ(m2.GetValue(), 0.3f);
    EXPECT_FLOAT_EQ(adapter.GetValue(), 0.3f);
    EXPECT_EQ(adapterWatch.n, 1);
    EXPECT_EQ(m2Watch.n, 0);
    adapter.SetValue(0.6f, true);
    EXPECT_FLOAT_EQ(m1.GetValue(), 0.6f);
    EXPECT_EQ(adapterWatch.n, 2);
    m2.RemoveObserver(m2Watch);
    adapter.RemoveObserver(adapterWatch);
}

TEST_F(Room, AddressesFindSourcesByIndexOrName) {
    MidiDevice a("Dev A"), b("Dev B"), stopped("Dev C");
    a.Start();
    b.Start();
    ControllerService* service = ControllerService::Instance();
    const struct {
        const char* address;
        Channel* expected;
    } cases[] = {
        {"midi:0:cc:7", a.GetChannel("cc:7")},
        {"midi::cc:7", a.GetChannel("cc:7")},
        {"midi:1:cc:7", b.GetChannel("cc:7")},
        {"midi:Dev B:note:3", b.GetChannel("note:3")},
        {"midi:Dev C:cc:7", nullptr},
        {"midi:2:cc:7", nullptr},
        {"midi:0:cc:300", nullptr},
        {"ui:LmUIControllerSource:ID_SLIDER", &control("ID_SLIDER")},
        {"ui:0:ID_SLIDER", &control("ID_SLIDER")},
        {"ui:0:ID_NONE", nullptr},
        {"audio:0:volume", nullptr},
        {"midi:0", nullptr},
        {"nothing", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service->GetChannel(c.address), c.expected) << c.address;
    }
}

TEST_F(Room, TheControllerInputIsOpenedAndItsSectionRead) {
    MidiDevice controller("Lumivo Controller");
    InputOnlyFinder finder(&controller);
    MidiInterfaceFinder::Install(&finder);
    ASSERT_TRUE(room().InitWithText(
        "<Lumivo_MAPPING><S CLASS=\"NoInterface\"/><S CLASS=\"Kestrom Cadmus\">"
        "<ITEM ID=\"FULL_A\"><CHANNEL ID=\"midi:0:note:68\"/></ITEM></S></Lumivo_MAPPING>"));
    EXPECT_TRUE(controller.IsRunning());
    EXPECT_TRUE(log_.Contains("opened midi interface:Lumivo Controller"));
    EXPECT_EQ(room().GetInterfaceName(), "Kestrom Cadmus");
    EXPECT_EQ(room().FindMapping("FULL_A"), controller.GetChannel("note:68"));
    EXPECT_EQ(room().GetFeedback(), nullptr) << "no output, no feedback";
    ControlRoom::Reset();
    EXPECT_FALSE(controller.IsRunning());

    // A file without the controller's section: the window's mappings, and
    // the input is not left running.
    ASSERT_TRUE(
        room().InitWithText(File("<ITEM ID=\"BLEND_UI\"><CHANNEL ID=\"ui:0:ID_SLIDER\"/></ITEM>")));
    EXPECT_EQ(room().GetInterfaceName(), "NoInterface");
    EXPECT_NE(room().FindMapping("BLEND_UI"), nullptr);
    ControlRoom::Reset();
    EXPECT_FALSE(controller.IsRunning());
}

TEST_F(Room, TheUsersOwnFileIsReadInsteadAndABrokenOneFallsBack) {
    TempDir dir;
    Path::SetAlias("prefs", dir.path().c_str());
    Path::SetAlias("userdata", (dir / "nowhere").c_str());
    const std::string file = dir.Write(
        "mappings.xml", File("<ITEM ID=\"MY_OWN\"><CHANNEL ID=\"ui:0:ID_SLIDER\"/></ITEM>"));
    EXPECT_EQ(ControlRoom::GetMappingFileName(), file);
    ASSERT_TRUE(room().Init());
    EXPECT_NE(room().FindMapping("MY_OWN"), nullptr);
    EXPECT_TRUE(log_.Contains("Reading the mapping file " + file));
    ControlRoom::Reset();

    dir.Write("mappings.xml", "<Lumivo_MAPPING><broken");
    const bool shipped = room().Init();
    EXPECT_TRUE(log_.Contains("Could not read the mapping file " + file));
    EXPECT_EQ(room().FindMapping("MY_OWN"), nullptr);
    // Kept aside as it was, so the next start reads the shipped file
    // without a word and the user's text is not lost.
    EXPECT_EQ(TempDir::Read(file + ".bad"), "<Lumivo_MAPPING><broken");
    EXPECT_FALSE(Path(file.c_str()).IsFile());
    // The shipped file (when the resources are reachable) maps the window's
    // crossfader.
    if (shipped) {
        EXPECT_EQ(room().FindMapping("BLEND_UI"), &control("ID_SLIDER"));
    }
}

// The user's file lives in the data folder; one left in the settings folder,
// where it was read before, still counts when the data folder has none.
TEST_F(Room, TheUsersFileInTheDataFolderComesBeforeTheOldPlace) {
    struct Case {
        bool inData, inSettings;
        const char* expected; // "data", "settings" or "shipped"
    } cases[] = {
        {true, true, "data"},
        {true, false, "data"},
        {false, true, "settings"},
        {false, false, "shipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir data, settings;
        Path::SetAlias("userdata", data.path().c_str());
        Path::SetAlias("prefs", settings.path().c_str());
        std::string dataFile, settingsFile;
        if (c.inData) {
            dataFile =
                data.Write("mappings.xml",
                           File("<ITEM ID=\"FROM_DATA\"><CHANNEL ID=\"ui:0:ID_SLIDER\"/></ITEM>"));
        }
        if (c.inSettings) {
            settingsFile = settings.Write(
                "mappings.xml",
                File("<ITEM ID=\"FROM_SETTINGS\"><CHANNEL ID=\"ui:0:ID_SLIDER\"/></ITEM>"));
        }
        const std::string expected = std::string(c.expected) == "data"       ? dataFile
                                     : std::string(c.expected) == "settings" ? settingsFile
                                                                             : "res:mappings.xml";
        EXPECT_EQ(ControlRoom::GetMappingFileName(), expected);
        const bool read = room().Init();
        if (c.inData || c.inSettings) {
            ASSERT_TRUE(read);
            EXPECT_TRUE(log_.Contains("Reading the mapping file " + expected));
        }
        EXPECT_EQ(room().FindMapping("FROM_DATA") != nullptr, std::string(c.expected) == "data");
        EXPECT_EQ(room().FindMapping("FROM_SETTINGS") != nullptr,
                  std::string(c.expected) == "settings");
        ControlRoom::Reset();
    }
}

// The crossfader on the window's controls standing in for the controller's
// buttons and fader.
class Crossfader : public Room {
protected:
    void SetUp() override {
        Room::SetUp();
        for (const char* name : {"ID_FULL_A", "ID_FULL_B", "ID_BLEND", "ID_AUTOFADE"}) {
            extra_.emplace_back(std::make_unique<UIControlChannel>(name));
            window_.Insert(*extra_.back());
        }
    }
    void Load(bool withWindowSlider) {
        std::string items =
            "<ITEM ID=\"FULL_A\" DEFAULT=\"0\"><CHANNEL ID=\"ui:0:ID_FULL_A\"/></ITEM>"
            "<ITEM ID=\"FULL_B\" DEFAULT=\"0\"><CHANNEL ID=\"ui:0:ID_FULL_B\"/></ITEM>"
            "<ITEM ID=\"BLEND_CC\"><CHANNEL ID=\"ui:0:ID_BLEND\"/></ITEM>"
            "<ITEM ID=\"AUTOFADE_SPEED\"><CHANNEL ID=\"ui:0:ID_AUTOFADE\"/></ITEM>";
        if (withWindowSlider) {
            items += "<ITEM ID=\"BLEND_UI\"><CHANNEL ID=\"ui:0:ID_SLIDER\"/></ITEM>";
        }
        ASSERT_TRUE(room().InitWithText(File(items)));
        Tick();
    }
    float Mix() { return room().FindVariable(ControlCodes::kMixAB)->GetFloat(); }
    UIControlChannel& extra(int i) { return *extra_[i]; }
    std::vector<std::unique_ptr<UIControlChannel>> extra_;
};

TEST_F(Crossfader, FollowsTheFaderAndTheWindowSlider) {
    Load(true);
    EXPECT_FLOAT_EQ(Mix(), 0.5f);
    extra(2).SetValue(0.2f, true); // the controller's fader
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 0.2f);
    EXPECT_FLOAT_EQ(control("ID_SLIDER").GetValue(), 0.2f) << "the window's slider follows";
    control("ID_SLIDER").SetValue(0.9f, true);
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 0.9f);
    EXPECT_FLOAT_EQ(extra(2).GetValue(), 0.9f) << "the fader's value follows";
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 0.9f) << "and stays";
}

TEST_F(Crossfader, TravelsToAnEndWhileFullIsHeld) {
    Load(false);
    extra(2).SetValue(1.0f, true); // the fader at B
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 1.0f);
    extra(3).SetValue(0.5f, true); // speed 0.5: 0.505 a tick
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 1.0f);
    // FULL_A pressed: the press arrives with the sources' tick and moves the
    // crossfader at once; each tick after moves it again.
    extra(0).SetValue(1.0f, true);
    ControllerService::Instance()->Trigger(1.0);
    EXPECT_NEAR(Mix(), 1.0f - (1.0f - 0.5f / 1.01f), 1e-5);
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 0.0f);
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 0.0f);
    // Both held: B wins; speed 0 jumps in one tick.
    extra(3).SetValue(0.0f, true);
    extra(1).SetValue(1.0f, true);
    Tick();
    EXPECT_FLOAT_EQ(Mix(), 1.0f);
}

TEST(Jog, AWrappedStepIsASmallStepAndThePositionEases) {
    UIControlChannel wheel("wheel");
    JogVariable jog("JOG_A", ControlCodes::kJogA, &wheel);
    // The wheel's successive positions and the target after each.
    const struct {
        float position, target;
    } steps[] = {
        {0.98f, 0.0f},  // the first event only sets the reference
        {0.02f, 0.64f}, // wrapped forward: +0.04 of a turn, not -0.96
        {0.98f, 0.0f},  // wrapped back
        {0.6f, -6.08f}, // plain step back
        {0.7f, -4.48f},
    };
    for (const auto& s : steps) {
        wheel.SetValue(s.position, true);
        wheel.Trigger();
        EXPECT_NEAR(jog.GetTarget(), s.target, 1e-4) << s.position;
    }
    jog.Trigger(10.0);
    EXPECT_FLOAT_EQ(jog.GetFloat(), 0.0f) << "no previous tick";
    jog.Trigger(10.03);
    EXPECT_NEAR(jog.GetFloat(), -4.48f * 0.45f, 1e-4);
    jog.Trigger(15.0); // a late tick lands on the target, not beyond
    EXPECT_NEAR(jog.GetFloat(), -4.48f, 1e-4);
}

// A tempo service with what tap tempo changes, written down.
class TapTempo : public I_TempoService, public I_TempoControl {
public:
    float GetTempo() override { return bpm; }
    void SetBaseTempo(float b) override { bpm = b; }
    void ClearSource() override { manual = true; }
    void RestoreBeatSource() override { manual = false; }
    bool IsBeatTime() override { return false; }
    void Trigger() override { ++ticks; }
    float bpm = 100.0f;
    bool manual = false;
    int ticks = 0;
};

TEST(TempoSwitcher, TapsSetTheTempoAndAHeldTapGivesItBack) {
    TapTempo tempo;
    EngineControls::InstallTempoService(&tempo);
    LMTempoSwitcher* taps = LMTempoSwitcher::Instance();
    const struct {
        bool pressed;
        double at;
        float bpm;
        bool manual;
    } steps[] = {
        {true, 100.0, 100.0f, false},                               // the first tap only starts
        {false, 100.1, 100.0f, false}, {true, 100.5, 120.0f, true}, // 0.5 s: 120 per minute
        {false, 100.6, 120.0f, true},  {true, 101.25, 80.0f, true}, // 0.75 s
        {false, 101.3, 80.0f, true},   {true, 107.25, 80.0f, true}, // 6 s later: starts again
        {false, 107.3, 80.0f, true},   {true, 108.25, 60.0f, true},
        {false, 111.5, 60.0f, false}, // held over 3 s: the beat detection again
    };
    for (const auto& s : steps) {
        taps->Tap(s.pressed, s.at);
        EXPECT_FLOAT_EQ(tempo.bpm, s.bpm) << s.at;
        EXPECT_EQ(tempo.manual, s.manual) << s.at;
    }
    taps->Trigger();
    EXPECT_EQ(tempo.ticks, 1);
    LMTempoSwitcher::Reset();
    EngineControls::InstallTempoService(nullptr);
}

} // namespace

namespace {

// Levels as the audio analyser would give them, set by the test.
class Levels : public I_AudioLevels {
public:
    void Update() override { ++updates; }
    float GetVolume() override { return volume; }
    float GetBass() override { return bass; }
    float volume = 0.0f, bass = 0.0f;
    int updates = 0;
};

TEST(AudioSource, LevelsBecomeTheAudioChannels) {
    Levels levels;
    ControllerService* service = ControllerService::Instance();
    EXPECT_EQ(service->GetChannel("audio:0:volume"), nullptr);
    {
        AudioControllerSource audio(levels);
        Channel* volume = service->GetChannel("audio:0:volume");
        Channel* bass = service->GetChannel("audio:LmAudioControllerSource:bass");
        ASSERT_NE(volume, nullptr);
        ASSERT_NE(bass, nullptr);
        EXPECT_EQ(service->GetChannel("audio:0:treble"), nullptr);
        struct Count : Observer {
            void ObserverUpdate(Observable&, ObservableData*) override { ++n; }
            int n = 0;
        } heard;
        bass->AddObserver(heard);
        levels.volume = 0.25f;
        levels.bass = 0.75f;
        service->Trigger(1.0);
        EXPECT_EQ(levels.updates, 1);
        EXPECT_FLOAT_EQ(volume->GetValue(), 0.25f);
        EXPECT_FLOAT_EQ(bass->GetValue(), 0.75f);
        service->Trigger(1.03); // the same levels: nobody is told
        EXPECT_EQ(heard.n, 1);
        bass->RemoveObserver(heard);
    }
    // A source that is gone answers no more.
    EXPECT_EQ(service->GetChannel("audio:0:volume"), nullptr);
}

} // namespace
