// Renderers on a plain X window (GLX) under the private X server of the
// test run: drawing, presenting, the drawable rectangle and sharing.
#include <GL/gl.h>
#include <cstdlib>
#include <gtest/gtest.h>

#include "tests/gpu/GpuTestSupport.h"

// Xlib's macros (None, Bool ...) must come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace GPU;
using namespace gputest;

namespace {

// Each test gets a real X display and a mapped 160x120 window; the test is skipped when DISPLAY is
// unset.
class WindowRendererTest : public ::testing::Test {
protected:
    static constexpr int kWinW = 160;
    static constexpr int kWinH = 120;

    void SetUp() override {
        if (!getenv("DISPLAY")) {
            GTEST_SKIP() << "no X server";
        }
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int screen = DefaultScreen(display_);
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, kWinW, kWinH, 0,
                                      BlackPixel(display_, screen), BlackPixel(display_, screen));
        XMapWindow(display_, window_);
        // Waits until the server has created and mapped the window before any renderer is made on
        // it.
        XSync(display_, False);
    }
    void TearDown() override {
        // After a skip display_ is still null, so there is nothing to close.
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }

    // Uses the sharing overload only when a renderer to share with is given; the result is cast to
    // the OpenGL renderer so tests can call its window queries.
    RendererOGL* Create(LinuxDisplayProperties& props, int w, int h, Renderer* share = nullptr,
                        bool doubleBuffered = true) {
        RendererParameters params;
        params.doubleBuffered = doubleBuffered;
        Renderer* r = share ? Service::Get()->CreateRenderer(props, Vector2DI(w, h), params, *share)
                            : Service::Get()->CreateRenderer(props, Vector2DI(w, h), params);
        return static_cast<RendererOGL*>(r);
    }

    // What the X server shows in the window, rows from the top, opaque.
    std::vector<uint32_t> ReadWindow() {
        // glFinish and XSync make sure the presented frame has reached the server before the
        // window's pixels are read.
        glFinish();
        XSync(display_, False);
        std::vector<uint32_t> out((size_t)kWinW * kWinH);
        XImage* image = XGetImage(display_, window_, 0, 0, kWinW, kWinH, AllPlanes, ZPixmap);
        if (!image) {
            ADD_FAILURE() << "cannot read the window";
            return out;
        }
        for (int y = 0; y < kWinH; ++y) {
            for (int x = 0; x < kWinW; ++x) {
                // The pixel value from X is ORed with 0xFF000000, forcing the alpha byte to 255 so
                // it can be compared with ARGB values.
                out[(size_t)y * kWinW + x] = 0xFF000000u | (uint32_t)XGetPixel(image, x, y);
            }
        }
        XDestroyImage(image);
        return out;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST_F(WindowRendererTest, DrawsAndPresentsIntoTheWindow) {
    LinuxDisplayProperties props(display_, window_, kWinW, kWinH);
    std::unique_ptr<RendererOGL> r(Create(props, kWinW, kWinH));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->HasWindow());
    EXPECT_TRUE(r->GetGPUCapabilities().RenderTargetSupport);
    EXPECT_EQ(r->GetGPUCapabilities().PixelShaderMajorVersion, 2);

    // A target drawn, then shown on the window.
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*r, Vector2DI(32, 32), kColorFormatRGBA, "window pass"));
    ASSERT_FALSE(target->IsInvalid());
    // The target is cleared to green in its own scene, then drawn over the whole window after a
    // red clear; the centre pixel (80, 60) must be green, which shows the target's content was
    // presented.
    ASSERT_EQ(r->BeginScene(*target), 0);
    r->ClearColorBuffer(Color(0, 1, 0, 1));
    ASSERT_EQ(r->EndScene(), 0);
    GPUSurface s(*r, 1, MeshArraysConfiguration(true, false, std::vector<TexelCoordType>{2}),
                 Vector2DF(1, 1));
    s.SetTexture(0, *target);
    ASSERT_EQ(r->BeginScene(), 0);
    r->ClearColorBuffer(Color(1, 0, 0, 1));
    ASSERT_EQ(s.Display(), 0);
    ASSERT_EQ(r->EndScene(), 0);
    ASSERT_EQ(r->Present(), 0);
    std::vector<uint32_t> px = ReadWindow();
    EXPECT_TRUE(PixelNear(px[(size_t)60 * kWinW + 80], ARGB(255, 0, 255, 0)));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(WindowRendererTest, AContextIsLimitedToItsDrawableRectangle) {
    // A 64x48 drawing area at (40, 30) inside the window.
    LinuxDisplayProperties props(display_, window_, 64, 48);
    props.left = 40;
    props.top = 30;
    props.right = 104;
    props.bottom = 78;
    // The rectangle 40..104 by 30..78 is 64x48; this renderer asks for single buffering.
    std::unique_ptr<RendererOGL> r(Create(props, 64, 48, nullptr, false));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->BeginScene(), 0);
    // With scissoring off, this clear blackens the whole window; scissoring is turned back on
    // before the renderer's blue clear, which must stay inside the rectangle.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    r->ClearColorBuffer(Color(0, 0, 1, 1));
    // On the window the viewport stays in API terms (from the bottom-left),
    // inside the rectangle: (0, 24) is the top-left quarter of 64x48.
    r->SetViewport(Vector2DI(0, 24), Vector2DI(32, 24));
    GPUSurface s(*r, 0, MeshArraysConfiguration(true, false), Vector2DF(1, 1));
    s.SetColor(Color(1, 0, 0, 1));
    ASSERT_EQ(s.Display(), 0);
    ASSERT_EQ(r->EndScene(), 0);
    ASSERT_EQ(r->Present(), 0);
    std::vector<uint32_t> px = ReadWindow();
    auto at = [&](int x, int y) { return px[(size_t)y * kWinW + x]; };
    // The red quarter covers window x 40..71 and y 30..53: (71, 53) is its last pixel, (72, 53)
    // and (41, 54) lie just beyond it in the blue, and (39, 31) is just left of the rectangle.
    EXPECT_TRUE(PixelNear(at(20, 20), ARGB(255, 0, 0, 0))) << "outside stays untouched";
    EXPECT_TRUE(PixelNear(at(120, 100), ARGB(255, 0, 0, 0)));
    EXPECT_TRUE(PixelNear(at(100, 34), ARGB(255, 0, 0, 255)));
    EXPECT_TRUE(PixelNear(at(41, 31), ARGB(255, 255, 0, 0)));
    EXPECT_TRUE(PixelNear(at(71, 53), ARGB(255, 255, 0, 0)));
    EXPECT_TRUE(PixelNear(at(72, 53), ARGB(255, 0, 0, 255)));
    EXPECT_TRUE(PixelNear(at(41, 54), ARGB(255, 0, 0, 255)));
    EXPECT_TRUE(PixelNear(at(39, 31), ARGB(255, 0, 0, 0)));
}

TEST_F(WindowRendererTest, SharingRenderersUseEachOthersTextures) {
    Window second =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 32, 32, 0, 0, 0);
    XMapWindow(display_, second);
    XSync(display_, False);
    LinuxDisplayProperties mainProps(display_, window_, kWinW, kWinH);
    LinuxDisplayProperties secondProps(display_, second, 32, 32);
    std::unique_ptr<RendererOGL> a(Create(mainProps, kWinW, kWinH));
    ASSERT_NE(a, nullptr);
    // b shares with a, so a texture made on a can be drawn by b.
    std::unique_ptr<RendererOGL> b(Create(secondProps, 32, 32, a.get()));
    ASSERT_NE(b, nullptr);
    auto bitmap = MakeBitmap(4, 4, [](int, int) { return ARGB(255, 10, 200, 30); });
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*a, *bitmap));
    ASSERT_NE(t, nullptr);
    {
        GPUSurface s(*b, 1, MeshArraysConfiguration(true, false, std::vector<TexelCoordType>{2}),
                     Vector2DF(1, 1));
        ASSERT_EQ(s.SetTexture(0, *t), 0);
        ASSERT_EQ(b->BeginScene(), 0);
        ASSERT_EQ(s.Display(), 0);
        EXPECT_TRUE(PixelNear(
            [&] {
                uint32_t p = 0;
                // The read happens before EndScene, at the centre of b's 32x32 drawable.
                b->ReadPixels(Vector2DI(16, 16), Vector2DI(1, 1), &p);
                return p;
            }(),
            ARGB(255, 10, 200, 30)));
        ASSERT_EQ(b->EndScene(), 0);
        EXPECT_EQ(b->Present(), 0);
    }
    // An off-screen renderer cannot join a group of window contexts.
    LinuxDisplayProperties offscreen(16, 16);
    EXPECT_EQ(
        Service::Get()->CreateRenderer(offscreen, Vector2DI(16, 16), RendererParameters(), *a),
        nullptr);
    // The texture is released before the renderers, and the sharing renderer before the one it
    // shares with.
    t.reset();
    b.reset();
    a.reset();
    XDestroyWindow(display_, second);
}

TEST_F(WindowRendererTest, AWindowThatIsGoneGivesNoRenderer) {
    Window gone = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 8, 8, 0, 0, 0);
    // XSync makes the server destroy the window before the renderer tries to use it, so Create
    // must then return null.
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    LinuxDisplayProperties props(display_, gone, 8, 8);
    EXPECT_EQ(Create(props, 8, 8), nullptr);
}

} // namespace
