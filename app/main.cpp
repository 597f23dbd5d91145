// Lumivo's entry point. For now it boots the platform layer, opens the
// resources and reports where everything is; the window comes later.
#include <cstdio>
#include <string>

#include <wx/init.h>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"

int main(int argc, char** argv) {
    // The engine thread will own its own X connection.
    LinuxSystem::InitX11Threads();
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        fprintf(stderr, "lumivo: could not initialise the toolkit\n");
        return 1;
    }
    LinuxSystem::Boot();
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

    Trace::UserLog("Resources: %s", Path("res:").GetPath());
    Trace::UserLog("Program folder: %s", Path("bin:").GetPath());
    Trace::UserLog("User files: %s", Path("prefs:").GetPath());
    int64_t freeBytes = System::instance_->GetFreePhysicalMemory();
    Trace::UserLog("Free memory: %lld MB", static_cast<long long>(freeBytes / (1024 * 1024)));
    Trace::UserLog("Platform layer booted in %.3f s", TimeService::Instance()->GetTime());
    return 0;
}
