#include "sources/ImageSource.h"

#include <cstring>
#include <memory>

#include <wx/image.h>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"

ImageSource::ImageSource(int width, int height, VelBitmapType type)
    : bitmap_(VelBitmap::CreateBitmap(width, height, type)) {}

ImageSource::~ImageSource() {
    delete bitmap_;
}

VisualSource* WXWImageAdapter::GetImage(const Path& path) {
    VelResourcesService* resources = VelResourcesService::instance_;
    if (!resources) {
        return nullptr;
    }
    std::unique_ptr<wxImage> image(resources->CreateWxImage(path, wxBITMAP_TYPE_ANY));
    if (!image) {
        Trace::UserLog("Could not decode image %s", path.GetText());
        return nullptr;
    }
    int w = image->GetWidth();
    int h = image->GetHeight();
    if (VisualSourceService::Exists()) {
        if (VisualSizer* sizer = VisualSourceService::Instance()->GetSizer(kVisualStill)) {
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
    const bool little = !System::instance_ || System::instance_->GetEndian() == 0;
    const unsigned char* rgb = image->GetData();
    for (int y = 0; y < h; ++y) {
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

SourceHandlerFactory::HandlerMaker SourceHandlerFactory::movieLoaderMaker_ = nullptr;
SourceHandlerFactory::HandlerMaker SourceHandlerFactory::flashLoaderMaker_ = nullptr;

void SourceHandlerFactory::SetFlashLoaderMaker(HandlerMaker maker) {
    flashLoaderMaker_ = maker;
}

void SourceHandlerFactory::SetMovieLoaderMaker(HandlerMaker maker) {
    movieLoaderMaker_ = maker;
}

void SourceHandlerFactory::InstallHandlers() {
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

bool VisualSourceService::Boot() {
    SourceHandlerFactory::InstallHandlers();
    return true;
}
