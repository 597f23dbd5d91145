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

// Whether frames are drawn from their compressed blocks. Automatic: when
// every renderer made so far offers S3TC (GL_EXT_texture_compression_s3tc)
// and none is a software rasteriser (llvmpipe, softpipe), which decodes a
// block for every pixel it draws and is far slower at it than the CPU
// decoding the whole frame on the movie's worker. The environment variable
// LUMIVO_S3TC (0 never, 1 whenever S3TC is offered) or SetCompressedTextures
// overrides the automatic choice. False before the first renderer.
enum CompressedTextures : int { kCompressedAuto = 0, kCompressedNever, kCompressedAlways };
bool CompressedTexturesAvailable();
// Every renderer made so far offers S3TC.
bool CompressedTexturesOffered();
void SetCompressedTextures(CompressedTextures choice);
// Told by each renderer when its capabilities are filled.
void NoteCompressedTextureSupport(bool s3tc, bool software);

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
