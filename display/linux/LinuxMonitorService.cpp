/*
 * Builds the Linux monitor list and drives full-screen output. Initialize walks wxDisplay and
 * scales each geometry to device pixels. Through a private X connection it finds the XRandR output
 * whose CRTC shows that rectangle and reads its modes; a throwaway GLX context supplies the name.
 * Each LinuxMonitor keeps one LinuxDisplayProperties, which StartFullscreenDisplay points at a
 * borderless frame after optionally switching the CRTC's mode. Every XRandR lookup matches on
 * info_'s exact geometry, so switchResolution and restoreResolution keep info_ in step with the
 * mode they set.
 */
#include "display/linux/LinuxMonitorService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/cursor.h>
#include <wx/display.h>
#include <wx/frame.h>

#include "foundation/Platform.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"

namespace {

// A private X connection: enumeration and mode switches never touch the
// toolkit's or the engine's connections.
struct XConnection {
    // A null display means no X server could be reached; every user checks it before use.
    Display* display = XOpenDisplay(nullptr);
    ~XConnection() {
        if (display) {
            XCloseDisplay(display);
        }
    }
};

// The output whose CRTC shows the given rectangle, with its resources.
struct OutputMatch {
    XRRScreenResources* resources = nullptr;
    XRROutputInfo* output = nullptr;
    XRRCrtcInfo* crtc = nullptr;
    RRCrtc crtcId = 0;
    // Frees in the reverse order of fetching, and only what was obtained.
    ~OutputMatch() {
        if (crtc) {
            XRRFreeCrtcInfo(crtc);
        }
        if (output) {
            XRRFreeOutputInfo(output);
        }
        if (resources) {
            XRRFreeScreenResources(resources);
        }
    }
};

// Fills m and returns true for the first connected output whose CRTC matches x, y, width and
// height exactly; on failure only m.resources stays set, freed with m. A 1920x1080 monitor at 0,0
// matches a 1920x1080 CRTC at 0,0 but not a 1920x1200 one.
bool findOutput(Display* dpy, int x, int y, int w, int h, OutputMatch& m) {
    int eventBase, errorBase;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) {
        return false;
    }
    m.resources = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    if (!m.resources) {
        return false;
    }
    for (int i = 0; i < m.resources->noutput; ++i) {
        // Output and CRTC infos that do not match are freed in the loop; only the match is kept.
        XRROutputInfo* out = XRRGetOutputInfo(dpy, m.resources, m.resources->outputs[i]);
        if (!out) {
            continue;
        }
        if (out->connection == RR_Connected && out->crtc) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, m.resources, out->crtc);
            if (crtc && crtc->x == x && crtc->y == y && static_cast<int>(crtc->width) == w &&
                static_cast<int>(crtc->height) == h) {
                m.output = out;
                m.crtc = crtc;
                m.crtcId = out->crtc;
                return true;
            }
            if (crtc) {
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(out);
    }
    return false;
}

// Looks up a mode id among the screen resources' modes; null when absent. The pointer lives as
// long as res.
const XRRModeInfo* modeInfo(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i) {
        if (res->modes[i].id == id) {
            return &res->modes[i];
        }
    }
    return nullptr;
}

// Refresh in hertz from dot clock over pixels per frame: 148500000 / (2200 * 1125) gives 60.
// Double scan doubles the lines and interlace halves them, so the same mode interlaced gives 120;
// a zero hTotal or line count gives 0.
double refreshOf(const XRRModeInfo& m) {
    double lines = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) {
        lines *= 2;
    }
    if (m.modeFlags & RR_Interlace) {
        lines /= 2;
    }
    return (m.hTotal && lines > 0) ? m.dotClock / (m.hTotal * lines) : 0.0;
}

} // namespace

bool LinuxMonitorService::ReadModes(int x, int y, int width, int height,
                                    std::vector<DisplayMode>& modes) {
    XConnection x11;
    if (!x11.display) {
        return false;
    }
    OutputMatch m;
    if (!findOutput(x11.display, x, y, width, height, m)) {
        return false;
    }
    // Every mode of an X screen has the screen's depth; 24-bit colour is
    // stored in 32-bit pixels.
    int depth = DefaultDepth(x11.display, DefaultScreen(x11.display));
    // A 16-bit screen gives 16-bit modes, which BuildResolutionList then drops, leaving such a
    // monitor without resolutions.
    int bits = depth >= 24 ? 32 : depth;
    // Modes are appended; the caller's vector is not cleared first.
    for (int i = 0; i < m.output->nmode; ++i) {
        const XRRModeInfo* info = modeInfo(m.resources, m.output->modes[i]);
        if (!info) {
            continue;
        }
        DisplayMode mode;
        mode.width = static_cast<int>(info->width);
        mode.height = static_cast<int>(info->height);
        mode.bitsPerPixel = bits;
        // Interlaced and double-scan modes are not offered for output.
        mode.safeForHardware = (info->modeFlags & (RR_Interlace | RR_DoubleScan)) == 0;
        mode.refreshRate = refreshOf(*info);
        modes.push_back(mode);
    }
    return true;
}

std::string LinuxMonitorService::ReadRendererName(int index) {
    XConnection x11;
    if (!x11.display) {
        return std::string();
    }
    Display* dpy = x11.display;
    int attributes[] = {GLX_RGBA,       GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                        GLX_DEPTH_SIZE, 16,           None};
    XVisualInfo* visual = glXChooseVisual(dpy, DefaultScreen(dpy), attributes);
    if (!visual) {
        return std::string();
    }
    std::string name;
    // A direct context on the private connection; without one the name stays empty.
    GLXContext context = glXCreateContext(dpy, visual, nullptr, True);
    if (context) {
        XSetWindowAttributes wa{};
        wa.colormap =
            XCreateColormap(dpy, RootWindow(dpy, visual->screen), visual->visual, AllocNone);
        // A 1x1 unmapped window gives glXMakeCurrent a drawable; the colormap must match the
        // visual for XCreateWindow to accept it.
        Window window = XCreateWindow(dpy, RootWindow(dpy, visual->screen), 0, 0, 1, 1, 0,
                                      visual->depth, InputOutput, visual->visual, CWColormap, &wa);
        // Whatever was current on this thread is current again afterwards.
        Display* oldDisplay = glXGetCurrentDisplay();
        GLXContext oldContext = glXGetCurrentContext();
        GLXDrawable oldDrawable = glXGetCurrentDrawable();
        if (glXMakeCurrent(dpy, window, context)) {
            auto text = [](GLenum what) {
                const GLubyte* s = glGetString(what);
                return s ? reinterpret_cast<const char*>(s) : "";
            };
            char buffer[1024];
            // Index 0 gives "1 <renderer> <vendor> <version>"; a null GL string becomes empty.
            snprintf(buffer, sizeof buffer, "%ld %s %s %s", static_cast<long>(index + 1),
                     text(GL_RENDERER), text(GL_VENDOR), text(GL_VERSION));
            name = buffer;
            glXMakeCurrent(dpy, None, nullptr);
        }
        // A thread with nothing current is left with nothing current.
        if (oldDisplay && oldContext) {
            glXMakeCurrent(oldDisplay, oldDrawable, oldContext);
        }
        glXDestroyContext(dpy, context);
        XDestroyWindow(dpy, window);
        XFreeColormap(dpy, wa.colormap);
    }
    XFree(visual);
    return name;
}

bool LinuxMonitorService::Initialize() {
    unsigned count = wxDisplay::GetCount();
    // No displays leaves the list empty and reports failure.
    if (count == 0) {
        return false;
    }
    std::string rendererName;
    // The toolkit gives logical pixels; monitors count device pixels, as
    // XRandR's modes and the full-screen output do.
    const int scale = WindowScale();
    for (unsigned i = 0; i < count; ++i) {
        wxDisplay display(i);
        const wxRect logical = display.GetGeometry();
        // Logical 1280x720 at 100,0 with scale 2 becomes 2560x1440 at 200,0.
        const wxRect r(logical.x * scale, logical.y * scale, logical.width * scale,
                       logical.height * scale);
        MonitorInfo info;
        info.index = static_cast<int>(i);
        info.mask = 1 << i;
        info.x = r.x;
        info.y = r.y;
        info.width = r.width;
        info.height = r.height;
        info.main = display.IsPrimary();
        info.refreshRate = display.GetCurrentMode().refresh;
        // All displays of the X screen share one GL renderer; the name
        // differs by its leading number.
        std::string name = ReadRendererName(info.index);
        // Without a GL context the name falls back to the 1-based display number, such as "2".
        info.name = name.empty() ? std::to_string(i + 1) : name;
        std::vector<DisplayMode> modes;
        // A failed match leaves modes empty, so the monitor gets no resolutions and the refresh
        // fallback below finds nothing.
        ReadModes(r.x, r.y, r.width, r.height, modes);
        if (info.refreshRate == 0) {
            for (const DisplayMode& m : modes) {
                if (m.width == r.width && m.height == r.height) {
                    // The first mode of the current size decides, rounded to the nearest whole
                    // hertz: 59.94 gives 60.
                    info.refreshRate = static_cast<int>(m.refreshRate + 0.5);
                    break;
                }
            }
        }
        Insert(new LinuxMonitor(info, modes));
    }
    return true;
}

LinuxDisplayProperties* LinuxMonitorService::DisplayPropertiesOf(wxWindow& window) {
    // A control gets a native X window of its own, so that a context drawing
    // into it can never paint over the rest of the toolkit window: with
    // software GL a swap or flush puts the drawable's whole image.
    // The toolkit counts in logical pixels; GL draws device pixels, the
    // toolkit's scale times as many on a dense display.
    const double scale = std::max(1.0, window.GetContentScaleFactor());
    // Only a child control takes this path; top-level windows and children without a native X
    // window fall through to the top-level window below.
    if (!window.IsTopLevel()) {
        GdkWindow* own = window.GTKGetDrawingWindow();
        if (own && gdk_window_ensure_native(own) && GDK_IS_X11_WINDOW(own)) {
            wxSize size = window.GetClientSize() * scale;
            // left, top, right and bottom are not set on this path.
            return new LinuxDisplayProperties(nullptr, GDK_WINDOW_XID(own), size.x, size.y);
        }
    }
    wxWindow* top = wxGetTopLevelParent(&window);
    if (!top) {
        return nullptr;
    }
    GtkWidget* widget = static_cast<GtkWidget*>(top->GetHandle());
    if (!widget) {
        return nullptr;
    }
    // Realizing makes sure the top-level GdkWindow exists before its X id is read.
    gtk_widget_realize(widget);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) {
        return nullptr;
    }
    // The client area's place inside the top-level X window.
    int originX = 0, originY = 0;
    // Both positions are screen coordinates in logical pixels, each scaled before subtracting: a
    // top-level at 100,50 and a client area at 110,80 with scale 2 give left 20 and top 60, with
    // right and bottom the client size further on.
    gdk_window_get_origin(gdkWindow, &originX, &originY);
    wxPoint client = window.ClientToScreen(wxPoint(0, 0));
    client = wxPoint(wxRound(client.x * scale), wxRound(client.y * scale));
    originX = wxRound(originX * scale);
    originY = wxRound(originY * scale);
    wxSize size = window.GetClientSize() * scale;
    auto* p = new LinuxDisplayProperties(nullptr, GDK_WINDOW_XID(gdkWindow), size.x, size.y);
    p->left = static_cast<short>(client.x - originX);
    p->top = static_cast<short>(client.y - originY);
    p->right = static_cast<short>(p->left + size.x);
    p->bottom = static_cast<short>(p->top + size.y);
    return p;
}

GPU::DisplayProperties* LinuxMonitorService::CreateFromWx(wxWindow& window) {
    return DisplayPropertiesOf(window);
}

bool LinuxMonitorService::Update() {
    // The old list is emptied before enumeration, so a failed Initialize leaves no monitors.
    Empty();
    return Initialize();
}

LinuxMonitorService::~LinuxMonitorService() {
    if (watch_) {
        XCloseDisplay(watch_);
    }
}

bool LinuxMonitorService::DisplaysChanged() {
    if (!watchTried_) {
        // Opened at the first call: the notifications count from then on.
        watchTried_ = true;
        // A connection of its own, so the events drained here sit in a queue the toolkit never
        // reads.
        watch_ = XOpenDisplay(nullptr);
        int eventBase = 0, errorBase = 0;
        // Without XRandR the connection is dropped and every later call returns false.
        if (watch_ && !XRRQueryExtension(watch_, &eventBase, &errorBase)) {
            XCloseDisplay(watch_);
            watch_ = nullptr;
        }
        if (watch_) {
            XRRSelectInput(watch_, DefaultRootWindow(watch_),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                               RROutputChangeNotifyMask);
            // The sync makes the selection take effect before the first call returns.
            XSync(watch_, False);
        }
        return false;
    }
    if (!watch_) {
        return false;
    }
    bool changed = false;
    // Drains every queued event without blocking; any event at all counts as a change.
    while (XPending(watch_) > 0) {
        XEvent event;
        XNextEvent(watch_, &event);
        changed = true;
    }
    return changed;
}

bool LinuxMonitorService::IsShowing(const Monitor& monitor) {
    // A fresh connection per call; no X server reads as not showing.
    XConnection x11;
    if (!x11.display) {
        return false;
    }
    const MonitorInfo& i = monitor.GetInfo();
    OutputMatch m;
    // Exact geometry, so a changed mode or a moved display makes this false until info_ matches
    // again.
    return findOutput(x11.display, i.x, i.y, i.width, i.height, m);
}

LinuxMonitor::LinuxMonitor(const MonitorInfo& info, const std::vector<DisplayMode>& modes)
    : Monitor(info) {
    resolutions_ = BuildResolutionList(modes);
    // No window until full screen starts.
    linuxProperties_ = new LinuxDisplayProperties();
    // Owned by this monitor; the base class pointer aliases it.
    displayProperties_ = linuxProperties_;
}

LinuxMonitor::~LinuxMonitor() {
    // Destroying a monitor in full screen or in a switched mode restores the mode and destroys the
    // window first.
    if (window_ || savedMode_) {
        StopFullscreenDisplay();
    }
    delete linuxProperties_;
}

bool LinuxMonitor::switchResolution(int width, int height) {
    XConnection x11;
    OutputMatch m;
    if (!x11.display || !findOutput(x11.display, info_.x, info_.y, info_.width, info_.height, m)) {
        Trace::UserLog("Could not find the display to switch to %dx%d", width, height);
        return false;
    }
    // The best mode of that size: the highest refresh rate.
    RRMode best = 0;
    double bestRate = -1.0;
    // Only modes of exactly this size that are neither interlaced nor double scan count: 1920x1080
    // at 50 and 60 Hz gives the 60 Hz one.
    for (int i = 0; i < m.output->nmode; ++i) {
        const XRRModeInfo* info = modeInfo(m.resources, m.output->modes[i]);
        if (info && static_cast<int>(info->width) == width &&
            static_cast<int>(info->height) == height &&
            (info->modeFlags & (RR_Interlace | RR_DoubleScan)) == 0 &&
            refreshOf(*info) > bestRate) {
            best = info->id;
            bestRate = refreshOf(*info);
        }
    }
    if (!best) {
        Trace::UserLog("No %dx%d mode on display %d", width, height, info_.index + 1);
        return false;
    }
    // Remembered before the switch so restoreResolution can bring it back.
    RRMode current = m.crtc->mode;
    Status s =
        XRRSetCrtcConfig(x11.display, m.resources, m.crtcId, CurrentTime, m.crtc->x, m.crtc->y,
                         best, m.crtc->rotation, m.crtc->outputs, m.crtc->noutput);
    XSync(x11.display, False);
    if (s != RRSetConfigSuccess) {
        Trace::UserLog("Could not switch display %d to %dx%d", info_.index + 1, width, height);
        return false;
    }
    savedMode_ = current;
    // info_ takes the new size so later lookups by geometry find this output again.
    info_.width = width;
    info_.height = height;
    return true;
}

void LinuxMonitor::restoreResolution() {
    XConnection x11;
    OutputMatch m;
    // Looked up by info_, which holds the switched size at this point.
    if (x11.display && findOutput(x11.display, info_.x, info_.y, info_.width, info_.height, m)) {
        const XRRModeInfo* info = modeInfo(m.resources, savedMode_);
        XRRSetCrtcConfig(x11.display, m.resources, m.crtcId, CurrentTime, m.crtc->x, m.crtc->y,
                         savedMode_, m.crtc->rotation, m.crtc->outputs, m.crtc->noutput);
        XSync(x11.display, False);
        // info_ takes the restored mode's size, so the geometry matches again.
        if (info) {
            info_.width = static_cast<int>(info->width);
            info_.height = static_cast<int>(info->height);
        }
    }
    savedMode_ = 0;
}

namespace {
// A window manager keeps the focus where it was, since the output does not
// accept it; without one the console takes it back itself, without being
// raised over the output.
void keepFocusOn(wxWindow& console) {
    GtkWidget* widget = console.GetHandle();
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window || !GDK_IS_X11_WINDOW(window)) {
        return;
    }
    GdkScreen* screen = gdk_window_get_screen(window);
    if (gdk_x11_screen_supports_net_wm_hint(screen,
                                            gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
        return;
    }
    Display* display = GDK_WINDOW_XDISPLAY(window);
    GdkDisplay* gdkDisplay = gdk_window_get_display(window);
    // The error trap swallows X errors from the focus request; the sync makes them arrive while
    // the trap is pushed.
    gdk_x11_display_error_trap_push(gdkDisplay);
    XSetInputFocus(display, GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}
} // namespace

int LinuxMonitorService::WindowScale() {
    GdkWindow* root = gdk_get_default_root_window();
    return root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
}

wxRect LinuxMonitorService::LogicalArea(const MonitorInfo& info) {
    const int scale = WindowScale();
    // Integer division: 2560x1440 at 200,0 with scale 2 gives 1280x720 at 100,0.
    return wxRect(info.x / scale, info.y / scale, info.width / scale, info.height / scale);
}

bool LinuxMonitor::StartFullscreenDisplay(FullscreenProperties* p) {
    Trace::UserLog("Capturing Display done");
    // A failed switch is logged and full screen goes on at the current mode; only a successful one
    // sets resolutionChanged_.
    if (p && p->exclusive && switchResolution(p->width, p->height)) {
        resolutionChanged_ = true;
    }
    // Placed by hand on the display's geometry: no window manager is
    // needed to make it cover the display. The display's geometry is in
    // device pixels, the toolkit's in logical ones.
    const wxRect area = LinuxMonitorService::LogicalArea(info_);
    window_ = new wxFrame(nullptr, wxID_ANY, "Lumivo output", area.GetPosition(), area.GetSize(),
                          wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR, kOutputWindowName);
    window_->SetBackgroundColour(*wxBLACK);
    // The keyboard stays with the console: with one monitor the output
    // covers it, and Escape must still reach it.
    if (GtkWidget* widget = window_->GetHandle(); widget && GTK_IS_WINDOW(widget)) {
        gtk_window_set_accept_focus(GTK_WINDOW(widget), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(widget), FALSE);
    }
    wxWindow* console = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    // The pointer is hidden only when there is a single display, where the output covers the
    // console.
    if (wxDisplay::GetCount() == 1) {
        window_->SetCursor(wxCursor(wxCURSOR_BLANK));
    }
    window_->SetSize(area);
    window_->Show();
    window_->Raise();
    // The console keeps focus only when it is a different window that is shown.
    if (console && console != window_ && console->IsShown()) {
        keepFocusOn(*console);
    }
    if (LinuxDisplayProperties* p = LinuxMonitorService::DisplayPropertiesOf(*window_)) {
        // The whole window, from its corner: nothing of it is decoration.
        *linuxProperties_ = LinuxDisplayProperties(nullptr, p->xwindow, info_.width, info_.height);
        delete p;
        linuxProperties_->fullScreen = true;
    }
    // Reports success even when the switch or the window lookup failed.
    return true;
}

bool LinuxMonitor::StopFullscreenDisplay() {
    // The mode goes back before the window is destroyed.
    if (savedMode_) {
        restoreResolution();
    }
    if (window_) {
        // Destroy lets the toolkit delete the frame later; the pointer is dropped now.
        window_->Destroy();
        window_ = nullptr;
        Trace::UserLog("End Capturing Display");
    }
    // The properties stay allocated, marked as not full screen and without a window, ready for the
    // next start.
    linuxProperties_->fullScreen = false;
    linuxProperties_->xwindow = 0;
    resolutionChanged_ = false;
    return true;
}
