/*
 * Keeps a ring of pixel pack buffers. Queue writes at slot (first_ + queued_) mod capacity, while
 * MapOldest and ReleaseOldest work at first_, so reads come back in the order they were queued.
 * Every GL call runs under a ContextGuard, which makes the renderer's main context current and
 * restores the earlier one afterwards.
 */
#include "gpu/ogl/PixelReadbackOGL.h"

#include "gpu/Texture.h"
#include "gpu/ogl/RendererOGL.h"

namespace GPU {

PixelReadbackOGL::PixelReadbackOGL(RendererOGL& renderer, const Vector2DI& size, int buffers)
    : renderer_(renderer), size_(size) {
    // An empty size or no buffers leaves the object invalid with no slots. Every later call then
    // returns at once and the destructor does nothing.
    if (size.x < 1 || size.y < 1 || buffers < 1) {
        return;
    }
    RendererOGL::ContextGuard guard(renderer_);
    if (!guard.ok()) {
        return;
    }
    slots_.resize(buffers);
    // Four bytes a pixel: 1920 x 1080 gives 8294400 bytes per buffer. The product is formed in
    // GLsizeiptr rather than int.
    const GLsizeiptr bytes = (GLsizeiptr)size.x * size.y * 4;
    for (Slot& s : slots_) {
        gl.GenBuffers(1, &s.buffer);
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
        // Read by the CPU, written by the GL once per frame.
        gl.BufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Any GL error while creating the buffers marks the whole ring invalid.
    valid_ = !RendererOGL::CheckError();
}

PixelReadbackOGL::~PixelReadbackOGL() {
    if (slots_.empty()) {
        return;
    }
    RendererOGL::ContextGuard guard(renderer_);
    for (Slot& s : slots_) {
        if (s.mapped) {
            gl.BindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
            gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        if (s.fence) {
            gl.DeleteSync(s.fence);
        }
        if (s.buffer) {
            gl.DeleteBuffers(1, &s.buffer);
        }
    }
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

bool PixelReadbackOGL::Queue(RenderTarget2D& target, double tag, int users) {
    // A full ring refuses the read. For example, with 3 slots and 3 queued, nothing is overwritten
    // until ReleaseOldest.
    if (!valid_ || queued_ == (int)slots_.size() || target.GetSize() != size_) {
        return false;
    }
    // With 3 slots, first_ 2 and 2 queued, the new read goes to slot (2 + 2) % 3 = 1.
    Slot& s = slots_[(first_ + queued_) % slots_.size()];
    if (renderer_.QueueTargetRead(target, s.buffer) != 0) {
        return false;
    }
    RendererOGL::ContextGuard guard(renderer_);
    s.fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the copy on its way now, so the fence can signal without the
    // next frame's work.
    glFlush();
    s.tag = tag;
    s.users = users;
    ++queued_;
    return true;
}

const uint8_t* PixelReadbackOGL::MapOldest(double& tag, bool wait) {
    if (!valid_ || queued_ == 0) {
        return nullptr;
    }
    Slot& s = slots_[first_];
    RendererOGL::ContextGuard guard(renderer_);
    if (s.fence) {
        // Without wait the fence is only polled; with it, the wait lasts up to one second, given
        // in nanoseconds.
        const GLuint64 timeout = wait ? 1000000000ull : 0ull;
        const GLenum state = gl.ClientWaitSync(s.fence, 0, timeout);
        // On a timeout or failure the fence is kept, so a later call can try again.
        if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED) {
            return nullptr;
        }
        gl.DeleteSync(s.fence);
        s.fence = nullptr;
    }
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    void* p = gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)size_.x * size_.y * 4,
                                GL_MAP_READ_BIT);
    // The mapping outlives the unbind. The pointer stays valid until UnmapBuffer runs in
    // ReleaseOldest or the destructor.
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!p) {
        return nullptr;
    }
    s.mapped = true;
    tag = s.tag;
    return static_cast<const uint8_t*>(p);
}

void PixelReadbackOGL::ReleaseOldest() {
    if (queued_ == 0) {
        return;
    }
    Slot& s = slots_[first_];
    RendererOGL::ContextGuard guard(renderer_);
    if (s.mapped) {
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
        gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        s.mapped = false;
    }
    if (s.fence) {
        gl.DeleteSync(s.fence);
        s.fence = nullptr;
    }
    // Advances the ring; the slot's buffer is kept for a later Queue to reuse.
    first_ = (first_ + 1) % (int)slots_.size();
    --queued_;
}

} // namespace GPU
