// Still images: decoded through the toolkit, shrunk to their working size,
// held in one 32-bit bitmap.
#pragma once

#include "foundation/Singleton.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"

class ImageSource : public VisualSource {
public:
    ImageSource(int width, int height, VelBitmapType type);
    ~ImageSource() override;

    VelBitmap* GetBitmap() override { return bitmap_; }
    void OnTrigger(double&) override {}
    VisualSourceType GetType() override { return kVisualStill; }
    bool OnInit() override { return true; }
    void OnClose() override {}
    bool OnStart() override { return true; }
    void OnStop() override {}
    // A still never changes: the engine uploads it once per start.
    bool Updated() override { return false; }
    VelBitmap* GetSnapshot() override { return bitmap_; }

private:
    VelBitmap* bitmap_;
};

class WXWImageAdapter : public T_Singleton<WXWImageAdapter> {
public:
    // Pictures larger than this on a side, or of more pixels in all, are
    // refused before they are decoded (the toolkit takes the memory of any
    // size a header declares).
    static constexpr int kMaxSide = 16384;
    static constexpr long long kMaxPixels = 128ll << 20;
    // The picture size a PNG, JPEG, GIF or BMP header declares; false when
    // the bytes are none of these or end before it.
    static bool DeclaredSize(const unsigned char* data, size_t size, long long& width,
                             long long& height);

    // A still image source for the file or resource, or null when it cannot
    // be decoded.
    VisualSource* GetImage(const Path& path);

private:
    friend class T_Singleton<WXWImageAdapter>;
    WXWImageAdapter() = default;
};

// Handlers of the still image kinds.
class JPEGLoader : public VisualHandler {
public:
    JPEGLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override { return type == kFileJPEG; }
};

class BMPLoader : public VisualHandler {
public:
    BMPLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override { return type == kFileBMP; }
};

class PNGLoader : public VisualHandler {
public:
    PNGLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override { return type == kFilePNG; }
};

class GIFLoader : public VisualHandler {
public:
    GIFLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override { return type == kFileGIF; }
};

class SourceHandlerFactory {
public:
    // Creates the service if needed and the handlers in their fixed order.
    static void InstallHandlers();
    // The movie loader lives in a library of its own (it needs the
    // decoders); its boot names the function that makes it, and the handler
    // then takes its place between the PNG and GIF loaders.
    using HandlerMaker = VisualHandler* (*)();
    static void SetMovieLoaderMaker(HandlerMaker maker);
    // The Flash loader likewise; it comes after the GIF loader (and the
    // camera handler's place: cameras are found by name, not by handler).
    static void SetFlashLoaderMaker(HandlerMaker maker);

private:
    static HandlerMaker movieLoaderMaker_;
    static HandlerMaker flashLoaderMaker_;
};
