/*
 * Loads still images through the wxWidgets image decoder and turns each into an ImageSource
 * holding a 32-bit bitmap. WXWImageAdapter::GetImage first reads the start of the file and,
 * through DeclaredSize, refuses a picture whose header declares a size past the limits before the
 * toolkit allocates it. It then decodes, lets the still sizer change the size, and copies the RGB
 * pixels with opaque alpha in the machine's byte order. The four image loaders all route into
 * GetImage, and SourceHandlerFactory::InstallHandlers registers them together with the optional
 * movie and Flash handlers when the service boots.
 */
#include "sources/ImageSource.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <wx/image.h>
#include <wx/stream.h>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"

ImageSource::ImageSource(int width, int height, VelBitmapType type)
    : bitmap_(VelBitmap::CreateBitmap(width, height, type)) {}

// The source owns its bitmap.
ImageSource::~ImageSource() {
    delete bitmap_;
}

namespace {

unsigned be16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}
unsigned long be32(const unsigned char* p) {
    return (static_cast<unsigned long>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
unsigned le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
// Casting through int32_t keeps a negative 32-bit field negative in the long it returns.
long le32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

} // namespace

// Reads only the picture size from a PNG, GIF, BMP or JPEG header, without decoding. False means
// the bytes were not recognised, or the JPEG walk hit a stop or damage before a frame header;
// GetImage then applies no size check.
bool WXWImageAdapter::DeclaredSize(const unsigned char* d, size_t n, long long& width,
                                   long long& height) {
    if (n >= 24 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0 &&
        std::memcmp(d + 12, "IHDR", 4) == 0) {
        // PNG's width and height are big-endian 32-bit fields right after the IHDR tag.
        width = be32(d + 16);
        height = be32(d + 20);
        return true;
    }
    if (n >= 10 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) {
        width = le16(d + 6);
        height = le16(d + 8);
        return true;
    }
    if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
        const unsigned long header = static_cast<unsigned long>(le32(d + 14));
        // A 12-byte header holds 16-bit sizes; larger headers hold signed 32-bit ones, whose sign
        // llabs drops so that a negative height still counts by its size.
        if (header == 12) {
            width = le16(d + 18);
            height = le16(d + 20);
        } else {
            width = std::llabs(static_cast<long long>(le32(d + 18)));
            height = std::llabs(static_cast<long long>(le32(d + 22)));
        }
        return true;
    }
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        // Walk the segments to the frame header.
        size_t at = 2;
        // Each step needs a marker and its 16-bit length within the bytes read.
        while (at + 4 <= n) {
            if (d[at] != 0xFF) {
                return false;
            }
            const unsigned char marker = d[at + 1];
            if (marker == 0xFF) {
                ++at; // fill byte
                continue;
            }
            // These markers carry no length and are skipped by their two bytes alone.
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
                continue;
            }
            const unsigned length = be16(d + at + 2);
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                               marker != 0xC8 && marker != 0xCC;
            if (frame) {
                // The frame header's height and width sit at at + 5 and at + 7, so nine bytes from
                // at must be present.
                if (at + 9 > n) {
                    return false;
                }
                height = be16(d + at + 5);
                width = be16(d + at + 7);
                return true;
            }
            // The walk stops at markers after which no frame header is looked for, and a length
            // below 2 would not move it forward.
            if (length < 2 || marker == 0xD9 || marker == 0xDA) {
                return false;
            }
            // The length counts itself but not the two marker bytes.
            at += 2 + length;
        }
    }
    return false;
}

VisualSource* WXWImageAdapter::GetImage(const Path& path) {
    VelResourcesService* resources = VelResourcesService::instance_;
    if (!resources) {
        return nullptr;
    }
    {
        // The header's size is checked before the toolkit takes the memory
        // for it. JPEG headers may carry large metadata before the size.
        std::unique_ptr<VelInputStream> in(resources->CreateInputStream(path));
        if (in) {
            // Reads up to 256 KiB; LastRead trims head to what the stream gave, so a short file is
            // parsed only as far as it goes.
            std::vector<unsigned char> head(256 * 1024);
            in->GetStream().Read(head.data(), head.size());
            head.resize(in->GetStream().LastRead());
            long long w = 0, h = 0;
            if (DeclaredSize(head.data(), head.size(), w, h) &&
                (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)) {
                Trace::UserLog("Image %s refused: its picture size %lldx%lld is too large",
                               path.GetText(), w, h);
                return nullptr;
            }
        }
    }
    // The stream above has been released before decoding starts.
    std::unique_ptr<wxImage> image(resources->CreateWxImage(path, wxBITMAP_TYPE_ANY));
    if (!image) {
        Trace::UserLog("Could not decode image %s", path.GetText());
        return nullptr;
    }
    int w = image->GetWidth();
    int h = image->GetHeight();
    if (VisualSourceService::Exists()) {
        if (VisualSizer* sizer = VisualSourceService::Instance()->GetSizer(kVisualStill)) {
            // The sizer may change w and h; the image is rescaled to match only when they differ.
            sizer->Size(w, h);
            if (w <= 0 || h <= 0) {
                Trace::UserLog("Image %s has no working size", path.GetText());
                return nullptr;
            }
            if (w != image->GetWidth() || h != image->GetHeight()) {
                image->Rescale(w, h);
            }
        }
    }
    auto* source = new ImageSource(w, h, kVelBitmap32);
    VelBitmap* bitmap = source->GetBitmap();
    if (!bitmap) {
        Trace::UserLog("Not enough memory for image %s (%dx%d)", path.GetText(), w, h);
        return source; // shows nothing, as a source whose bitmap failed
    }
    // With no System instance, or an endian value of 0, the little-endian layout is taken. Either
    // way the pixel read as a 32-bit word has alpha in the top byte, then red, green and blue.
    const bool little = !System::instance_ || System::instance_->GetEndian() == 0;
    const unsigned char* rgb = image->GetData();
    for (int y = 0; y < h; ++y) {
        // Bitmap rows step by GetRowBytes, while the toolkit's RGB data is packed three bytes per
        // pixel with no row padding.
        unsigned char* row = bitmap->GetDataPtr() + static_cast<size_t>(y) * bitmap->GetRowBytes();
        for (int x = 0; x < w; ++x, rgb += 3, row += 4) {
            // Transparency of the file is dropped: alpha is always opaque.
            if (little) {
                row[0] = rgb[2];
                row[1] = rgb[1];
                row[2] = rgb[0];
                row[3] = 255;
            } else {
                row[0] = 255;
                row[1] = rgb[0];
                row[2] = rgb[1];
                row[3] = rgb[2];
            }
        }
    }
    return source;
}

JPEGLoader::JPEGLoader() : VisualHandler(FourCC("JPEG"), "JPEG Loader") {}
VisualSource* JPEGLoader::CreateSource(const Path& path) {
    return WXWImageAdapter::Instance()->GetImage(path);
}

// The three-letter codes sit after a zero byte.
BMPLoader::BMPLoader() : VisualHandler(FourCC("\0BMP"), "BMP Loader") {}
VisualSource* BMPLoader::CreateSource(const Path& path) {
    return WXWImageAdapter::Instance()->GetImage(path);
}

PNGLoader::PNGLoader() : VisualHandler(FourCC("\0PNG"), "PNG Loader") {}
VisualSource* PNGLoader::CreateSource(const Path& path) {
    return WXWImageAdapter::Instance()->GetImage(path);
}

GIFLoader::GIFLoader() : VisualHandler(FourCC("\0GIF"), "GIF Loader") {}
VisualSource* GIFLoader::CreateSource(const Path& path) {
    return WXWImageAdapter::Instance()->GetImage(path);
}

// Null until set; InstallHandlers skips a maker that was never set.
SourceHandlerFactory::HandlerMaker SourceHandlerFactory::movieLoaderMaker_ = nullptr;
SourceHandlerFactory::HandlerMaker SourceHandlerFactory::flashLoaderMaker_ = nullptr;

void SourceHandlerFactory::SetFlashLoaderMaker(HandlerMaker maker) {
    flashLoaderMaker_ = maker;
}

void SourceHandlerFactory::SetMovieLoaderMaker(HandlerMaker maker) {
    movieLoaderMaker_ = maker;
}

void SourceHandlerFactory::InstallHandlers() {
    // The service is obtained before any handler registers into it.
    VisualSourceService::Instance();
    // Each registers itself into the service, which owns it. The movie,
    // camera and Flash handlers join here, in this order, as they exist.
    new JPEGLoader();
    new BMPLoader();
    new PNGLoader();
    if (movieLoaderMaker_) {
        movieLoaderMaker_();
    }
    new GIFLoader();
    if (flashLoaderMaker_) {
        flashLoaderMaker_();
    }
}

// Always succeeds once the handlers are installed.
bool VisualSourceService::Boot() {
    SourceHandlerFactory::InstallHandlers();
    return true;
}
