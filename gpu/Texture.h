// Textures: bitmap textures uploaded from a VelBitmap, 3D lookup volumes and
// render targets that are drawn into and then sampled without a copy.
#pragma once

#include <string>

#include "gpu/GPUObject.h"
#include "gpu/GPUTypes.h"

class VelBitmap;

namespace GPU {

class Renderer;
class Texture;

enum TextureType { kTexture1D = 1, kTexture2D = 2, kTexture3D = 3, kTextureCube = 4 };

enum TextureColorFormat {
    kColorFormatNone = 0,
    kColorFormatAlpha8 = 1,
    kColorFormatRGB = 2,
    kColorFormatRGBA = 3,
    kColorFormatYCbCr422 = 4,
};

// The back end of one texture.
class TextureImpl {
public:
    TextureImpl(Texture& texture, Renderer& renderer) : texture_(texture), renderer_(renderer) {}
    virtual ~TextureImpl() = default;

    virtual void DeAllocateData() = 0;
    virtual int Update2DFromBitmap(VelBitmap& bitmap) = 0;
    virtual int Allocate2DFromBitmap(VelBitmap& bitmap) = 0;
    virtual int AllocateRenderTarget2D() = 0;
    virtual int Update3DFromBitmap(VelBitmap& bitmap) = 0;
    virtual int Allocate3DFromBitmap(VelBitmap& bitmap) = 0;

    static TextureImpl* Create(Texture& texture);
    static TextureColorFormat getColorFormat(VelBitmap& bitmap);
    static int GetRowPixels(VelBitmap& bitmap);
    static int GetPixelComponentCount(VelBitmap& bitmap);

    Texture& GetTexture() { return texture_; }
    Renderer& GetRenderer() { return renderer_; }

protected:
    Texture& texture_;
    Renderer& renderer_;
};

class Texture : public Object {
public:
    ~Texture() override;

    TextureType GetType() const { return type_; }
    TextureColorFormat GetColorFormat() const { return format_; }
    unsigned long GetFlags() const { return flags_; }
    TextureImpl* GetImpl() const { return impl_; }
    Renderer& GetRenderer() const { return renderer_; }
    bool IsRenderTarget() const { return renderTarget_; }
    bool IsPot() const { return pot_; }

protected:
    Texture(Renderer& renderer, TextureType type, bool renderTarget, unsigned long flags);

public:
    TextureType type_;
    TextureColorFormat format_ = kColorFormatNone;
    unsigned long flags_;
    TextureImpl* impl_ = nullptr;
    Renderer& renderer_;
    bool renderTarget_;
    bool pot_ = false;
};

class Texture2D : public Texture {
public:
    const Vector2DI& GetSize() const { return size_; }
    Vector2DI size_;

protected:
    Texture2D(Renderer& renderer, bool renderTarget, unsigned long flags)
        : Texture(renderer, kTexture2D, renderTarget, flags) {}
    void setPot();
};

class Texture3D : public Texture {
public:
    const Vector3DI& GetSize() const { return size_; }
    Vector3DI size_;

protected:
    Texture3D(Renderer& renderer, bool renderTarget, unsigned long flags)
        : Texture(renderer, kTexture3D, renderTarget, flags) {}
    void setPot();
};

class BitmapTexture2D : public Texture2D {
public:
    // Null for a bitmap that cannot be uploaded (empty, unsupported layout).
    static BitmapTexture2D* CreateFromBitmap(Renderer& renderer, VelBitmap& bitmap);
    static BitmapTexture2D* CreateFromBitmap(Renderer& renderer, VelBitmap& bitmap,
                                             TextureColorFormat format);
    ~BitmapTexture2D() override;

    // Uploads the bitmap's current pixels: 0, or -100 on an API error.
    int Update();
    // Another bitmap of the same geometry and type; -23, -22 or -20 otherwise.
    int ChangeBitmap(VelBitmap& bitmap);
    VelBitmap& GetBitmap() { return *bitmap_; }

private:
    BitmapTexture2D(Renderer& renderer, VelBitmap& bitmap, TextureColorFormat format, bool derive);
    VelBitmap* bitmap_;
};

class BitmapTexture3D : public Texture3D {
public:
    // The bitmap holds the slices stacked vertically (height = size.y * size.z).
    static BitmapTexture3D* CreateFromBitmap(Renderer& renderer, VelBitmap& bitmap,
                                             const Vector3DI& size, TextureColorFormat format,
                                             unsigned long flags);
    ~BitmapTexture3D() override;

    // Volumes are built once: always -100.
    int Update();
    int ChangeBitmap(VelBitmap& bitmap);
    VelBitmap& GetBitmap() { return *bitmap_; }

private:
    BitmapTexture3D(Renderer& renderer, VelBitmap& bitmap, const Vector3DI& size,
                    TextureColorFormat format, unsigned long flags);
    VelBitmap* bitmap_;
};

class RenderTarget2D : public Texture2D {
public:
    // Returned even when invalid; the caller tests the flag.
    static RenderTarget2D* Create(Renderer& renderer, const Vector2DI& size,
                                  TextureColorFormat format, const std::string& name);
    ~RenderTarget2D() override;

private:
    RenderTarget2D(Renderer& renderer, const Vector2DI& size, TextureColorFormat format,
                   const std::string& name);
};

int CheckBitmapChange(VelBitmap& current, VelBitmap& next);

} // namespace GPU
