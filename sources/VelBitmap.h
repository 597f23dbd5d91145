// The CPU-side pixel buffer of the whole system. Type-4 pixels are 32-bit
// words 0xAARRGGBB in host byte order (bytes B, G, R, A on little-endian).
#pragma once

enum VelBitmapType : int {
    kVelBitmapNone = 0,
    kVelBitmap8 = 1,
    kVelBitmap16 = 2,
    kVelBitmap24 = 3,
    kVelBitmap32 = 4,
    kVelBitmap16Alt = 5,
    kVelBitmap24Alt = 6,
};

class VelBitmap {
public:
    // Sets the fields; allocates nothing.
    VelBitmap(int width, int height, VelBitmapType type);
    ~VelBitmap();
    VelBitmap(const VelBitmap&) = delete;
    VelBitmap& operator=(const VelBitmap&) = delete;

    // A bitmap with its storage (none for type 0); null when allocation
    // fails.
    static VelBitmap* CreateBitmap(int width, int height, VelBitmapType type);

    // Frees an owned buffer, then adopts the given one.
    void SetContent(int width, int height, unsigned char* data, VelBitmapType type, int rowBytes,
                    bool owns);

    bool allocateSpace();
    void freeSpace();

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetRowBytes() const { return rowBytes_; }
    unsigned char* GetDataPtr() const { return data_; }
    VelBitmapType GetType() const { return type_; }
    bool OwnsData() const { return owns_; }
    int GetPixelSize() const { return PixelSize(type_); }

    static int PixelSize(int type);

private:
    int width_;
    int height_;
    unsigned char* data_ = nullptr;
    bool owns_ = true;
    int rowBytes_;
    VelBitmapType type_;
};
