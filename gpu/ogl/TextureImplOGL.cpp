/*
 * Backs a texture with an OpenGL texture object. The texture's colour format is first turned into
 * an upload format, pixel type, internal format and pixel size, and the bitmap is checked against
 * that pixel size. Only then is the renderer's context made current and the object created and
 * filled. Allocation sets name_ and target_, which the update path and the GetName/GetTarget
 * readers rely on, so an update needs an earlier allocation. Render targets also get a PBuffer
 * built on the texture, and DeAllocateData frees both and zeroes them so allocation can run again.
 */
#include "gpu/ogl/TextureImplOGL.h"

#include "gpu/Renderer.h"
#include "gpu/ogl/RendererOGL.h"
#include "sources/VelBitmap.h"

namespace GPU {

TextureImpl* TextureImpl::Create(Texture& texture) {
    return new TextureImplOGL(texture);
}

// The renderer is taken from the texture itself, so the back end always works through the
// texture's own renderer.
TextureImplOGL::TextureImplOGL(Texture& texture) : TextureImpl(texture, texture.GetRenderer()) {}

TextureImplOGL::~TextureImplOGL() = default;

// Fills the four upload fields from the texture's colour format and returns 0, or returns
// kErrFormat without touching them. RGB and RGBA share the 4-byte layout, so an RGB bitmap must
// also carry 4 bytes per pixel to pass checkLayout.
int TextureImplOGL::convertColorFormat() {
    switch (texture_.GetColorFormat()) {
    case kColorFormatAlpha8:
        pixelFormat_ = GL_ALPHA;
        pixelType_ = GL_UNSIGNED_BYTE;
        internalFormat_ = GL_ALPHA8;
        bytesPerPixel_ = 1;
        return 0;
    case kColorFormatRGB:
    case kColorFormatRGBA:
        // A 0xAARRGGBB host word read as BGRA with the reversed packed type
        // lands in the right channels on either byte order.
        pixelFormat_ = GL_BGRA;
        pixelType_ = GL_UNSIGNED_INT_8_8_8_8_REV;
        internalFormat_ = GL_RGBA8;
        bytesPerPixel_ = 4;
        return 0;
    case kColorFormatYCbCr422: {
        // Mesa's YCbCr 4:2:2 textures stand for Apple's; without them the
        // format is unsupported.
        RendererOGL& r = static_cast<RendererOGL&>(renderer_);
        // Without an extension list the extension cannot be confirmed, so a missing list counts as
        // unsupported.
        if (!r.GetExtensions() ||
            !r.GetExtensions()->IsExtensionAvailable("GL_MESA_ycbcr_texture")) {
            return kErrFormat;
        }
        pixelFormat_ = GL_YCBCR_MESA;
        pixelType_ = GL_UNSIGNED_SHORT_8_8_REV_MESA;
        internalFormat_ = GL_YCBCR_MESA;
        bytesPerPixel_ = 2;
        return 0;
    }
    default:
        return kErrFormat;
    }
}

// Relies on bytesPerPixel_ from convertColorFormat, so it runs after it. Example at 4 bytes per
// pixel and width 100: 400 row bytes pass (400 / 4 = 100), 402 fail the modulo test, and 396 fail
// because 99 pixels per row is under the width. A null data pointer fails too.
int TextureImplOGL::checkLayout(VelBitmap& bitmap) const {
    // The API reads bytesPerPixel_ bytes per pixel from the bitmap's memory:
    // a bitmap with other pixels or short rows would be read past its end.
    if (bitmap.GetPixelSize() != bytesPerPixel_ || bitmap.GetRowBytes() % bytesPerPixel_ != 0 ||
        bitmap.GetRowBytes() / bytesPerPixel_ < bitmap.GetWidth() || !bitmap.GetDataPtr()) {
        return kErrFormat;
    }
    return 0;
}

// Every 2D texture is an ordinary 2D texture: non-power-of-two sizes are
// native here, and the translated shaders sample through sampler2D, which
// cannot read rectangle textures.
void TextureImplOGL::SetTarget() {
    switch (texture_.GetType()) {
    case kTexture1D:
        target_ = GL_TEXTURE_1D;
        break;
    case kTexture3D:
        target_ = GL_TEXTURE_3D;
        break;
    case kTextureCube:
        target_ = GL_TEXTURE_CUBE_MAP;
        break;
    // kTexture2D and any type not listed above take this branch.
    default:
        target_ = GL_TEXTURE_2D;
        break;
    }
}

namespace {
// Uses the renderer's reported maximum and falls back to the context's GL_MAX_TEXTURE_SIZE when
// that is zero or negative, so a current context is needed. 2D callers pass depth 1, which never
// exceeds a positive limit.
bool exceedsMax(Renderer& renderer, int w, int h, int d = 1) {
    int max = renderer.GetGPUCapabilities().TextureSizeMax;
    if (max <= 0) {
        GLint v = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        max = v;
    }
    return w > max || h > max || d > max;
}

// Row stride and alignment for an upload from `bitmap`.
void unpackFor(VelBitmap& bitmap, int bytesPerPixel) {
    // Row length is counted in pixels: 400 row bytes at 4 bytes per pixel give 100, so any padding
    // past the width is skipped between rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bitmap.GetRowBytes() / bytesPerPixel);
    // Alignment 4 only when every row starts on a 4-byte boundary. For example, a 1-byte alpha
    // bitmap with 101 row bytes gets alignment 1.
    glPixelStorei(GL_UNPACK_ALIGNMENT, bitmap.GetRowBytes() % 4 == 0 ? 4 : 1);
}

// Puts back GL's default unpack state, so a later upload that does not call unpackFor reads
// tightly packed rows.
void unpackReset() {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}
} // namespace

int TextureImplOGL::prepareUpload(VelBitmap& bitmap) {
    int result = convertColorFormat();
    // Format errors come first, and the layout is checked only against fields that were just
    // filled.
    return result != 0 ? result : checkLayout(bitmap);
}

void TextureImplOGL::newTexture() {
    SetTarget();
    glGenTextures(1, &name_);
    glBindTexture(target_, name_);
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only S and T are clamped, so a 3D texture keeps GL's default wrap along R.
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Format and layout are validated before the context is taken, and the size limit is queried with
// the context current. The unpack state is reset before the error check so a failed upload cannot
// leave its stride behind. glFlush submits the upload before returning.
int TextureImplOGL::Allocate2DFromBitmap(VelBitmap& bitmap) {
    int result = prepareUpload(bitmap);
    if (result != 0) {
        return result;
    }
    RendererOGL::ContextGuard guard(static_cast<RendererOGL&>(renderer_));
    if (!guard.ok()) {
        return kErrAPI;
    }
    Texture2D& t = static_cast<Texture2D&>(texture_);
    if (exceedsMax(renderer_, t.GetSize().x, t.GetSize().y)) {
        return kErrAPI;
    }
    newTexture();
    unpackFor(bitmap, bytesPerPixel_);
    // The size comes from the texture, not the bitmap: checkLayout only ensures that each row
    // holds the width, so the bitmap must also have at least the texture's height in rows.
    glTexImage2D(target_, 0, internalFormat_, t.GetSize().x, t.GetSize().y, 0, pixelFormat_,
                 pixelType_, bitmap.GetDataPtr());
    unpackReset();
    if (RendererOGL::CheckError()) {
        return kErrAPI;
    }
    glFlush();
    return 0;
}

int TextureImplOGL::Update2DFromBitmap(VelBitmap& bitmap) {
    // With no texture object (name_ 0) there is nothing to update, and a bad layout is reported as
    // kErrAPI here. The fields from the allocation are reused, so the format is not converted
    // again.
    if (!name_ || checkLayout(bitmap) != 0) {
        return kErrAPI;
    }
    RendererOGL::ContextGuard guard(static_cast<RendererOGL&>(renderer_));
    Texture2D& t = static_cast<Texture2D&>(texture_);
    glBindTexture(target_, name_);
    unpackFor(bitmap, bytesPerPixel_);
    // Replaces the whole of level 0 at the texture's size without reallocating storage.
    glTexSubImage2D(target_, 0, 0, 0, t.GetSize().x, t.GetSize().y, pixelFormat_, pixelType_,
                    bitmap.GetDataPtr());
    unpackReset();
    if (RendererOGL::CheckError()) {
        return kErrAPI;
    }
    glFlush();
    return 0;
}

// Storage for every slice is made first, empty, and then each slice is uploaded from the bitmap,
// which holds the slices stacked vertically with size.y rows each.
int TextureImplOGL::Allocate3DFromBitmap(VelBitmap& bitmap) {
    int result = prepareUpload(bitmap);
    if (result != 0) {
        return result;
    }
    RendererOGL::ContextGuard guard(static_cast<RendererOGL&>(renderer_));
    if (!guard.ok()) {
        return kErrAPI;
    }
    Texture3D& t = static_cast<Texture3D&>(texture_);
    const Vector3DI& size = t.GetSize();
    if (exceedsMax(renderer_, size.x, size.y, size.z)) {
        return kErrAPI;
    }
    newTexture();
    unpackFor(bitmap, bytesPerPixel_);
    gl.TexImage3D(target_, 0, internalFormat_, size.x, size.y, size.z, 0, pixelFormat_, pixelType_,
                  nullptr);
    // A depth of zero skips the loop, but the empty image has already been created.
    if (size.z > 0) {
        // Slice z starts at row z * height of the stacked bitmap.
        const size_t slice = (size_t)bitmap.GetRowBytes() * (size_t)size.y;
        for (int z = 0; z < size.z; ++z) {
            gl.TexSubImage3D(target_, 0, 0, 0, z, size.x, size.y, 1, pixelFormat_, pixelType_,
                             bitmap.GetDataPtr() + slice * (size_t)z);
        }
    }
    unpackReset();
    return RendererOGL::CheckError() ? kErrAPI : 0;
}

int TextureImplOGL::Update3DFromBitmap(VelBitmap&) {
    return kErrAPI;
}

// convertColorFormat still runs so the upload fields match the format, but only RGB and RGBA get a
// buffer format. Alpha8, for instance, passes conversion and is then rejected with kErrFormat by
// the switch below.
int TextureImplOGL::AllocateRenderTarget2D() {
    int result = convertColorFormat();
    if (result != 0) {
        return result;
    }
    GLenum bufferFormat;
    switch (texture_.GetColorFormat()) {
    case kColorFormatRGB:
        bufferFormat = GL_RGB8;
        break;
    case kColorFormatRGBA:
        bufferFormat = GL_RGBA8;
        break;
    default:
        return kErrFormat;
    }
    RendererOGL& r = static_cast<RendererOGL&>(renderer_);
    RendererOGL::ContextGuard guard(r);
    if (!guard.ok()) {
        return kErrAPI;
    }
    Texture2D& t = static_cast<Texture2D&>(texture_);
    if (exceedsMax(renderer_, t.GetSize().x, t.GetSize().y)) {
        return kErrAPI;
    }
    SetTarget();
    glGenTextures(1, &name_);
    glBindTexture(target_, name_);
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The texture is created empty at bufferFormat and then handed to PBuffer::Create by name_.
    glTexImage2D(target_, 0, (GLint)bufferFormat, t.GetSize().x, t.GetSize().y, 0, GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    if (RendererOGL::CheckError()) {
        return kErrAPI;
    }
    pbuffer_ = PBuffer::Create(r, target_, bufferFormat, t.GetSize(), name_);
    // pbuffer_ is kept even when it is invalid, so DeAllocateData deletes it along with the
    // texture.
    if (pbuffer_->IsInvalid()) {
        return kErrAPI;
    }
    glFlush();
    return 0;
}

// Returns with no context work when nothing is held. Otherwise it makes the context current for
// both deletions and zeroes name_, so Update2DFromBitmap refuses until the next allocation.
void TextureImplOGL::DeAllocateData() {
    if (!pbuffer_ && !name_) {
        return;
    }
    RendererOGL::ContextGuard guard(static_cast<RendererOGL&>(renderer_));
    delete pbuffer_;
    pbuffer_ = nullptr;
    if (name_) {
        glDeleteTextures(1, &name_);
        name_ = 0;
    }
}

} // namespace GPU
