// Draws the mask pictures of the mask transitions into a folder, as the
// JPEG files the transitions load at run time.
#include <cstdio>
#include <memory>

#include <wx/image.h>
#include <wx/init.h>

#include "sources/VelBitmap.h"
#include "transitions/MaskTransitionEffect.h"

int main(int argc, char** argv) {
    // Exits with 2 when the call is wrong and 1 when something fails along the way.
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // The toolkit must be set up before wxImage and its handlers are used.
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        fprintf(stderr, "cannot initialise wxWidgets\n");
        return 1;
    }
    // Registers the JPEG handler that SaveFile needs.
    wxInitAllImageHandlers();
    const int size = 256;
    const MaskTransitionEffectType types[] = {kMaskCircle, kMaskSmoothCircle, kMaskRectangle,
                                              kMaskSmoothRectangle};
    for (MaskTransitionEffectType type : types) {
        // Each mask is 256 by 256 with one byte per pixel, drawn by the same code the transitions
        // use when no picture loads.
        std::unique_ptr<VelBitmap> mask(VelBitmap::CreateBitmap(size, size, kVelBitmap8));
        MaskTransitionEffect::DrawMask(type, *mask);
        wxImage image(size, size);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Rows are stepped by GetRowBytes, because a row may hold padding after its 256
                // bytes.
                unsigned char v = mask->GetDataPtr()[y * mask->GetRowBytes() + x];
                image.SetRGB(x, y, v, v, v);
            }
        }
        image.SetOption(wxIMAGE_OPTION_QUALITY, 100);
        // The resource name without its alias: "res:bitmaps/transition/x.jpg".
        wxString name = wxString(MaskTransitionEffect::GetMaskFile(type)).AfterLast('/');
        wxString file = wxString::FromUTF8(argv[1]) + "/" + name;
        // Stops at the first file that cannot be written; the paths already printed are the files
        // written before it.
        if (!image.SaveFile(file, wxBITMAP_TYPE_JPEG)) {
            fprintf(stderr, "cannot write %s\n", (const char*)file.utf8_str());
            return 1;
        }
        printf("%s\n", (const char*)file.utf8_str());
    }
    return 0;
}
