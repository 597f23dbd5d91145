/*
 * Creates and switches OpenGL contexts on Linux in two ways: surfaceless EGL contexts on one
 * process-wide display, and GLX contexts bound to an existing X window. Both kinds record the
 * context current on each thread in a thread-local pointer so MakeCurrent can skip needless
 * switches. Both load the GL function table through their own resolver right after a new context
 * is first made current. GLX calls run under a scoped X error handler that turns X errors into
 * failed calls.
 */
#include "gpu/ogl/linux/GLContextLinux.h"

#include <EGL/eglext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <mutex>

#include "foundation/Platform.h"
#include "gpu/ogl/GLFunctions.h"

namespace GPU {

// Per thread, because a context is current on one thread at a time. MakeCurrent still compares it
// with the API's own current context, since the two can disagree.
thread_local GLContext* GLContext::current_ = nullptr;

// Clears this thread's record so it never points at a destroyed context; records on other threads
// are not reached.
GLContext::~GLContext() {
    if (current_ == this) {
        current_ = nullptr;
    }
}

// ---- EGL surfaceless

EGLDisplay EGLContextLinux::display_ = EGL_NO_DISPLAY;

namespace {
GLProc eglResolve(const char* name) {
    return reinterpret_cast<GLProc>(eglGetProcAddress(name));
}
GLProc glxResolve(const char* name) {
    return reinterpret_cast<GLProc>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}
std::mutex displayMutex;
} // namespace

// Made once under the mutex and shared by every EGL context. A failed attempt is not cached, so
// the next call tries again.
EGLDisplay EGLContextLinux::GetDisplay() {
    std::lock_guard<std::mutex> lock(displayMutex);
    if (display_ != EGL_NO_DISPLAY) {
        return display_;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        return EGL_NO_DISPLAY;
    }
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        Trace::Dump("EGL surfaceless display unavailable (0x%x)", eglGetError());
        return EGL_NO_DISPLAY;
    }
    display_ = d;
    return display_;
}

// Unbinds this thread's context, terminates, then resets display_ so a later GetDisplay
// initialises a fresh display. EGL contexts should be destroyed before this, because their
// destructors pass display_ to EGL.
void EGLContextLinux::TerminateDisplay() {
    std::lock_guard<std::mutex> lock(displayMutex);
    if (display_ != EGL_NO_DISPLAY) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(display_);
        eglReleaseThread();
        display_ = EGL_NO_DISPLAY;
    }
}

// On success the new context is left current on the calling thread. A null share makes an unshared
// context.
EGLContextLinux* EGLContextLinux::Create(EGLContextLinux* share) {
    EGLDisplay d = GetDisplay();
    if (d == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) {
        return nullptr;
    }
    // The layer draws with fixed-function state: compatibility profile.
    const EGLint attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                              EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext c =
        eglCreateContext(d, EGL_NO_CONFIG_KHR, share ? share->context_ : EGL_NO_CONTEXT, attribs);
    if (c == EGL_NO_CONTEXT) {
        Trace::Dump("eglCreateContext failed (0x%x)", eglGetError());
        return nullptr;
    }
    EGLContextLinux* context = new EGLContextLinux(c);
    // Read before MakeCurrent overwrites current_, so a failure can restore the context that was
    // current before.
    GLContext* previous = current_;
    if (!context->MakeCurrent() || !LoadGLFunctions(eglResolve)) {
        delete context;
        if (previous) {
            previous->MakeCurrent();
        }
        return nullptr;
    }
    return context;
}

EGLContextLinux::~EGLContextLinux() {
    Release();
    eglDestroyContext(display_, context_);
}

// Skips the switch only when this thread's record and EGL agree; any mismatch switches again.
bool EGLContextLinux::MakeCurrent() {
    if (current_ == this && eglGetCurrentContext() == context_) {
        return true;
    }
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
        return false;
    }
    current_ = this;
    return true;
}

// Unbinds only when EGL has this context current on the calling thread, so releasing a context
// current elsewhere does not unbind it there.
void EGLContextLinux::Release() {
    if (eglGetCurrentContext() == context_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (current_ == this) {
        current_ = nullptr;
    }
}

// ---- GLX

namespace {
// X errors from GLX calls (a window that vanished, a visual that does not
// match) must fail the call, not end the process.
int xErrors = 0;
int countXError(Display*, XErrorEvent*) {
    ++xErrors;
    return 0;
}
// Syncs first so earlier errors are not counted, then installs the counting handler. failed()
// syncs to collect pending errors before reading the count, and the destructor syncs again before
// restoring the previous handler. xErrors is one process-wide counter that each new trap resets.
struct XErrorTrap {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    explicit XErrorTrap(Display* d) : display(d) {
        XSync(display, False);
        xErrors = 0;
        previous = XSetErrorHandler(countXError);
    }
    bool failed() {
        XSync(display, False);
        return xErrors != 0;
    }
    ~XErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};
} // namespace

GLXContextLinux* GLXContextLinux::Create(_XDisplay* display, unsigned long window,
                                         bool doubleBuffered, GLXContextLinux* share) {
    if (!display || !window) {
        return nullptr;
    }
    // The window's attributes are read under the trap, so a vanished window makes Create fail
    // instead of ending the process.
    XErrorTrap trap(display);
    XWindowAttributes wa;
    if (!XGetWindowAttributes(display, window, &wa) || trap.failed()) {
        return nullptr;
    }
    int screen = XScreenNumberOfScreen(wa.screen);
    VisualID visual = XVisualIDFromVisual(wa.visual);
    // The window already has its visual: only a configuration of that
    // visual can draw into it. A single-buffered request falls back to a
    // double-buffered configuration drawn through its front buffer.
    GLXFBConfig chosen = nullptr;
    bool chosenDouble = doubleBuffered;
    // A toolkit window comes with the visual the toolkit chose, which may
    // offer no depth buffer: the windows we draw into need none, so the
    // depth buffer is asked for first and dropped when the visual has none.
    for (int pass = 0; pass < 4 && !chosen; ++pass) {
        bool wantDouble = pass % 2 == 0 ? doubleBuffered : !doubleBuffered;
        int depth = pass < 2 ? 16 : 0;
        const int attribs[] = {GLX_X_RENDERABLE,
                               True,
                               GLX_DRAWABLE_TYPE,
                               GLX_WINDOW_BIT,
                               GLX_RENDER_TYPE,
                               GLX_RGBA_BIT,
                               GLX_RED_SIZE,
                               8,
                               GLX_GREEN_SIZE,
                               8,
                               GLX_BLUE_SIZE,
                               8,
                               GLX_DEPTH_SIZE,
                               depth,
                               GLX_DOUBLEBUFFER,
                               wantDouble ? True : False,
                               None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, screen, attribs, &count);
        for (int i = 0; configs && i < count && !chosen; ++i) {
            int id = 0;
            if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) == Success &&
                (VisualID)id == visual) {
                chosen = configs[i];
                chosenDouble = wantDouble;
            }
        }
        if (configs) {
            XFree(configs);
        }
    }
    if (!chosen) {
        Trace::Dump("no GLX configuration for the window's visual 0x%lx", visual);
        return nullptr;
    }
    GLXContext c = glXCreateNewContext(display, chosen, GLX_RGBA_TYPE,
                                       share ? share->context_ : nullptr, True);
    // X reports some errors only later, so the trap is checked after creation, and a context made
    // in spite of an error is destroyed.
    if (!c || trap.failed()) {
        if (c) {
            glXDestroyContext(display, c);
        }
        return nullptr;
    }
    GLXContextLinux* context = new GLXContextLinux(display, window, c);
    // Records the buffering actually chosen, which may differ from the request.
    context->doubleBuffered_ = chosenDouble;
    if (!context->MakeCurrent() || !LoadGLFunctions(glxResolve)) {
        delete context;
        return nullptr;
    }
    return context;
}

GLXContextLinux::~GLXContextLinux() {
    Release();
    glXDestroyContext(display_, context_);
}

// Binds to the window given at creation; an X error, such as one from a destroyed window, makes it
// fail.
bool GLXContextLinux::MakeCurrent() {
    if (current_ == this && glXGetCurrentContext() == context_) {
        return true;
    }
    XErrorTrap trap(display_);
    if (!glXMakeCurrent(display_, window_, context_) || trap.failed()) {
        return false;
    }
    current_ = this;
    return true;
}

void GLXContextLinux::Release() {
    if (glXGetCurrentContext() == context_) {
        glXMakeCurrent(display_, None, nullptr);
    }
    if (current_ == this) {
        current_ = nullptr;
    }
}

// Always reports success, since glXSwapBuffers returns nothing to check.
bool GLXContextLinux::SwapBuffers() {
    glXSwapBuffers(display_, window_);
    return true;
}

// Tries the EXT entry point, which takes the drawable, under the trap, and otherwise the MESA one,
// which acts on the current context. With neither, the interval stays as it was.
void GLXContextLinux::SetSwapInterval(int interval) {
    auto ext = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
    if (ext) {
        XErrorTrap trap(display_);
        ext(display_, window_, interval);
        return;
    }
    auto mesa = reinterpret_cast<int (*)(unsigned)>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
    if (mesa) {
        mesa((unsigned)interval);
    }
}

// Returns 0 when the window cannot be queried, for example after it has been destroyed.
int GLXContextLinux::GetWindowHeight() const {
    XErrorTrap trap(display_);
    XWindowAttributes wa;
    if (!XGetWindowAttributes(display_, window_, &wa) || trap.failed()) {
        return 0;
    }
    return wa.height;
}

} // namespace GPU
