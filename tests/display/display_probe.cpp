// Reports the displays of $DISPLAY as the monitor service sees them, and what
// full-screen output does on one of them. Run by the display tests against
// X servers that the test process itself cannot switch to.
//
//   display_probe                          list monitors
//   display_probe fullscreen I W H EXCL    full screen on monitor I
#include <cstdio>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>

#include "display/linux/LinuxMonitorService.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"

namespace {
class ProbeApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void listMonitors(LinuxMonitorService& service) {
    printf("monitors %d\n", service.GetCount());
    IteratorPtr<Monitor> it(service.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        const MonitorInfo& i = it->CurrentItem()->GetInfo();
        std::string res;
        for (const MonitorResolution& r : it->CurrentItem()->GetResolutions()) {
            res += (res.empty() ? "" : ",") + r.GetString();
        }
        printf("monitor %d geometry=%d,%d,%dx%d main=%d name=%s\n", i.index, i.x, i.y, i.width,
               i.height, i.main ? 1 : 0, i.name.c_str());
        printf("resolutions %d %s\n", i.index, res.c_str());
    }
}

void settle() {
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

// The size the toolkit reports for the display, once it shows the expected
// size or two seconds have passed (RandR changes reach it asynchronously).
void printCurrentSize(int index, int width, int height) {
    wxRect r;
    for (int i = 0; i < 200; ++i) {
        r = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
        if (r.width == width && r.height == height) {
            break;
        }
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    printf("display %d now %dx%d\n", index, r.width, r.height);
}
} // namespace

wxIMPLEMENT_APP_NO_MAIN(ProbeApp);

int main(int argc, char** argv) {
    LinuxSystem::InitX11Threads();
    setenv("GDK_BACKEND", "x11", 1);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "display_probe: cannot start the toolkit\n");
        return 2;
    }
    LinuxSystem::Boot();
    auto* service = new LinuxMonitorService();
    if (!service->Initialize()) {
        fprintf(stderr, "display_probe: no displays\n");
        return 3;
    }
    listMonitors(*service);
    if (argc == 6 && std::string(argv[1]) == "fullscreen") {
        Monitor* monitor = service->GetAt(atoi(argv[2]));
        if (!monitor) {
            return 4;
        }
        FullscreenProperties p{0, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]) != 0};
        const int oldWidth = monitor->GetInfo().width, oldHeight = monitor->GetInfo().height;
        monitor->StartFullscreenDisplay(&p);
        settle();
        auto* lm = static_cast<LinuxMonitor*>(monitor);
        wxRect r = lm->GetFullscreenWindow()->GetScreenRect();
        printf("window %d,%d,%dx%d shown=%d\n", r.x, r.y, r.width, r.height,
               lm->GetFullscreenWindow()->IsShown() ? 1 : 0);
        // What GL is told to draw and what X really shows, in device pixels.
        if (auto* gl = static_cast<LinuxDisplayProperties*>(monitor->GetDisplayProperties())) {
            XWindowAttributes a{};
            Display* dpy = static_cast<Display*>(wxGetDisplay());
            if (gl->xwindow && XGetWindowAttributes(dpy, gl->xwindow, &a)) {
                printf("drawable %dx%d xwindow %dx%d\n", gl->width, gl->height, a.width, a.height);
            }
        }
        printCurrentSize(monitor->GetInfo().index, monitor->GetInfo().width,
                         monitor->GetInfo().height);
        monitor->StopFullscreenDisplay();
        printCurrentSize(monitor->GetInfo().index, oldWidth, oldHeight);
    }
    fflush(stdout);
    delete service;
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
