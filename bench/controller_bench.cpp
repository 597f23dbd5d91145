// From a pad press to its picture: a fake controller on a JACK server plays
// pads of deck A; the program's MIDI input, the control room's 30 ms tick
// (woken at once by a MIDI message, as in the window), the application and
// the engine (off-screen, at its normal pace) turn each press into the
// cell's picture in the main output. Each latency runs from
// the JACK cycle that sent the note to the first output frame that shows the
// cell's colour. Uses the server in JACK_DEFAULT_SERVER, or starts a private
// one (dummy back end, 44100 Hz, period 256).
//
// Then the same with a second device of another name whose pads were learned
// (MIDI learn), beside the shipped controller.
//
// Last lines: pad_to_picture p50_ms=N p95_ms=N, then learned_pad_to_picture
// p50_ms=N p95_ms=N. The goal: p95 at most 30 ms for both.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include "app/LMApplication.h"
#include "controller/ControlRoom.h"
#include "controller/MidiHub.h"
#include "controller/midi/linux/LinuxMidi.h"
#include "display/Displayer.h"
#include "effects/EffectLibrary.h"
#include "engine/EngineAdapter.h"
#include "engine/FrameGrabber.h"
#include "engine/LMGraph.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/Renderer.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "model/Project.h"
#include "sources/VisualSizers.h"
#include "sources/VisualSource.h"
#include "tests/controller/FakeController.h"
#include "transitions/TransitionLibrary.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPresses = 300;
constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

class QuietTrace : public Trace {
public:
    void AddDebugBuffer(char*) override {}
    void AddUserLogBuffer(char*) override {}
};

// Watches the output: the time of the first frame whose centre shows the
// colour it waits for, and the frame period.
class Picture : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) override {
        const Clock::time_point now = Clock::now();
        if (!grabber_) {
            grabber_ = std::make_unique<FrameGrabber>(renderer);
        }
        frames_.fetch_add(1);
        const uint32_t want = want_.load();
        if (want == 0) {
            return;
        }
        std::vector<uint32_t> pixels;
        if (!grabber_->Grab(graph.GetOutput(), 8, 8, pixels) || pixels.size() < 64) {
            return;
        }
        const uint32_t p = pixels[4 * 8 + 4];
        auto near = [](uint32_t a, uint32_t b) {
            for (int s = 0; s < 24; s += 8) {
                if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 40) {
                    return false;
                }
            }
            return true;
        };
        if (near(p, want)) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_ = now;
            want_ = 0;
        }
    }
    void OnEngineClosing(GPU::Renderer&) override { grabber_.reset(); }

    void Expect(uint32_t colour) { want_ = colour; }
    bool Seen(Clock::time_point& when) {
        if (want_.load() != 0) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        when = seen_;
        return true;
    }
    long Frames() const { return frames_.load(); }

private:
    std::unique_ptr<FrameGrabber> grabber_;
    std::atomic<uint32_t> want_{0};
    std::atomic<long> frames_{0};
    std::mutex mutex_;
    Clock::time_point seen_;
};

// What the window's cell widgets do with deck A's pads: a press triggers.
class Pads : public Observer {
public:
    explicit Pads(ControlRoom& room) {
        for (int i = 0; i < 2; ++i) {
            std::string name = "ID_DECKA_CELL" + std::to_string(i + 1);
            pads_[i] = room.FindMapping(name.c_str());
            if (pads_[i]) {
                pads_[i]->AddObserver(*this);
            }
        }
    }
    ~Pads() override {
        for (Channel* c : pads_) {
            if (c) {
                c->RemoveObserver(*this);
            }
        }
    }
    bool Ok() const { return pads_[0] && pads_[1]; }
    void ObserverUpdate(Observable& subject, ObservableData*) override {
        for (int i = 0; i < 2; ++i) {
            if (&subject == pads_[i] && pads_[i]->GetValue() > 0.5f) {
                LMApplication::Instance()->TriggerCell(
                    0, Project::Instance()->GetDeck(0).GetBank()->GetCell(i));
                ControlRoom::Instance()->ForceFeedback();
            }
        }
    }

private:
    Channel* pads_[2] = {nullptr, nullptr};
};

pid_t StartJack(const std::string& name) {
    std::vector<std::string> args = {"jackd", "-n", name,    "-S", "-d",
                                     "dummy", "-r", "44100", "-p", "256"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

bool WritePicture(const std::string& file, uint32_t colour) {
    wxImage image(32, 32);
    unsigned char* rgb = image.GetData();
    for (int i = 0; i < 32 * 32; ++i) {
        rgb[i * 3] = (colour >> 16) & 0xFF;
        rgb[i * 3 + 1] = (colour >> 8) & 0xFF;
        rgb[i * 3 + 2] = colour & 0xFF;
    }
    return image.SaveFile(file, wxBITMAP_TYPE_PNG);
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

int run() {
    pid_t jack = 0;
    if (!getenv("JACK_DEFAULT_SERVER")) {
        const std::string name = "lumivo-bench-" + std::to_string(getpid());
        jack = StartJack(name);
        if (!jack) {
            fprintf(stderr, "controller_bench: cannot start jackd\n");
            return 1;
        }
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    }
    setenv("JACK_NO_START_SERVER", "1", 1);
    struct JackStopper {
        pid_t pid;
        ~JackStopper() {
            if (pid) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } stopper{jack};

    LinuxSystem::Boot();
    static QuietTrace quiet;
    Trace::Install(&quiet);
    TimeService::Instance();
    VelResourcesService::Boot();
    GPU::Service::Boot();
    LinuxDisplayProperties display(kWidth, kHeight);
    if (!GPULevelService::Instance()->Initialize(display)) {
        fprintf(stderr, "controller_bench: no off-screen OpenGL\n");
        return 1;
    }
    GPUResourceService::Instance()->Initialize();
    PreferenceParams prefs = Preferences::Instance()->GetParams();
    prefs.fullScreenWidth = kWidth;
    prefs.fullScreenHeight = kHeight;
    Preferences::Instance()->SetParams(prefs);
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(kWidth, kHeight));
    VisualSourceService::Boot();
    for (VisualSourceType t : {kVisualStill, kVisualMovie, kVisualFlash}) {
        VisualSourceService::Instance()->SetSizer(t, LMVisualSizer::Instance()->GetSizer(t));
    }
    RegisterBuiltInEffects(*EffectLibrary::Instance());
    TransitionLibrary::Instance()->AddBuiltInTransitions();
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());

    // The fake controller must be on the server before the devices are listed.
    std::unique_ptr<FakeController> fake;
    for (int i = 0; i < 100 && !(fake && fake->Ok()); ++i) {
        fake =
            std::make_unique<FakeController>("Lumivo Controller bench " + std::to_string(getpid()));
        if (!fake->Ok()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!fake->Ok()) {
        fprintf(stderr, "controller_bench: no JACK server\n");
        return 1;
    }
    LinuxMidiService midi(LinuxMidiApi::kJack);
    LinuxMidiInterfaceFinder finder(midi, fake->Name().c_str());
    MidiService::Install(&midi);
    MidiInterfaceFinder::Install(&finder);

    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    LMApplication app;
    ApplicationBase::Install(&app);
    wxString dir = wxFileName::CreateTempFileName("lumivo-bench");
    wxRemoveFile(dir);
    wxFileName::Mkdir(dir);
    const std::string red = std::string(dir.utf8_str()) + "/red.png";
    const std::string blue = std::string(dir.utf8_str()) + "/blue.png";
    Bank* bank = Project::Instance()->GetDeck(0).GetBank();
    if (!WritePicture(red, kRed) || !WritePicture(blue, kBlue) ||
        !app.SetCellVisual(bank->GetCell(0), red.c_str()) ||
        !app.SetCellVisual(bank->GetCell(1), blue.c_str())) {
        fprintf(stderr, "controller_bench: cannot make the pictures\n");
        return 1;
    }

    // The learned mappings go to a file of the run's own, and the user's
    // own mapping file is not read.
    Path::SetAlias("userdata", dir.utf8_str());
    Path::SetAlias("prefs", dir.utf8_str());
    ControlRoom* room = ControlRoom::Instance();
    if (!room->Init() || !room->GetFeedback()) {
        fprintf(stderr, "controller_bench: the controller was not found\n");
        return 1;
    }
    if (!fake->WaitConnected()) {
        fprintf(stderr, "controller_bench: the controller's ports were not connected\n");
        return 1;
    }
    Pads pads(*room);
    if (!pads.Ok()) {
        fprintf(stderr, "controller_bench: no pad mappings\n");
        return 1;
    }
    Picture picture;
    EngineAdapter* engine = EngineAdapter::Instance();
    engine->Reset();
    engine->SetFrameListener(&picture);
    if (!engine->Start(display)) {
        fprintf(stderr, "controller_bench: the engine did not start\n");
        return 1;
    }

    // The window's timer: a tick every 30 ms. Between ticks the fake presses
    // at a random moment, so presses fall anywhere in a tick. As in the
    // window, a MIDI message wakes the loop, which applies it at once.
    static sem_t wake;
    sem_init(&wake, 0, 0);
    MidiDevice::SetWakeHandler([] { sem_post(&wake); });
    Clock::time_point nextTick = Clock::now();
    auto tick = [&] {
        const auto since =
            std::chrono::duration_cast<std::chrono::nanoseconds>(nextTick.time_since_epoch());
        const timespec until{static_cast<time_t>(since.count() / 1000000000),
                             static_cast<long>(since.count() % 1000000000)};
        while (sem_clockwait(&wake, CLOCK_MONOTONIC, &until) == 0) {
            ControllerService::Instance()->Trigger(TimeService::Instance()->GetTime());
        }
        nextTick += std::chrono::milliseconds(30);
        double now = TimeService::Instance()->GetTime();
        room->Trigger(now);
        ControllerService::Instance()->Trigger(now);
    };
    // Latch deck A, so releases keep the picture.
    fake->Send({0x90, 60, 127});
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    fake->Send({0x80, 60, 0});

    std::mt19937 random(12345);
    const long framesBefore = picture.Frames();
    const Clock::time_point started = Clock::now();
    // Presses pads 1 and 2 of deck A in turn on a device (its notes given)
    // and keeps the latencies.
    auto measure = [&](FakeController& device, uint8_t firstNote, uint8_t midiChannel) {
        std::vector<double> latencies;
        for (int press = 0; press < kPresses; ++press) {
            const int pad = press % 2;
            picture.Expect(pad == 0 ? kRed : kBlue);
            std::this_thread::sleep_until(nextTick - std::chrono::milliseconds(30) +
                                          std::chrono::microseconds(random() % 30000));
            const Clock::time_point asked = Clock::now();
            device.Send({static_cast<uint8_t>(0x90 | midiChannel),
                         static_cast<uint8_t>(firstNote + pad), 100});
            Clock::time_point shown;
            bool seen = false;
            for (int t = 0; t < 100 && !seen; ++t) {
                tick();
                seen = picture.Seen(shown);
            }
            for (int t = 0; t < 30 && !seen; ++t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                seen = picture.Seen(shown);
            }
            if (!seen) {
                // Released all the same: a pad left down would never change
                // again, and every later press of it would be lost too.
                fprintf(stderr, "controller_bench: press %d never showed\n", press);
                device.Send({static_cast<uint8_t>(0x80 | midiChannel),
                             static_cast<uint8_t>(firstNote + pad), 0});
                tick();
                tick();
                continue;
            }
            Clock::time_point sent = device.LastSent();
            if (sent < asked) {
                sent = asked; // the cycle that sent it came before the clock read: none later
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(shown - sent).count());
            device.Send({static_cast<uint8_t>(0x80 | midiChannel),
                         static_cast<uint8_t>(firstNote + pad), 0});
            tick();
            tick();
        }
        return latencies;
    };
    const std::vector<double> latencies = measure(*fake, 36, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double frameMs = 1000.0 * seconds / std::max(1L, picture.Frames() - framesBefore);

    // A pad grid of another make, its two pads learned on MIDI channel 3.
    auto grid = std::make_unique<FakeController>("Pad Grid bench " + std::to_string(getpid()));
    std::vector<double> learned;
    if (grid->Ok()) {
        const std::string device = grid->Name() + ":out";
        MidiHub* hub = MidiHub::Instance();
        hub->Learn({"ID_DECKA_CELL1", device, "note@3:40"});
        hub->Learn({"ID_DECKA_CELL2", device, "note@3:41"});
        for (int i = 0; i < 200 && !hub->FindInput(device); ++i) {
            tick();
        }
        if (hub->FindInput(device)) {
            learned = measure(*grid, 40, 2);
        } else {
            fprintf(stderr, "controller_bench: the learned device was not opened\n");
        }
    }
    engine->Stop();
    engine->SetFrameListener(nullptr);
    MidiDevice::SetWakeHandler(nullptr);
    ControlRoom::Reset();
    MidiHub::Reset();
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    if (latencies.empty() || learned.empty()) {
        return 1;
    }
    const double p50 = Percentile(latencies, 0.5), p95 = Percentile(latencies, 0.95);
    printf("presses %zu of %d, output frame %.1f ms, goal p95 <= 30 ms\n", latencies.size(),
           kPresses, frameMs);
    printf("min %.1f ms, max %.1f ms\n", *std::min_element(latencies.begin(), latencies.end()),
           *std::max_element(latencies.begin(), latencies.end()));
    printf("pad_to_picture p50_ms=%.1f p95_ms=%.1f\n", p50, p95);
    printf("learned: presses %zu of %d, min %.1f ms, max %.1f ms\n", learned.size(), kPresses,
           *std::min_element(learned.begin(), learned.end()),
           *std::max_element(learned.begin(), learned.end()));
    printf("learned_pad_to_picture p50_ms=%.1f p95_ms=%.1f\n", Percentile(learned, 0.5),
           Percentile(learned, 0.95));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        fprintf(stderr, "controller_bench: could not initialise the toolkit\n");
        return 1;
    }
    return run();
}
