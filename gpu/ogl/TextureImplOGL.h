// The OpenGL back end of a texture.
#pragma once

#include "gpu/Texture.h"
#include "gpu/ogl/GLFunctions.h"

namespace GPU {

class PBuffer;
class RendererOGL;

class TextureImplOGL : public TextureImpl {
public:
    explicit TextureImplOGL(Texture& texture);
    ~TextureImplOGL() override;

    void DeAllocateData() override;
    int Update2DFromBitmap(VelBitmap& bitmap) override;
    int Allocate2DFromBitmap(VelBitmap& bitmap) override;
    int AllocateRenderTarget2D() override;
    int Update3DFromBitmap(VelBitmap& bitmap) override;
    int Allocate3DFromBitmap(VelBitmap& bitmap) override;

    GLuint GetName() const { return name_; }
    GLenum GetTarget() const { return target_; }
    PBuffer* GetPBuffer() const { return pbuffer_; }

private:
    // The upload triple for the texture's colour format; -20 when this
    // platform cannot upload it.
    int convertColorFormat();
    // -20 unless the bitmap's pixels and rows fit the upload format.
    int checkLayout(VelBitmap& bitmap) const;
    // The colour format converted and the bitmap's layout checked.
    int prepareUpload(VelBitmap& bitmap);
    // A new texture object bound to the target, linear and clamped.
    void newTexture();
    void SetTarget();

    GLenum pixelFormat_ = 0;
    GLenum pixelType_ = 0;
    GLint internalFormat_ = 0;
    int bytesPerPixel_ = 0;
    GLuint name_ = 0;
    GLenum target_ = 0;
    PBuffer* pbuffer_ = nullptr;
};

} // namespace GPU
