// Reads the engine's pictures back to the CPU, on the engine thread: the
// headless renderer writes them to files, tests look at their pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/GPUTypes.h"

class GPUSurface;

namespace GPU {
class Renderer;
class RenderTarget2D;
class Texture2D;
} // namespace GPU

class FrameGrabber {
public:
    // Engine thread, with the renderer's context; delete it before the
    // renderer.
    explicit FrameGrabber(GPU::Renderer& renderer);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // The texture drawn over a width x height picture and read back as
    // 0xAARRGGBB words, rows from the top. False (pixels emptied) without a
    // texture or when drawing or reading fails.
    bool Grab(GPU::Texture2D* texture, int width, int height, std::vector<uint32_t>& pixels);

private:
    GPU::Renderer& renderer_;
    GPU::RenderTarget2D* target_ = nullptr;
    GPUSurface* surface_ = nullptr;
};
