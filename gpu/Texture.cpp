/*
 * Wraps GPU textures built from bitmaps or allocated as render targets, with the platform work
 * done by a TextureImpl created in the Texture constructor. Each concrete constructor sets size
 * and format, records whether every side is a power of two, then asks the impl to allocate. Any
 * failure marks the object invalid, and the CreateFromBitmap factories then delete it and return
 * null. Bitmap textures keep a pointer to their bitmap, so Update reads whichever bitmap
 * ChangeBitmap last accepted, and ChangeBitmap accepts only one of equal size, row bytes and type.
 */
#include "gpu/Texture.h"

#include "foundation/Platform.h"
#include "gpu/Renderer.h"
#include "gpu/Transform.h"
#include "sources/VelBitmap.h"

namespace GPU {

// Both the 8-bit and 16-bit single types become alpha only; unknown types give kColorFormatNone.
TextureColorFormat TextureImpl::getColorFormat(VelBitmap& bitmap) {
    switch (bitmap.GetType()) {
    case kVelBitmap8:
    case kVelBitmap16:
        return kColorFormatAlpha8;
    case kVelBitmap24:
        return kColorFormatRGB;
    case kVelBitmap32:
        return kColorFormatRGBA;
    case kVelBitmap16Alt:
        return kColorFormatYCbCr422;
    default:
        return kColorFormatNone;
    }
}

// Pixels per row including any padding, from row bytes over pixel size: 1024 row bytes of 4-byte
// pixels give 256. Types not listed give 0.
int TextureImpl::GetRowPixels(VelBitmap& bitmap) {
    switch (bitmap.GetType()) {
    case kVelBitmap8:
    case kVelBitmap24:
    case kVelBitmap32:
    case kVelBitmap16Alt:
        return bitmap.GetRowBytes() / bitmap.GetPixelSize();
    default:
        return 0;
    }
}

// Only the 24-bit and 32-bit types report components, 3 and 4; every other type gives 0.
int TextureImpl::GetPixelComponentCount(VelBitmap& bitmap) {
    switch (bitmap.GetType()) {
    case kVelBitmap24:
        return 3;
    case kVelBitmap32:
        return 4;
    default:
        return 0;
    }
}

Texture::Texture(Renderer& renderer, TextureType type, bool renderTarget, unsigned long flags)
    : Object("Texture2D"), type_(type), flags_(flags), renderer_(renderer),
      renderTarget_(renderTarget) {
    // Counted under render targets or under textures. The impl exists before any derived
    // constructor body runs, so those constructors can allocate through it.
    countAs(renderTarget ? kObjectRenderTarget : kObjectTexture);
    impl_ = TextureImpl::Create(*this);
}

Texture::~Texture() {
    if (impl_) {
        // The impl's data is freed before the impl itself is deleted.
        impl_->DeAllocateData();
        delete impl_;
    }
}

// Example: 256 by 128 sets pot_, and 256 by 100 clears it.
void Texture2D::setPot() {
    pot_ = MathToolbox::IsPoweredByTwo((unsigned long)size_.x) &&
           MathToolbox::IsPoweredByTwo((unsigned long)size_.y);
}

void Texture3D::setPot() {
    pot_ = MathToolbox::IsPoweredByTwo((unsigned long)size_.x) &&
           MathToolbox::IsPoweredByTwo((unsigned long)size_.y) &&
           MathToolbox::IsPoweredByTwo((unsigned long)size_.z);
}

// Checks run in the order size, row bytes, type, and the first mismatch decides the code. 0 means
// the bitmap can replace the current one.
int CheckBitmapChange(VelBitmap& current, VelBitmap& next) {
    if (next.GetWidth() != current.GetWidth() || next.GetHeight() != current.GetHeight()) {
        return kErrBitmapSize;
    }
    if (next.GetRowBytes() != current.GetRowBytes()) {
        return kErrRowBytes;
    }
    if (next.GetType() != current.GetType()) {
        return kErrFormat;
    }
    return 0;
}

BitmapTexture2D::BitmapTexture2D(Renderer& renderer, VelBitmap& bitmap, TextureColorFormat format,
                                 bool derive)
    : Texture2D(renderer, false, 0), bitmap_(&bitmap) {
    size_ = Vector2DI(bitmap.GetWidth(), bitmap.GetHeight());
    // A bitmap with no data, or with a side of 0 or less, is rejected before anything is
    // allocated.
    if (size_.x <= 0 || size_.y <= 0 || !bitmap.GetDataPtr()) {
        setInvalid(kErrConstruction);
        return;
    }
    setPot();
    // When derive is set, the format comes from the bitmap type and format is ignored.
    format_ = derive ? TextureImpl::getColorFormat(bitmap) : format;
    if (impl_->Allocate2DFromBitmap(bitmap) != 0) {
        setInvalid(kErrConstruction);
        return;
    }
    Trace::Dump("BitmapTexture2D %dx%d CREATED", size_.x, size_.y);
}

BitmapTexture2D::~BitmapTexture2D() {
    if (!invalid_) {
        Trace::Dump("BitmapTexture2D %dx%d DELETED", size_.x, size_.y);
    }
}

BitmapTexture2D* BitmapTexture2D::CreateFromBitmap(Renderer& renderer, VelBitmap& bitmap) {
    BitmapTexture2D* t = new BitmapTexture2D(renderer, bitmap, kColorFormatNone, true);
    if (t->IsInvalid()) {
        delete t;
        return nullptr;
    }
    return t;
}

BitmapTexture2D* BitmapTexture2D::CreateFromBitmap(Renderer& renderer, VelBitmap& bitmap,
                                                   TextureColorFormat format) {
    BitmapTexture2D* t = new BitmapTexture2D(renderer, bitmap, format, false);
    if (t->IsInvalid()) {
        delete t;
        return nullptr;
    }
    return t;
}

int BitmapTexture2D::Update() {
    // Reads the current bitmap_, which the texture holds only by pointer, so that bitmap must
    // still exist.
    return impl_->Update2DFromBitmap(*bitmap_);
}

int BitmapTexture2D::ChangeBitmap(VelBitmap& bitmap) {
    int result = CheckBitmapChange(*bitmap_, bitmap);
    if (result == 0) {
        // Only the pointer changes; the texture's contents stay as they are until Update.
        bitmap_ = &bitmap;
    }
    return result;
}

BitmapTexture3D::BitmapTexture3D(Renderer& renderer, VelBitmap& bitmap, const Vector3DI& size,
                                 TextureColorFormat format, unsigned long flags)
    : Texture3D(renderer, false, flags), bitmap_(&bitmap) {
    size_ = size;
    // The bitmap holds the z slices one under another: size (16, 16, 4) needs a 16 by 64 bitmap.
    // The product is taken in long.
    if (bitmap.GetWidth() != size.x || (long)bitmap.GetHeight() != (long)size.y * size.z ||
        size == Vector3DI(0, 0, 0) || !bitmap.GetDataPtr()) {
        setInvalid(kErrConstruction);
        return;
    }
    setPot();
    format_ = format;
    if (impl_->Allocate3DFromBitmap(bitmap) != 0) {
        setInvalid(kErrConstruction);
        return;
    }
    Trace::Dump("BitmapTexture3D %dx%d CREATED", bitmap.GetWidth(), bitmap.GetHeight());
}

BitmapTexture3D::~BitmapTexture3D() {
    if (!invalid_) {
        Trace::Dump("BitmapTexture3D %dx%d DELETED", bitmap_->GetWidth(), bitmap_->GetHeight());
    }
}

BitmapTexture3D* BitmapTexture3D::CreateFromBitmap(Renderer& renderer, VelBitmap& bitmap,
                                                   const Vector3DI& size, TextureColorFormat format,
                                                   unsigned long flags) {
    BitmapTexture3D* t = new BitmapTexture3D(renderer, bitmap, size, format, flags);
    if (t->IsInvalid()) {
        delete t;
        return nullptr;
    }
    return t;
}

int BitmapTexture3D::Update() {
    // Always returns kErrAPI; the 3D texture is not refreshed from its bitmap.
    return kErrAPI;
}

int BitmapTexture3D::ChangeBitmap(VelBitmap& bitmap) {
    int result = CheckBitmapChange(*bitmap_, bitmap);
    if (result == 0) {
        bitmap_ = &bitmap;
    }
    return result;
}

RenderTarget2D::RenderTarget2D(Renderer& renderer, const Vector2DI& size, TextureColorFormat format,
                               const std::string& name)
    : Texture2D(renderer, true, 0) {
    name_ = name;
    size_ = size;
    if (size.x < 1 || size.y < 1) {
        setInvalid(kErrConstruction);
        return;
    }
    setPot();
    format_ = format;
    int result = impl_->AllocateRenderTarget2D();
    if (result != 0) {
        // Keeps the allocation's own error code, whereas the size check uses kErrConstruction.
        setInvalid(result);
        return;
    }
    Trace::Dump("RenderTarget2D %dx%d CREATED for %s", size.x, size.y, name.c_str());
}

RenderTarget2D::~RenderTarget2D() {
    if (!invalid_) {
        Trace::Dump("RenderTarget2D %dx%d DELETED", size_.x, size_.y);
    }
}

RenderTarget2D* RenderTarget2D::Create(Renderer& renderer, const Vector2DI& size,
                                       TextureColorFormat format, const std::string& name) {
    // Unlike the bitmap factories, this returns the object even when it is invalid, so callers
    // check IsInvalid.
    return new RenderTarget2D(renderer, size, format, name);
}

} // namespace GPU
