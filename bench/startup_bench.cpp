// The program's start-up and its window's tick, measured in this process as
// the program runs them: from process start to the first output frame of
// the demo project, then the cost of one 30 ms tick of the window with both
// decks playing. Needs an X server (run it under `xvfb-run -a` without one).
// Last lines: `startup ms=N` and `tick ms=N`.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include <wx/app.h>

#include "app/LMApplication.h"
#include "app/Startup.h"
#include "display/BlitterService.h"
#include "display/Monitor.h"
#include "display/linux/LinuxBlitterService.h"
#include "display/linux/LinuxMonitorService.h"
#include "engine/EngineAdapter.h"
#include "foundation/linux/LinuxSystem.h"
#include "model/Project.h"
#include "ui/MainWindow.h"

namespace {
// Milliseconds since the kernel started this process.
double SinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string word;
    for (int i = 0; i < 22 && stat >> word; ++i) {
    }
    const double start = std::stod(word) / sysconf(_SC_CLK_TCK);
    std::ifstream uptime("/proc/uptime");
    double now = 0;
    uptime >> now;
    return (now - start) * 1000.0;
}

std::atomic<bool> firstFrame{false};
std::atomic<bool> armed{false};
double firstFrameMs = 0;

class FirstFrame : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph&, GPU::Renderer&) override {
        if (armed && !firstFrame) {
            firstFrameMs = SinceProcessStart();
            firstFrame = true;
        }
    }
};

bool PumpUntil(bool (*done)(), double seconds) {
    for (int i = 0; i < seconds * 1000; ++i) {
        if (done()) {
            return true;
        }
        wxYield();
        wxMilliSleep(1);
    }
    return done();
}

MyFrame* frame = nullptr;
} // namespace

int main(int argc, char** argv) {
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        fprintf(stderr, "startup_bench needs an X server: run it under xvfb-run -a\n");
        return 1;
    }
    LinuxSystem::InitX11Threads();
    setenv("GDK_BACKEND", "x11", 1);
    setenv("LUMIVO_MESSAGES", "stderr", 0);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "startup_bench: cannot start the toolkit\n");
        return 1;
    }
    LinuxSystem::Boot([] {
        MonitorService::Install(new LinuxMonitorService);
        BlitterService::Install(new LinuxBlitterService);
    });
    FirstFrame listener;
    EngineAdapter::Instance()->SetFrameListener(&listener);
    LMApplication* app = BootApp::InstallApplication();
    app->InitSpecific();
    char program[] = "lumivo";
    char* args[] = {program, nullptr};
    if (!app->Init(1, args)) {
        return 1;
    }
    frame = app->GetFrame();
    app->ReportFileOpen("");
    // The demo is loaded once the window runs no load and has none waiting.
    bool loaded = PumpUntil(
        [] {
            return !frame->IsLoadPending() && !frame->IsLongCommandRunning() &&
                   !frame->GetCurrentFile().empty() && EngineAdapter::Instance()->IsRunning();
        },
        60);
    armed = true;
    if (!loaded || !PumpUntil([] { return firstFrame.load(); }, 30)) {
        fprintf(stderr, "startup_bench: the demo project never drew\n");
        return 1;
    }
    const double startup = firstFrameMs;

    Project* project = Project::Instance();
    app->TriggerCell(0, project->GetDeck(0).GetBank()->GetCell(1));
    app->TriggerCell(1, project->GetDeck(1).GetBank()->GetCell(0));
    PumpUntil([] { return false; }, 1.0);
    const int ticks = 300;
    double total = 0;
    for (int i = 0; i < ticks; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        frame->Tick();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
        // Let the toolkit paint what the tick changed, as between real ticks.
        wxYield();
        wxMilliSleep(10);
    }
    frame->Close(true);
    PumpUntil([] { return false; }, 0.3);
    EngineAdapter::Instance()->SetFrameListener(nullptr);
    printf("startup ms=%.0f\n", startup);
    printf("tick ms=%.3f\n", total / ticks);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
