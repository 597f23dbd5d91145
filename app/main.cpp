// Lumivo's entry point. For now it boots the platform layer, opens the
// resources and reports where everything is; the window comes later.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "display/linux/LinuxBlitterService.h"
#include "display/linux/LinuxMonitorService.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"

namespace {
class LumivoApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Platform services of the subsystems above the foundation, installed in
// their slots by the boot; never deleted.
void InstallPlatformServices() {
    MonitorService::Install(new LinuxMonitorService);
    BlitterService::Install(new LinuxBlitterService);
}
} // namespace

wxIMPLEMENT_APP_NO_MAIN(LumivoApp);

int main(int argc, char** argv) {
    // The engine thread will own its own X connection.
    LinuxSystem::InitX11Threads();
    // The toolkit's GL canvas and our contexts speak GLX.
    setenv("GDK_BACKEND", "x11", 1);
    // With an X server the whole toolkit starts; without one only its base,
    // which is enough to boot and report.
    const bool gui = getenv("DISPLAY") != nullptr;
    std::unique_ptr<wxInitializer> base;
    if (gui) {
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            fprintf(stderr, "lumivo: could not start the toolkit on %s\n", getenv("DISPLAY"));
            return 1;
        }
    } else {
        // A console application object keeps the toolkit away from GTK.
        wxApp::SetInstance(new wxAppConsole);
        base = std::make_unique<wxInitializer>(argc, argv);
        if (!base->IsOk()) {
            fprintf(stderr, "lumivo: could not initialise the toolkit\n");
            return 1;
        }
    }
    LinuxSystem::Boot(InstallPlatformServices);
    TimeService::Instance();

    Trace::UserLog("Applicatoin::Init()");
    Trace::UserLog("Reading arguments");
    for (int i = 0; i < argc; ++i) {
        Trace::Dump("ARGUMENT : %s", argv[i]);
    }
    Trace::UserLog("Installing aliases");
    Path::SetAlias("fx", "res:FXFiles");
    Path::SetAlias("gen", "res:GENFiles");
    Path::SetAlias("bitmap", "res:bitmaps");

    Trace::UserLog("Init Resources");
    VelResourcesService::Boot();
    VelResourcesService::instance_->AddZipResourceFile(Path("res:resources.dat"));

    // Displays need an X server; without one the program still boots.
    if (gui) {
        Trace::UserLog("Initializing monitor service");
        if (!MonitorService::Get()->Initialize()) {
            Trace::UserLog("Failed to initialize monitor services");
        }
        for (int i = 0; i < MonitorService::Get()->GetCount(); ++i) {
            Monitor* m = MonitorService::Get()->GetAt(i);
            Trace::UserLog("Display %s", m->GetName());
        }
    }

    Trace::UserLog("Resources: %s", Path("res:").GetPath());
    Trace::UserLog("Program folder: %s", Path("bin:").GetPath());
    Trace::UserLog("User files: %s", Path("prefs:").GetPath());
    int64_t freeBytes = System::instance_->GetFreePhysicalMemory();
    Trace::UserLog("Free memory: %lld MB", static_cast<long long>(freeBytes / (1024 * 1024)));
    Trace::UserLog("Platform layer booted in %.3f s", TimeService::Instance()->GetTime());
    if (gui) {
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    return 0;
}
