// Writes what an X server's screen shows to a PNG file: the screenshots of
// scripts/screenshot.sh and `make run` without a desktop.
// Usage: screen_grab OUT.png   (on $DISPLAY)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include <wx/image.h>
#include <wx/init.h>

// Exit status 2 means wrong usage and 1 means the screen could not be read or the file could not
// be written; `OUT.png` is the only argument.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: screen_grab OUT.png\n");
        return 2;
    }
    // A null name opens the display named by $DISPLAY.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "screen_grab: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    // Reads the whole root window, every plane, into one client-side image.
    XImage* shot =
        XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!shot) {
        fprintf(stderr, "screen_grab: cannot read the screen\n");
        XCloseDisplay(display);
        return 1;
    }
    // The toolkit stays initialised until main returns, which covers the save below.
    wxInitializer toolkit;
    wxImage image(attributes.width, attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long p = XGetPixel(shot, x, y);
            // Red comes from bits 16 to 23 of the pixel, green from 8 to 15 and blue from 0 to 7:
            // the pixel 0x336699 becomes (0x33, 0x66, 0x99).
            image.SetRGB(x, y, (p >> 16) & 255, (p >> 8) & 255, p & 255);
        }
    }
    // The pixels now live in `image`, so the X image and the connection are released before the
    // file is written.
    XDestroyImage(shot);
    XCloseDisplay(display);
    // SaveFile with wxBITMAP_TYPE_PNG needs this handler registered first.
    wxImage::AddHandler(new wxPNGHandler);
    if (!image.SaveFile(argv[1], wxBITMAP_TYPE_PNG)) {
        fprintf(stderr, "screen_grab: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
