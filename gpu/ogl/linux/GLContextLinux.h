// OpenGL contexts on Linux: GLX contexts on X windows (compatibility
// profile) and EGL contexts on Mesa's surfaceless platform. All contexts of
// one kind can share objects; the two kinds never share with each other.
#pragma once

#include <EGL/egl.h>

struct _XDisplay;
struct __GLXcontextRec;
struct __GLXFBConfigRec;

namespace GPU {

class GLContext {
public:
    virtual ~GLContext();
    // Makes the context current on the calling thread; false when refused.
    virtual bool MakeCurrent() = 0;
    virtual bool SwapBuffers() = 0;
    virtual void SetSwapInterval(int interval) = 0;
    // True for a context drawing into a window's default framebuffer.
    virtual bool HasWindow() const = 0;
    // Releases the context from the calling thread if it is current there.
    virtual void Release() = 0;
    bool IsCurrent() const { return current_ == this; }
    static GLContext* GetCurrent() { return current_; }

protected:
    static thread_local GLContext* current_;
};

class EGLContextLinux : public GLContext {
public:
    // Null when the surfaceless platform or the context is unavailable.
    static EGLContextLinux* Create(EGLContextLinux* share);
    ~EGLContextLinux() override;
    bool MakeCurrent() override;
    bool SwapBuffers() override { return true; }
    void SetSwapInterval(int) override {}
    bool HasWindow() const override { return false; }
    void Release() override;

    // The process's surfaceless display, opened on first use.
    static EGLDisplay GetDisplay();
    static void TerminateDisplay();

private:
    explicit EGLContextLinux(EGLContext context) : context_(context) {}
    EGLContext context_;
    static EGLDisplay display_;
};

class GLXContextLinux : public GLContext {
public:
    // A context for `window`; null when no frame buffer configuration fits
    // the window or the context cannot be made.
    static GLXContextLinux* Create(_XDisplay* display, unsigned long window, bool doubleBuffered,
                                   GLXContextLinux* share);
    ~GLXContextLinux() override;
    bool MakeCurrent() override;
    bool SwapBuffers() override;
    void SetSwapInterval(int interval) override;
    bool HasWindow() const override { return true; }
    void Release() override;
    // The window's height in pixels (0 when it cannot be read).
    int GetWindowHeight() const;
    // Whether the configuration has a back buffer.
    bool IsDoubleBuffered() const { return doubleBuffered_; }

private:
    GLXContextLinux(_XDisplay* display, unsigned long window, __GLXcontextRec* context)
        : display_(display), window_(window), context_(context) {}
    _XDisplay* display_;
    unsigned long window_;
    __GLXcontextRec* context_;
    bool doubleBuffered_ = true;
};

} // namespace GPU
