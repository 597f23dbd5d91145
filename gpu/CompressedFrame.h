// Pictures that arrive as S3TC (DXT) blocks (HAP movies): uploaded as a
// compressed texture and drawn once into a render target at the size the
// engine works at, so the rest of the engine sees an ordinary texture. The
// YCoCg form (HAP Q) is turned into RGB by that draw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/GPUTypes.h"

namespace GPU {

class Renderer;
class RenderTarget2D;
class Texture2D;

enum CompressedFormat : int {
    kCompressedDXT1 = 1,
    kCompressedDXT5 = 2,
    kCompressedYCoCgDXT5 = 3,
};

// Whether compressed frames can be drawn: every renderer made so far offers
// S3TC (GL_EXT_texture_compression_s3tc) and nothing forbade them (the
// environment variable LUMIVO_NO_S3TC, or AllowCompressedTextures(false)).
// False before the first renderer.
bool CompressedTexturesAvailable();
// Tests and tools: false makes movies decode to RGBA whatever the GPU offers.
void AllowCompressedTextures(bool allow);
// Told by each renderer when its capabilities are filled.
void NoteCompressedTextureSupport(bool s3tc);

class CompressedFrame {
public:
    // Null when the renderer cannot (no S3TC, no render target of that size).
    static CompressedFrame* Create(Renderer& renderer, const Vector2DI& size);
    virtual ~CompressedFrame() = default;

    // Uploads the blocks of a picture of width x height (`bytes` of them,
    // whole 4x4 blocks) and draws them into the texture, stretched to its
    // size. 0, or a GPU error code (the texture keeps what it showed).
    virtual int Draw(CompressedFormat format, int width, int height, const uint8_t* blocks,
                     size_t bytes) = 0;
    // The picture last drawn (a render target of the renderer).
    virtual Texture2D* GetTexture() = 0;
};

} // namespace GPU
