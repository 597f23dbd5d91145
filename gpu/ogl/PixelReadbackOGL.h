// Reads render targets back to the CPU without waiting for them: each read
// goes into the next pixel buffer object of a small ring and is mapped a
// frame or two later, once a fence placed after the copy has signalled. The
// frame loop thus never stalls on the transfer.
//
// Engine thread only, with the renderer's context available; delete it
// before the renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/GPUTypes.h"
#include "gpu/ogl/GLFunctions.h"

namespace GPU {

class RenderTarget2D;
class RendererOGL;

// Reads queued in order and taken back in order, whoever does the copy.
class PixelReadback {
public:
    virtual ~PixelReadback() = default;
    virtual bool IsValid() const = 0;
    virtual const Vector2DI& GetSize() const = 0;
    // Reads queued and not yet released.
    virtual int GetQueued() const = 0;
    // The users given with the oldest queued read (0 when none is queued).
    virtual int GetOldestUsers() const = 0;
    // The oldest queued read once its copy has finished (with `wait`, waits
    // up to a second for it): BGRA bytes, rows from the bottom, size.x x 4
    // bytes a row, valid until ReleaseOldest. Null when none is ready.
    virtual const uint8_t* MapOldest(double& tag, bool wait) = 0;
    // Frees the oldest read's buffer.
    virtual void ReleaseOldest() = 0;
};

class PixelReadbackOGL : public PixelReadback {
public:
    // `buffers` pixel buffer objects of size.x x size.y x 4 bytes.
    PixelReadbackOGL(RendererOGL& renderer, const Vector2DI& size, int buffers);
    ~PixelReadbackOGL() override;
    PixelReadbackOGL(const PixelReadbackOGL&) = delete;
    PixelReadbackOGL& operator=(const PixelReadbackOGL&) = delete;

    bool IsValid() const override { return valid_; }
    const Vector2DI& GetSize() const override { return size_; }
    int GetCapacity() const { return (int)slots_.size(); }
    int GetQueued() const override { return queued_; }

    // Starts a copy of `target` (of this size) into the next buffer,
    // remembering `tag` and `users` (the caller's flags: whom the read is
    // for) with it. False when every buffer holds a read not yet released,
    // or when the copy could not start.
    bool Queue(RenderTarget2D& target, double tag, int users = 0);
    const uint8_t* MapOldest(double& tag, bool wait) override;
    int GetOldestUsers() const override { return queued_ ? slots_[first_].users : 0; }
    // Unmaps (when mapped) and frees the oldest read's buffer.
    void ReleaseOldest() override;

private:
    struct Slot {
        GLuint buffer = 0;
        GLsync fence = nullptr;
        double tag = 0.0;
        int users = 0;
        bool mapped = false;
    };

    RendererOGL& renderer_;
    Vector2DI size_;
    std::vector<Slot> slots_;
    int first_ = 0;  // the oldest queued read
    int queued_ = 0; // reads in the ring
    bool valid_ = false;
};

} // namespace GPU
