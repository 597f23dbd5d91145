// The displayer drawing the output and the deck previews into windows of the
// private X server, read back from the server.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/utils.h>

#include "display/Displayer.h"
#include "display/DisplayerOGL.h"
#include "display/linux/LinuxMonitorService.h"
#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/linux/GLContextLinux.h"
#include "sources/VelBitmap.h"

// Xlib's macros (None, Bool ...) come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Opaque ARGB constants, comparable with CentreOf, which forces the alpha byte to 255.
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

// Fills a 4x4 32-bit bitmap row by row through GetRowBytes, so any row padding is never written as
// pixels.
std::unique_ptr<VelBitmap> Solid(uint32_t color) {
    std::unique_ptr<VelBitmap> b(VelBitmap::CreateBitmap(4, 4, kVelBitmap32));
    for (int y = 0; y < 4; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(b->GetDataPtr() + y * b->GetRowBytes());
        for (int x = 0; x < 4; ++x) {
            row[x] = color;
        }
    }
    return b;
}

// Draws through real GL renderers into windows on the X server named by $DISPLAY, then reads the
// pixels back from that server.
class DisplayerTest : public ::testing::Test {
protected:
    // The GPU service lives for the whole suite, so every test's renderer comes from the same
    // service.
    static void SetUpTestSuite() { GPU::Service::Boot(); }
    static void TearDownTestSuite() { GPU::Service::Shutdown(); }

    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }
    // Destroys every window from NewWindow before closing the connection. The null check covers a
    // SetUp whose assertion failed.
    void TearDown() override {
        for (Window w : windows_) {
            XDestroyWindow(display_, w);
        }
        if (display_) {
            XCloseDisplay(display_);
        }
    }

    // The white background is what a window shows when nothing draws into it, which the tests read
    // back as kWhite.
    Window NewWindow(int x, int y, int w, int h) {
        int screen = DefaultScreen(display_);
        Window win =
            XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, w, h, 0,
                                WhitePixel(display_, screen), WhitePixel(display_, screen));
        XMapWindow(display_, win);
        // XSync makes sure the window exists and is mapped on the server before a renderer is
        // attached to it.
        XSync(display_, False);
        windows_.push_back(win);
        return win;
    }

    // The colour the server shows at the centre of a rectangle of a window.
    uint32_t CentreOf(Window w, int x, int y, int width, int height) {
        // glFinish completes pending GL drawing and XSync flushes the connection; without them the
        // read could see an old frame.
        glFinish();
        XSync(display_, False);
        XImage* image =
            XGetImage(display_, w, x + width / 2, y + height / 2, 1, 1, AllPlanes, ZPixmap);
        // A failed read records a failure and returns 0, which matches none of the colour
        // constants.
        if (!image) {
            ADD_FAILURE() << "cannot read the window";
            return 0;
        }
        // The alpha byte is forced to 255 so the pixel value compares with the opaque constants.
        uint32_t p = 0xFF000000u | (uint32_t)XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return p;
    }

    // Builds a valid geometry for an existing window with no display pointer. x and y keep their
    // defaults, since only the size is given.
    static DisplayerWindowGeometry Area(Window w, int width, int height) {
        DisplayerWindowGeometry g;
        g.valid = true;
        g.properties = LinuxDisplayProperties(nullptr, w, width, height);
        g.width = width;
        g.height = height;
        return g;
    }

    // Sizes the renderer to the window's properties with default parameters. The caller owns the
    // result, and the cast relies on the service creating OpenGL renderers.
    GPU::RendererOGL* Engine(LinuxDisplayProperties& props) {
        GPU::RendererParameters params;
        return static_cast<GPU::RendererOGL*>(GPU::Service::Get()->CreateRenderer(
            props, GPU::Vector2DI(props.width, props.height), params));
    }

    Display* display_ = nullptr;
    std::vector<Window> windows_;
};

// The full-screen case: the engine draws into a window of its own and the
// displayer serves the preview and both decks from their own contexts.
TEST_F(DisplayerTest, SeparateOutputWithTwoMonitorsFeedsAllThreeWindows) {
    Window output = NewWindow(0, 0, 160, 120);
    Window preview = NewWindow(200, 0, 100, 80);
    Window deckA = NewWindow(0, 200, 80, 60);
    Window deckB = NewWindow(200, 200, 80, 60);
    LinuxDisplayProperties outputProps(nullptr, output, 160, 120);
    // Marking the output as full screen is what lets the displayer treat it as separate from the
    // preview.
    outputProps.fullScreen = true;
    std::unique_ptr<GPU::RendererOGL> engine(Engine(outputProps));
    ASSERT_NE(engine, nullptr);

    DisplayerGeometry geometry;
    geometry.preview = Area(preview, 100, 80);
    geometry.deckA = Area(deckA, 80, 60);
    geometry.deckB = Area(deckB, 80, 60);
    // With two monitors the preview and decks stay enabled while the output is full screen.
    geometry.monitorCount = 2;
    // The geometry must be set before CreateDisplayer, which builds its renderers from it.
    DisplayerService::Instance()->SetGeometry(geometry);

    auto red = Solid(kRed), green = Solid(kGreen), blue = Solid(kBlue);
    // All three textures are created on the engine, so the other windows can draw them only
    // through shared objects.
    std::unique_ptr<GPU::BitmapTexture2D> out(
        GPU::BitmapTexture2D::CreateFromBitmap(*engine, *red));
    std::unique_ptr<GPU::BitmapTexture2D> a(
        GPU::BitmapTexture2D::CreateFromBitmap(*engine, *green));
    std::unique_ptr<GPU::BitmapTexture2D> b(GPU::BitmapTexture2D::CreateFromBitmap(*engine, *blue));

    std::unique_ptr<Displayer> displayer(DisplayerService::Instance()->CreateDisplayer(*engine));
    auto* ogl = dynamic_cast<DisplayerOGL*>(displayer.get());
    ASSERT_NE(ogl, nullptr);
    EXPECT_TRUE(ogl->IsOutputSeparate());
    EXPECT_TRUE(ogl->ArePreviewsEnabled());
    ASSERT_NE(ogl->GetPreviewRenderer(), nullptr);
    // Sharing objects with the engine is what lets the preview context sample the engine's
    // textures.
    EXPECT_TRUE(ogl->GetPreviewRenderer()->SharesObjectsWith(*engine));

    // Update returns 0 on success. The preview shows the same texture as the output.
    ASSERT_EQ(displayer->Update(out.get(), a.get(), b.get()), 0);
    EXPECT_EQ(CentreOf(output, 0, 0, 160, 120), kRed);
    EXPECT_EQ(CentreOf(preview, 0, 0, 100, 80), kRed);
    EXPECT_EQ(CentreOf(deckA, 0, 0, 80, 60), kGreen);
    EXPECT_EQ(CentreOf(deckB, 0, 0, 80, 60), kBlue);

    // A deck with nothing to show is painted black; the others go on.
    ASSERT_EQ(displayer->Update(out.get(), nullptr, b.get()), 0);
    EXPECT_EQ(CentreOf(deckA, 0, 0, 80, 60), kBlack);
    EXPECT_EQ(CentreOf(deckB, 0, 0, 80, 60), kBlue);
    // The engine's own context is made current first, so the later check proves Update restores it
    // after drawing into the other windows.
    ASSERT_EQ(engine->SetCurrentContext(engine->GetMainContext()), 0);
    // With every texture null, the output and preview are cleared to black too.
    ASSERT_EQ(displayer->Update(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(CentreOf(output, 0, 0, 160, 120), kBlack);
    EXPECT_EQ(CentreOf(preview, 0, 0, 100, 80), kBlack);
    EXPECT_EQ(GPU::GLContext::GetCurrent(), engine->GetMainContext())
        << "the engine goes on in its own context after the windows are served";
}

// With one monitor and a full-screen output, no preview or deck renderers are made. Those windows
// keep their white background even when textures are passed.
TEST_F(DisplayerTest, FullScreenOnTheOnlyMonitorDrawsNoPreview) {
    Window output = NewWindow(0, 0, 160, 120);
    Window preview = NewWindow(200, 0, 100, 80);
    Window deckA = NewWindow(0, 200, 80, 60);
    LinuxDisplayProperties outputProps(nullptr, output, 160, 120);
    outputProps.fullScreen = true;
    std::unique_ptr<GPU::RendererOGL> engine(Engine(outputProps));
    ASSERT_NE(engine, nullptr);
    DisplayerGeometry geometry;
    geometry.preview = Area(preview, 100, 80);
    geometry.deckA = Area(deckA, 80, 60);
    geometry.monitorCount = 1;
    DisplayerService::Instance()->SetGeometry(geometry);

    auto red = Solid(kRed);
    std::unique_ptr<GPU::BitmapTexture2D> out(
        GPU::BitmapTexture2D::CreateFromBitmap(*engine, *red));
    std::unique_ptr<Displayer> displayer(DisplayerService::Instance()->CreateDisplayer(*engine));
    // No ASSERT on the cast here; the previous test already checked that this service creates a
    // DisplayerOGL.
    auto* ogl = static_cast<DisplayerOGL*>(displayer.get());
    EXPECT_FALSE(ogl->ArePreviewsEnabled());
    EXPECT_EQ(ogl->GetPreviewRenderer(), nullptr);
    EXPECT_EQ(ogl->GetDeckARenderer(), nullptr);
    ASSERT_EQ(displayer->Update(out.get(), out.get(), out.get()), 0);
    EXPECT_EQ(CentreOf(output, 0, 0, 160, 120), kRed);
    EXPECT_EQ(CentreOf(preview, 0, 0, 100, 80), kWhite) << "untouched";
    EXPECT_EQ(CentreOf(deckA, 0, 0, 80, 60), kWhite) << "untouched";
}

// The windowed case with real toolkit windows: the engine draws into the
// preview area of the main window, the decks into their panels, and a
// resize reaches the next update.
TEST_F(DisplayerTest, PreviewAreaOfTheMainWindowAndItsDecksFollowAResize) {
    // The main window holds a 200x150 preview panel and two 80x60 deck panels, 10 pixels right of
    // the preview.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "displayer", wxPoint(0, 0), wxSize(400, 300));
    wxPanel* preview = new wxPanel(frame, wxID_ANY, wxPoint(10, 10), wxSize(200, 150));
    wxPanel* deckA = new wxPanel(frame, wxID_ANY, wxPoint(220, 10), wxSize(80, 60));
    wxPanel* deckB = new wxPanel(frame, wxID_ANY, wxPoint(220, 100), wxSize(80, 60));
    frame->Show();
    // Waits up to 50 × 10 ms for the frame to be on screen, so the panels have X windows and
    // positions.
    for (int i = 0; i < 50 && !frame->IsShownOnScreen(); ++i) {
        wxYield();
        wxMilliSleep(10);
    }
    wxYield();

    // Init reads each panel's geometry, including its desktop position, which the reads below rely
    // on.
    DisplayerService::Instance()->Init(*preview, *deckA, *deckB);
    DisplayerGeometry geometry = DisplayerService::Instance()->GetGeometry();
    ASSERT_TRUE(geometry.preview.valid && geometry.deckA.valid && geometry.deckB.valid);
    EXPECT_EQ(geometry.deckA.width, 80);
    // The engine draws straight into the preview panel, and the test owns these properties.
    std::unique_ptr<LinuxDisplayProperties> engineProps(
        LinuxMonitorService::DisplayPropertiesOf(*preview));
    ASSERT_NE(engineProps, nullptr);
    std::unique_ptr<GPU::RendererOGL> engine(Engine(*engineProps));
    ASSERT_NE(engine, nullptr);

    auto red = Solid(kRed), green = Solid(kGreen), blue = Solid(kBlue);
    std::unique_ptr<GPU::BitmapTexture2D> out(
        GPU::BitmapTexture2D::CreateFromBitmap(*engine, *red));
    std::unique_ptr<GPU::BitmapTexture2D> a(
        GPU::BitmapTexture2D::CreateFromBitmap(*engine, *green));
    std::unique_ptr<GPU::BitmapTexture2D> b(GPU::BitmapTexture2D::CreateFromBitmap(*engine, *blue));
    {
        std::unique_ptr<Displayer> displayer(
            DisplayerService::Instance()->CreateDisplayer(*engine));
        auto* ogl = static_cast<DisplayerOGL*>(displayer.get());
        // The output is not separate, so the engine draws the preview itself and no preview
        // renderer exists.
        EXPECT_FALSE(ogl->IsOutputSeparate());
        EXPECT_EQ(ogl->GetPreviewRenderer(), nullptr);
        EXPECT_EQ(displayer->GetPreviewSize(), GPU::Vector2DI(200, 150));

        // Read from the root window at desktop positions: what the user sees.
        Window root = DefaultRootWindow(display_);
        auto centre = [&](const DisplayerWindowGeometry& g) {
            return CentreOf(root, g.x, g.y, g.width, g.height);
        };
        ASSERT_EQ(displayer->Update(out.get(), a.get(), b.get()), 0);
        EXPECT_EQ(centre(geometry.preview), kRed);
        EXPECT_EQ(centre(geometry.deckA), kGreen);
        EXPECT_EQ(centre(geometry.deckB), kBlue);
        // Nothing is drawn outside the three areas: the gap between the
        // preview and the decks keeps the frame's own colour.
        uint32_t gap = CentreOf(root, geometry.preview.x + 200 + 2, geometry.preview.y + 75, 1, 1);
        EXPECT_NE(gap, kRed);
        EXPECT_NE(gap, kBlack);

        // Deck A moves from y 10 to y 180 and grows to 120x90.
        deckA->SetSize(220, 180, 120, 90);
        wxYield();
        // wxYield lets the toolkit apply the move. NotifyResize then makes the displayer read the
        // geometry again before the next Update.
        Displayer::NotifyResize();
        DisplayerGeometry moved = DisplayerService::Instance()->GetGeometry();
        // The new y minus the old one is 180 - 10 = 170.
        ASSERT_EQ(moved.deckA.y - geometry.deckA.y, 170);
        ASSERT_EQ(displayer->Update(out.get(), a.get(), b.get()), 0);
        EXPECT_EQ(centre(moved.deckA), kGreen) << "deck A drawn where its panel went";
        // The point x + 117, y + 2 lies near the top-right corner of the 120-wide deck, so green
        // there shows the whole new size is drawn.
        EXPECT_EQ(CentreOf(root, moved.deckA.x + 117, moved.deckA.y + 2, 1, 1), kGreen)
            << "over the whole of its new size";
        EXPECT_EQ(centre(moved.preview), kRed);
        // The old centre is above the deck's new top edge, so green there would be a stale frame.
        EXPECT_NE(centre(geometry.deckA), kGreen) << "and no longer where it was";
    }
    // The engine's renderer is back on its own properties and still draws.
    EXPECT_EQ(engine->GetDisplayProperties(), engineProps.get());
    // The textures are released before the engine that created them, and the engine before the
    // frame whose panel it draws into.
    out.reset();
    a.reset();
    b.reset();
    engine.reset();
    frame->Destroy();
    // Destroy on a frame is deferred by wxWidgets, so wxYield lets the deletion actually happen.
    wxYield();
}

} // namespace
