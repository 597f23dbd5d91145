// The controller played for real: a fake "Lumivo Controller" on the test
// run's private JACK server, the program's MIDI devices on RtMidi, the
// control room on the shipped mapping file, the application and the engine
// running off-screen. What the fake sends must reach the pictures; what the
// program sends back is checked byte for byte.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "controller/ControlRoom.h"
#include "controller/KestromFeedback.h"
#include "controller/MidiHub.h"
#include "controller/OscControl.h"
#include "controller/Switchers.h"
#include "controller/midi/linux/LinuxMidi.h"
#include "engine/BlenderElement.h"
#include "engine/LMGraph.h"
#include "engine/SourceElement.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "gpu/Renderer.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "tests/app/AppTestSupport.h"
#include "tests/controller/ControllerTestSupport.h"
#include "tests/controller/FakeController.h"
#include "tests/support/OwnJackServer.h"
#include "transitions/TransitionLibrary.h"

namespace {

using Bytes = FakeController::Bytes;

// What the graph showed in the last frame.
struct Shown {
    VisualSource* source[2] = {nullptr, nullptr};
    float mix = -1.0f;
};

class Watcher : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph& graph, GPU::Renderer&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (DeckSelect d = 0; d < 2; ++d) {
            last_.source[d] = graph.GetSource(d)->GetSource();
        }
        last_.mix = graph.GetBlender(1)->GetMix();
        ++frames_;
        changed_.notify_all();
    }
    // The frame after every event posted before the call.
    Shown AfterNextFrames() {
        std::unique_lock<std::mutex> lock(mutex_);
        const long target = frames_ + 2;
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return frames_ >= target;
        })) << "the engine ran no frames";
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long frames_ = 0;
    Shown last_;
};

// Does what the window's cell widgets do with the pads' mappings: a press
// triggers the cell of the deck's bank, a release stops the deck unless it
// is latched.
class Pads : public Observer {
public:
    void Attach(ControlRoom& room) {
        room_ = &room;
        for (DeckSelect deck = 0; deck < 2; ++deck) {
            for (int i = 0; i < 9; ++i) {
                std::string name = std::string(deck == 0 ? "ID_DECKA_CELL" : "ID_DECKB_CELL") +
                                   std::to_string(i + 1);
                if (Channel* c = room.FindMapping(name.c_str())) {
                    c->AddObserver(*this);
                    pads_.push_back({c, deck, i});
                }
            }
        }
    }
    void Detach() {
        for (auto& p : pads_) {
            p.channel->RemoveObserver(*this);
        }
        pads_.clear();
    }
    void ObserverUpdate(Observable& subject, ObservableData*) override {
        for (auto& p : pads_) {
            if (p.channel != &subject) {
                continue;
            }
            Bank* bank = Project::Instance()->GetDeck(p.deck).GetBank();
            if (p.channel->GetValue() > 0.5f) {
                LMApplication::Instance()->TriggerCell(p.deck, bank->GetCell(p.cell));
                room_->ForceFeedback();
            } else {
                Channel* latch = room_->FindMapping(p.deck == 0 ? "LATCH_A" : "LATCH_B");
                if (!latch || latch->GetValue() <= 0.5f) {
                    LMApplication::Instance()->StopDeck(p.deck);
                }
            }
        }
    }
    size_t Count() const { return pads_.size(); }

private:
    struct Pad {
        Channel* channel;
        DeckSelect deck;
        int cell;
    };
    ControlRoom* room_ = nullptr;
    std::vector<Pad> pads_;
};

// A tempo service keeping what tap tempo sets.
class TapTempo : public I_TempoService, public I_TempoControl {
public:
    float GetTempo() override { return bpm; }
    void SetBaseTempo(float b) override { bpm = b; }
    void ClearSource() override { manual = true; }
    void RestoreBeatSource() override { manual = false; }
    bool IsBeatTime() override { return beat; }
    void Trigger() override {}
    float GetBpm() override { return bpm; }
    float bpm = 120.0f;
    bool manual = false;
    bool beat = false; // every tick is a beat while set
};

// The controller's system-exclusive message with these data bytes.
Bytes Sysex(const Bytes& data) {
    Bytes m = {0xF0};
    m.insert(m.end(), KestromFeedback::kDefaultHeader, KestromFeedback::kDefaultHeader + 5);
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(0xF7);
    return m;
}
Bytes Leds(std::initializer_list<uint8_t> l) {
    Bytes data = {0x03, 0x00, 0x08};
    data.insert(data.end(), l);
    return Sysex(data);
}
Bytes Digits(int n) {
    static const uint8_t seg[10][2] = {{0x0A, 0x1B}, {0x0A, 0x00}, {0x02, 0x1D}, {0x0A, 0x15},
                                       {0x0A, 0x06}, {0x08, 0x17}, {0x08, 0x1F}, {0x0A, 0x01},
                                       {0x0A, 0x1F}, {0x0A, 0x17}};
    Bytes data(67, 0);
    data[0] = 0x02;
    data[2] = 0x40;
    data[49] = 0x01;
    data[57] = 0x01;
    if (n >= 0) {
        data[62] = seg[n % 10][0];
        data[63] = seg[n % 10][1];
        data[64] = seg[n / 10][0];
        data[65] = seg[n / 10][1];
    }
    return Sysex(data);
}
Bytes Text(const char* eight) {
    Bytes data = {0x01, 0x00, 0x08};
    data.insert(data.end(), eight, eight + 8);
    return Sysex(data);
}

class Played : public App {
protected:
    static void SetUpTestSuite() {
        App::SetUpTestSuite();
        if (!GPU::Service::Get()) {
            GPU::Service::Boot();
        }
        if (!VelResourcesService::instance_) {
            VelResourcesService::Boot();
        }
        LinuxDisplayProperties probe(64, 48);
        ASSERT_TRUE(GPULevelService::Instance()->Initialize(probe));
        ASSERT_TRUE(GPUResourceService::Instance()->Initialize());
        if (TransitionLibrary::Instance()->GetCount() == 0) {
            TransitionLibrary::Instance()->AddBuiltInTransitions();
        }
    }
    void SetUp() override {
        App::SetUp();
        if (!getenv("JACK_DEFAULT_SERVER")) {
            GTEST_SKIP() << "needs the private JACK server of scripts/run-tests.sh";
        }
        static int serial = 0;
        fake_ = std::make_unique<FakeController>("Lumivo Controller " + std::to_string(getpid()) +
                                                 "-" + std::to_string(++serial));
        ASSERT_TRUE(fake_->Ok()) << "no JACK server " << getenv("JACK_DEFAULT_SERVER");
        service_ = std::make_unique<LinuxMidiService>(LinuxMidiApi::kJack);
        finder_ = std::make_unique<LinuxMidiInterfaceFinder>(*service_, fake_->Name().c_str());
        MidiService::Install(service_.get());
        MidiInterfaceFinder::Install(finder_.get());
        EngineControls::InstallTempoService(&tempo_);

        // Start-up's order: the control room, then the switchers, then the
        // engine (its elements look their controls up once).
        ApplicationBase::Install(app_.get());
        ASSERT_TRUE(room().Init());
        ASSERT_NE(room().GetFeedback(), nullptr) << "controller not found";
        ASSERT_NE(room().GetController(), nullptr);
        ASSERT_TRUE(fake_->WaitConnected());
        EXPECT_EQ(EngineControls::GetControlRoom(), &room());
        LMTempoSwitcher::Instance()->Init(nullptr);
        TransitionSwitcher::Instance()->Init();
        Automation::Reset();
        pads_.Attach(room());
        ASSERT_EQ(pads_.Count(), 18u);
        engine().Reset();
        engine().SetFrameListener(&watcher_);
        ASSERT_TRUE(engine().Start(display_));

        ASSERT_TRUE(app().SetCellVisual(cell(0, 2), File("a.png").c_str()));
        ASSERT_TRUE(app().SetCellVisual(cell(0, 4), File("b.png").c_str()));
        app().SetCellEffect(cell(0, 4), "Irisation");
        ASSERT_TRUE(app().SetCellVisual(cell(1, 2), File("c.png").c_str()));
        // The enquiry and set-up the controller gets at start.
        ASSERT_TRUE(fake_->WaitFor([](const std::vector<Bytes>& r) { return r.size() >= 2; }));
    }
    void TearDown() override {
        if (fake_) {
            engine().Stop();
            engine().SetFrameListener(nullptr);
            pads_.Detach();
            LMTempoSwitcher::Reset();
            TransitionSwitcher::Reset();
            Automation::Reset();
            ControlRoom::Reset();
            // Its devices are the run's, and the learned file too.
            MidiHub::Reset();
            if (OscControl::Exists()) {
                OscControl::Instance()->Close();
            }
            std::error_code gone;
            std::filesystem::remove(ControlRoom::GetUserMappingFileForWriting(), gone);
            MidiInterfaceFinder::Install(nullptr);
            MidiService::Install(nullptr);
            finder_.reset();
            service_.reset();
            fake_.reset();
        }
        EngineControls::InstallTempoService(nullptr);
        App::TearDown();
    }

    ControlRoom& room() { return *ControlRoom::Instance(); }
    // The main window's timer tick, as far as the controller goes.
    void Tick() {
        double now = TimeService::Instance()->GetTime();
        room().Trigger(now);
        ControllerService::Instance()->Trigger(now);
        LMTempoSwitcher::Instance()->Trigger();
        Automation::Instance()->Trigger();
    }
    // Ticks every 30 ms until done (at most 15 seconds: a loaded machine
    // may be slow, a lost message must still fail).
    bool TickUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            Tick();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return false;
    }
    // Ticks for a while with the controller quiet.
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    // Sends and ticks until the program has received n messages back.
    std::vector<Bytes> Answer(const Bytes& message, size_t n) {
        fake_->ClearReceived();
        fake_->Send(message);
        TickUntil([&] { return fake_->Received().size() >= n; });
        return fake_->Received();
    }
    float Mix() { return room().FindVariable(ControlCodes::kMixAB)->GetFloat(); }
    Shown Now() { return watcher_.AfterNextFrames(); }

    std::unique_ptr<FakeController> fake_;
    std::unique_ptr<LinuxMidiService> service_;
    std::unique_ptr<LinuxMidiInterfaceFinder> finder_;
    TapTempo tempo_;
    Pads pads_;
    Watcher watcher_;
    LinuxDisplayProperties display_{64, 48};
};

TEST_F(Played, APadTriggersItsCellOnItsDeckAndTheReleaseStopsIt) {
    const struct {
        Bytes press, release;
        DeckSelect deck;
        int bank, cell;
    } pads[] = {
        {{0x90, 38, 100}, {0x80, 38, 0}, 0, 0, 2}, // deck A, pad 3
        {{0x9A, 50, 1}, {0x9A, 50, 0}, 1, 1, 2},   // deck B, pad 3, another MIDI channel
    };
    for (const auto& p : pads) {
        SCOPED_TRACE(p.deck);
        fake_->Send(p.press);
        ASSERT_TRUE(
            TickUntil([&] { return engine().GetActiveCell(p.deck) == &cell(p.bank, p.cell); }));
        EXPECT_EQ(Now().source[p.deck], cell(p.bank, p.cell).GetVisual());
        EXPECT_EQ(Now().source[1 - p.deck], nullptr) << "the other deck is untouched";
        fake_->Send(p.release);
        ASSERT_TRUE(TickUntil([&] { return engine().GetActiveCell(p.deck) == nullptr; }));
        EXPECT_EQ(Now().source[p.deck], nullptr);
    }
}

TEST_F(Played, AQuickTapWithinOneTickTriggersItsCell) {
    Channel* latch = room().FindMapping("LATCH_A");
    ASSERT_NE(latch, nullptr);
    fake_->Send({0x90, 60, 127});
    ASSERT_TRUE(TickUntil([&] { return latch->GetValue() > 0.5f; }));
    // Latched, a tap plays its cell on, even when the press and the release
    // both arrive before the window's next tick.
    fake_->Send({0x90, 38, 100});
    fake_->Send({0x80, 38, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Tick();
    EXPECT_EQ(engine().GetActiveCell(0), &cell(0, 2));
}

TEST_F(Played, TheCrossfaderMovesTheMix) {
    app().TriggerCell(0, cell(0, 2));
    app().TriggerCell(1, cell(1, 2));
    EXPECT_FLOAT_EQ(Now().mix, 0.5f);
    const struct {
        uint8_t value;
        float mix;
    } moves[] = {{0, 0.0f}, {127, 1.0f}, {32, 32.0f / 127.0f}};
    for (const auto& m : moves) {
        fake_->Send({0xB0, 12, m.value});
        ASSERT_TRUE(TickUntil([&] { return Mix() == m.mix; })) << int(m.value);
        EXPECT_FLOAT_EQ(Now().mix, m.mix);
    }
}

TEST_F(Played, TheControllerShowsWhatChangedAndNothingElse) {
    // The first tick shows the state the mapping file set up: the master
    // effect on, the fixed lamp.
    ASSERT_TRUE(TickUntil([&] { return fake_->Received().size() >= 5; }));
    std::vector<Bytes> start = fake_->Received();
    ASSERT_EQ(start.size(), 5u) << "enquiry, set-up, LEDs, digits, text";
    EXPECT_EQ(start[2], Leds({0, 0, 0, 0x04, 0, 0, 0, 0x08}));
    EXPECT_EQ(start[3], Digits(-1));
    EXPECT_EQ(start[4], Text("        "));

    // Latch A on: LEDs with latch A, the master effect (on by default) and
    // the fixed lamp; no digits, no text.
    std::vector<Bytes> got = Answer({0x90, 60, 127}, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Leds({0x01, 0, 0, 0x04, 0, 0, 0, 0x08}));
    EXPECT_EQ(got[1], Digits(-1));
    EXPECT_EQ(got[2], Text("        "));

    // Releasing a toggle changes nothing: nothing is sent.
    fake_->ClearReceived();
    fake_->Send({0x80, 60, 0});
    Ticks(10);
    EXPECT_TRUE(fake_->Received().empty());

    // Pad 5 of deck A lights its LED (L2 bit 3) and keeps playing (latched).
    got = Answer({0x90, 40, 90}, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Leds({0x01, 0x08, 0, 0x04, 0, 0, 0, 0x08}));
    // Its release moves the pad's channel: the same LEDs are shown again.
    // Waiting for them keeps a late answer out of the next step.
    got = Answer({0x80, 40, 0}, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Leds({0x01, 0x08, 0, 0x04, 0, 0, 0, 0x08}));
    EXPECT_EQ(engine().GetActiveCell(0), &cell(0, 4));

    // Deck A's first knob: the name of the playing effect's parameter and
    // its value as two digits (0.504 -> 49).
    got = Answer({0xB0, 1, 64}, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], Digits(49));
    EXPECT_EQ(got[2], Text("Offset  "));
    // Brightness is longer than the display.
    got = Answer({0xB0, 8, 127}, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], Digits(99));
    EXPECT_EQ(got[2], Text("Bright. "));
    // The master effect's selector, a mapping of one channel, shows the
    // master effect's name.
    LMApplication::Instance()->SetMasterEffect("Mirror");
    got = Answer({0xB0, 20, 1}, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], Text("Mirror  "));

    fake_->ClearReceived();
    Ticks(10);
    EXPECT_TRUE(fake_->Received().empty());

    // Closing the control room (the engine stopped first) turns every LED
    // off.
    engine().Stop();
    ControlRoom::Reset();
    const Bytes off = Leds({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(
        fake_->WaitFor([&](const std::vector<Bytes>& r) { return !r.empty() && r.back() == off; }));
}

TEST_F(Played, TheControllerIsAskedForItsFirmwareAndSetUp) {
    std::vector<Bytes> got = fake_->Received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(got[1], Sysex({0x60, 0x00, 0x04, 0x01, 0x01, 0x01, 0x00}));
    KestromCadmus* cadmus = room().GetController();
    ASSERT_TRUE(TickUntil([&] { return cadmus->GetFirmwareLevel() != 0.0f; }));
    EXPECT_NEAR(cadmus->GetFirmwareLevel(), 12.34f, 1e-4);

    const Bytes contrast = Sysex({0x7A, 0x00, 0x01, 0x30});
    const Bytes stored = Sysex({0x7B, 0x00, 0x01, 0x30});
    fake_->ClearReceived();
    cadmus->SetContrast(0x30, false);
    cadmus->SetContrast(0x30, true);
    ASSERT_TRUE(fake_->WaitFor([](const std::vector<Bytes>& r) { return r.size() >= 2; }));
    EXPECT_EQ(fake_->Received(), (std::vector<Bytes>{contrast, stored}));
}

TEST_F(Played, TapTempoFromTheController) {
    // A press and its release within one tick would cancel out: the button
    // is held for a few ticks, as a finger does.
    fake_->Send({0x90, 72, 100});
    Ticks(3);
    fake_->Send({0x80, 72, 0});
    Ticks(3);
    EXPECT_FALSE(tempo_.manual) << "one tap only starts the measure";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fake_->Send({0x90, 72, 100});
    ASSERT_TRUE(TickUntil([&] { return tempo_.manual; }));
    // About half a second between the taps, give or take a tick or two.
    EXPECT_GT(tempo_.bpm, 60.0f / 0.65f);
    EXPECT_LT(tempo_.bpm, 60.0f / 0.40f);
    // The text display shows the tempo with one decimal.
    char shown[16];
    snprintf(shown, sizeof shown, "%-8.1f", tempo_.bpm);
    const Bytes text = Text(shown);
    EXPECT_TRUE(TickUntil([&] {
        const std::vector<Bytes> got = fake_->Received();
        return std::find(got.begin(), got.end(), text) != got.end();
    })) << shown;
}

TEST_F(Played, AnUnpluggedControllerLeavesTheProgramRunning) {
    fake_->Send({0x90, 38, 100});
    ASSERT_TRUE(TickUntil([&] { return engine().GetActiveCell(0) == &cell(0, 2); }));
    fake_->Unplug();
    for (int i = 0; i < 10; ++i) {
        room().ForceFeedback();
        Tick();
    }
    // The program's own controls still act.
    room().FindVariable(ControlCodes::kMixAB)->SetFloat(0.25f);
    app().TriggerCell(1, cell(1, 2));
    EXPECT_FLOAT_EQ(Now().mix, 0.25f);
    EXPECT_EQ(Now().source[0], cell(0, 2).GetVisual());
}

} // namespace

namespace {

// A controller of another make, learned for a knob and a pad, plays them
// beside the shipped controller, lights its pad, and does again once it is
// pulled out and plugged back (its client closed and opened again).
TEST_F(Played, ALearnedDeviceOfAnotherNamePlaysItsKnobAndPadAndSurvivesAReplug) {
    const std::string name = "Pad Grid " + std::to_string(getpid());
    auto grid = std::make_unique<FakeController>(name);
    ASSERT_TRUE(grid->Ok());
    const std::string device = grid->Name() + ":out";
    MidiHub& hub = *MidiHub::Instance();

    bool learned = false;
    hub.BeginLearn("FXA_CC_1", [&](bool ok, const std::string&) { learned = ok; });
    ASSERT_TRUE(TickUntil([&] { return hub.FindInput(device) != nullptr; }))
        << "every device listens while learning";
    for (uint8_t v : {10, 40, 90}) {
        grid->Send({0xB0, 30, v});
    }
    ASSERT_TRUE(TickUntil([&] { return learned; }));
    EXPECT_EQ(hub.LearnedFor("FXA_CC_1"),
              (std::vector<LearnedMapping>{{"FXA_CC_1", device, "cc@1:30"}}));
    learned = false;
    hub.BeginLearn("ID_DECKA_CELL5", [&](bool ok, const std::string&) { learned = ok; });
    grid->Send({0x99, 45, 100});
    grid->Send({0x89, 45, 0});
    ASSERT_TRUE(TickUntil([&] { return learned; }));
    EXPECT_EQ(hub.LearnedFor("ID_DECKA_CELL5"),
              (std::vector<LearnedMapping>{{"ID_DECKA_CELL5", device, "note@10:45"}}));
    Ticks(3);
    ASSERT_EQ(engine().GetActiveCell(0), nullptr);

    Variable* knob = room().FindVariable(ControlCodes::kFXA1);
    auto plays = [&] {
        grid->Send({0xB0, 30, 127});
        EXPECT_TRUE(TickUntil([&] { return knob->GetFloat() == 1.0f; }));
        fake_->Send({0xB0, 1, 0}); // the shipped controller's own knob still counts
        EXPECT_TRUE(TickUntil([&] { return knob->GetFloat() == 0.0f; }));
        grid->ClearReceived();
        grid->Send({0x99, 45, 100});
        EXPECT_TRUE(TickUntil([&] { return engine().GetActiveCell(0) == &cell(0, 4); }));
        EXPECT_EQ(Now().source[0], cell(0, 4).GetVisual());
        EXPECT_TRUE(grid->WaitFor([](const std::vector<Bytes>& r) {
            return std::find(r.begin(), r.end(), Bytes{0x99, 45, 127}) != r.end();
        })) << "the pad's light";
        grid->Send({0x89, 45, 0});
        EXPECT_TRUE(TickUntil([&] { return engine().GetActiveCell(0) == nullptr; }));
    };
    {
        SCOPED_TRACE("learned");
        plays();
    }
    auto state = [&] {
        for (const MidiHub::DeviceState& d : hub.GetDevices()) {
            if (d.name == device && d.input) {
                return d;
            }
        }
        return MidiHub::DeviceState();
    };
    EXPECT_TRUE(state().connected);

    grid.reset(); // unplugged
    ASSERT_TRUE(TickUntil([&] { return hub.FindInput(device) == nullptr; }));
    EXPECT_FALSE(state().connected);
    EXPECT_EQ(hub.StatusText().find("Pad Grid"), std::string::npos) << hub.StatusText();
    grid = std::make_unique<FakeController>(name);
    ASSERT_EQ(grid->Name() + ":out", device);
    ASSERT_TRUE(TickUntil([&] { return hub.FindInput(device) != nullptr; }));
    EXPECT_TRUE(state().connected);
    EXPECT_NE(hub.StatusText().find("Pad Grid"), std::string::npos) << hub.StatusText();
    {
        SCOPED_TRACE("plugged back");
        plays();
    }
}

// The shipped controller pulled out and plugged back: the program opens it
// again by itself and its pads play again.
TEST_F(Played, TheShippedControllerPluggedBackPlaysAgain) {
    const std::string name = fake_->Name();
    fake_->Unplug();
    ASSERT_TRUE(TickUntil([&] { return !room().GetInputDevice()->IsConnected(); }));
    fake_ = std::make_unique<FakeController>(name);
    ASSERT_EQ(fake_->Name(), name);
    ASSERT_TRUE(TickUntil([&] { return room().GetInputDevice()->IsConnected(); }));
    fake_->Send({0x90, 38, 100});
    ASSERT_TRUE(TickUntil([&] { return engine().GetActiveCell(0) == &cell(0, 2); }));
    fake_->Send({0x80, 38, 0});
    ASSERT_TRUE(TickUntil([&] { return engine().GetActiveCell(0) == nullptr; }));
}

// OSC on the loopback address: a message moves the crossfader and a cell;
// wrong types, ranges, addresses and packets are dropped and counted.
TEST_F(Played, OscMessagesMoveTheCrossfaderAndCellsAndBadOnesAreDropped) {
    OscControl& osc = *OscControl::Instance();
    ASSERT_TRUE(osc.Open(0, false));
    lo_address to = lo_address_new("127.0.0.1", std::to_string(osc.GetPort()).c_str());
    ASSERT_NE(to, nullptr);
    app().TriggerCell(0, cell(0, 2));
    app().TriggerCell(1, cell(1, 2));

    lo_send(to, "/lumivo/crossfader", "f", 0.9f);
    ASSERT_TRUE(TickUntil([&] { return Mix() == 0.9f; }));
    EXPECT_FLOAT_EQ(Now().mix, 0.9f);

    lo_send(to, "/lumivo/crossfader", "s", "left");
    lo_send(to, "/lumivo/crossfader", "f", 1.5f);
    lo_send(to, "/lumivo/crossfader", "i", -1);
    lo_send(to, "/lumivo/crossfader", "");
    lo_send(to, "/lumivo/nowhere", "f", 0.1f);
    const int raw = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(osc.GetPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char garbage[] = "/lumivo/crossfader\0\0,f\0";
    sendto(raw, garbage, sizeof garbage - 1, 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    close(raw);
    lo_send(to, "/lumivo/crossfader", "T");
    ASSERT_TRUE(TickUntil([&] { return Mix() == 1.0f; }));
    EXPECT_EQ(osc.GetRejectedCount(), 6);

    lo_send(to, "/lumivo/deck/b/cell/3", "i", 1);
    ASSERT_TRUE(TickUntil([&] { return engine().GetActiveCell(1) == &cell(1, 2); }));
    lo_address_free(to);
}

TEST_F(Played, TheFaderModeSwitchChoosesTheTransition) {
    TransitionLibrary* library = TransitionLibrary::Instance();
    const struct {
        uint8_t value;
        const char* transition; // null: the one before stays
    } positions[] = {
        {1, library->GetFirst()->GetName().c_str()},
        {2, Preferences::Instance()->GetTransition2().c_str()},
        {0, Preferences::Instance()->GetTransition3().c_str()},
        {3, nullptr},
        {1, library->GetFirst()->GetName().c_str()},
    };
    std::string expected;
    for (const auto& p : positions) {
        SCOPED_TRACE(int(p.value));
        if (p.transition) {
            expected = p.transition;
        }
        fake_->Send({0xB0, 14, p.value});
        ASSERT_TRUE(TickUntil(
            [&] { return room().FindMapping("FADER_MODE")->GetValue() == p.value / 127.0f; }));
        ASSERT_NE(engine().GetTransition(), nullptr);
        EXPECT_EQ(engine().GetTransition()->GetName(), expected);
    }
}

TEST_F(Played, AutomationChangesCellsOnTheBeatDeckAfterDeck) {
    app().TriggerCell(0, cell(0, 2));
    app().TriggerCell(1, cell(1, 2)); // deck B's bank has no other filled cell
    fake_->Send({0x90, 66, 127});     // automation A
    fake_->Send({0x90, 67, 127});     // automation B
    ASSERT_TRUE(TickUntil([&] { return room().FindMapping("AUTOMATION_B")->GetValue() > 0.5f; }));
    const int beats = Preferences::Instance()->GetBeatCount();
    tempo_.beat = true;
    // Every beat-count beats one deck, A first: A to its other filled cell,
    // B stays on its only one.
    const struct {
        Lumivo::Cell* a;
        Lumivo::Cell* b;
    } after[] = {
        {&cell(0, 4), &cell(1, 2)}, {&cell(0, 4), &cell(1, 2)}, {&cell(0, 2), &cell(1, 2)}};
    for (const auto& step : after) {
        for (int i = 0; i < beats; ++i) {
            Tick();
        }
        EXPECT_EQ(engine().GetActiveCell(0), step.a);
        EXPECT_EQ(engine().GetActiveCell(1), step.b);
    }
    tempo_.beat = false;
    EXPECT_EQ(Now().source[0], cell(0, 2).GetVisual());
}

} // namespace

namespace {

// Closing an output lets what was queued leave first (the LEDs turned off
// at close), and nothing it owned is used once it is closed; open and close
// many times with messages in flight.
TEST(JackOutput, ClosedRightAfterSendingItDeliversEverythingInOrder) {
    if (!getenv("JACK_DEFAULT_SERVER")) {
        GTEST_SKIP() << "needs the private JACK server of scripts/run-tests.sh";
    }
    FakeController fake("Lumivo Output Test " + std::to_string(getpid()));
    ASSERT_TRUE(fake.Ok());
    LinuxMidiOutDevice out((fake.Name() + ":in").c_str(), LinuxMidiApi::kJack);
    std::vector<Bytes> sent;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(out.Init()) << round;
        for (uint8_t i = 0; i < 5; ++i) {
            const Bytes m = {0xB0, static_cast<uint8_t>(round), i};
            out.SendShort(m[0], m[1], m[2]);
            sent.push_back(m);
        }
        out.Close();
    }
    EXPECT_TRUE(fake.WaitFor([&](const std::vector<Bytes>& r) { return r.size() >= sent.size(); }));
    EXPECT_EQ(fake.Received(), sent);
}

// The JACK server killed under open MIDI ports and started again under the
// same name, as a crash and a restart of the sound system do: the dead ports
// close without harm and new ones work on the new server.
TEST(JackOutput, PortsOfAServerThatDiedCloseAndOpenAgainOnItsSuccessor) {
    if (!getenv("JACK_DEFAULT_SERVER")) {
        GTEST_SKIP() << "needs the private JACK server of scripts/run-tests.sh";
    }
    OwnJackServer server("lumivo-midi-restart-" + std::to_string(getpid()));
    ASSERT_TRUE(server.Start());
    auto fake = std::make_unique<FakeController>("Lumivo Restart Test");
    ASSERT_TRUE(fake->Ok());
    LinuxMidiOutDevice out((fake->Name() + ":in").c_str(), LinuxMidiApi::kJack);
    LinuxMidiDevice in((fake->Name() + ":out").c_str(), LinuxMidiApi::kJack);
    ASSERT_TRUE(out.Init());
    ASSERT_TRUE(in.Init());

    server.Stop(SIGKILL);
    fake.reset();
    ASSERT_TRUE(server.Start());
    // Give libjack's threads time to see the old server gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    out.Close();
    in.Close();

    fake = std::make_unique<FakeController>("Lumivo Restart Test");
    ASSERT_TRUE(fake->Ok());
    LinuxMidiOutDevice again((fake->Name() + ":in").c_str(), LinuxMidiApi::kJack);
    ASSERT_TRUE(again.Init());
    again.SendShort(0xB0, 7, 99);
    EXPECT_TRUE(fake->WaitFor([](const std::vector<Bytes>& r) {
        return std::find(r.begin(), r.end(), Bytes{0xB0, 7, 99}) != r.end();
    }));
    again.Close();
}

// The server dies while a controller is being connected, and another part
// of the program (the sound input, say) opens a client of its own meanwhile:
// libjack then deletes every client of the dead server, and any call made on
// one afterwards crashes or asserts. The devices keep opening, connecting
// and closing through several such deaths; the program must come through,
// and a device opened on the last server must work.
TEST(JackOutput, DevicesConnectingWhileTheServerDiesAndAnotherClientOpensComeThrough) {
    if (!getenv("JACK_DEFAULT_SERVER")) {
        GTEST_SKIP() << "needs the private JACK server of scripts/run-tests.sh";
    }
    OwnJackServer server("lumivo-midi-race-" + std::to_string(getpid()));
    ASSERT_TRUE(server.Start());
    auto fake = std::make_unique<FakeController>("Lumivo Race Test");
    ASSERT_TRUE(fake->Ok());
    const std::string name = fake->Name();
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::thread devices([&] {
        while (!stop.load()) {
            LinuxMidiOutDevice out((name + ":in").c_str(), LinuxMidiApi::kJack);
            LinuxMidiDevice in((name + ":out").c_str(), LinuxMidiApi::kJack);
            if (out.Init() && in.Init() && out.IsConnected() && in.IsConnected()) {
                connected.fetch_add(1);
            }
            out.SendShort(0xB0, 1, 2);
            in.Close();
            out.Close();
            // Room for the tests that run beside this one.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread sound([&] {
        while (!stop.load()) {
            JackClient other;
            other.Open("lumivo-race");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The threads stop before any assertion can end the test.
    bool restarted = true;
    for (int death = 0; death < 10 && restarted; ++death) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 50 * death));
        server.Stop(SIGKILL);
        fake.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        restarted = server.Start();
        if (restarted) {
            fake = std::make_unique<FakeController>("Lumivo Race Test");
            restarted = fake->Ok();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    devices.join();
    sound.join();
    ASSERT_TRUE(restarted);
    EXPECT_GT(connected.load(), 0);

    LinuxMidiOutDevice again((name + ":in").c_str(), LinuxMidiApi::kJack);
    ASSERT_TRUE(again.Init());
    again.SendShort(0xB0, 7, 99);
    EXPECT_TRUE(fake->WaitFor([](const std::vector<Bytes>& r) {
        return std::find(r.begin(), r.end(), Bytes{0xB0, 7, 99}) != r.end();
    }));
    again.Close();
}

TEST_F(Played, TheInterfaceTesterCountsTheControllersAnswers) {
    // The control room holds the controller open; the tester opens it anew.
    engine().Stop();
    ControlRoom::Reset();
    MidiDevice* in = nullptr;
    MidiOutDevice* out = nullptr;
    ASSERT_TRUE(finder_->FindInterfaces(&in, &out));
    LogRecorder log;
    // Each reply must be back before the next enquiry (or the end): the
    // interval leaves a loaded machine room for the round trip.
    EXPECT_EQ(InterfaceTester::Test(*in, *out, 3, 300), 3);
    EXPECT_TRUE(log.Contains("Got 3 replies"));
}

} // namespace
