// Reads render targets back to the CPU on a thread of its own, with a
// context sharing the renderer's objects, so the frame loop never waits for
// the copy. Mesa's software renderer copies pixels into a pixel buffer
// object synchronously, after rasterising everything queued before the
// read (the frame's last passes): PixelReadbackOGL's read then costs the
// frame loop that whole wait. Here the frame loop only draws the picture
// into one of a ring of targets, places a fence and hands it over; the
// reading thread waits on the fence and reads in its own context, which
// waits for nothing of the frame loop's later work.
//
// Off-screen (EGL) renderers only: window contexts (GLX) share only with
// contexts of the same X connection, which the toolkit's thread uses too.
// Engine thread only, with the renderer's context available; delete it
// before the renderer.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>
#include <thread>
#include <vector>

#include "gpu/ogl/PixelReadbackOGL.h"

namespace GPU {

class EGLContextLinux;

class ThreadedReadbackOGL : public PixelReadback {
public:
    // Null when the renderer's context cannot share with one of another
    // thread (a window's), or when the thread's context cannot be made.
    static ThreadedReadbackOGL* Create(RendererOGL& renderer, const Vector2DI& size, int slots);
    ~ThreadedReadbackOGL() override;
    ThreadedReadbackOGL(const ThreadedReadbackOGL&) = delete;
    ThreadedReadbackOGL& operator=(const ThreadedReadbackOGL&) = delete;

    bool IsValid() const override { return valid_; }
    const Vector2DI& GetSize() const override { return size_; }
    int GetQueued() const override { return queued_; }
    int GetOldestUsers() const override { return queued_ ? slots_[first_].users : 0; }
    const uint8_t* MapOldest(double& tag, bool wait) override;
    void ReleaseOldest() override;

    // The picture the next read is drawn into (of this size), or null when
    // every slot holds a read not yet released.
    RenderTarget2D* NextTarget();
    // Hands the picture drawn into NextTarget to the reading thread, with
    // `tag` and `users`. False when it could not.
    bool Queue(double tag, int users);

private:
    ThreadedReadbackOGL(RendererOGL& renderer, const Vector2DI& size);
    void run();

    struct Slot {
        RenderTarget2D* target = nullptr;
        GLsync fence = nullptr; // made by the frame loop, deleted by the thread
        double tag = 0.0;
        int users = 0;
        std::vector<uint8_t> pixels;
        std::atomic<bool> read{false}; // set by the thread once pixels hold it
    };

    RendererOGL& renderer_;
    Vector2DI size_;
    std::vector<Slot> slots_;
    int first_ = 0;  // the oldest queued read
    int queued_ = 0; // reads in the ring (engine thread's count)
    bool valid_ = false;

    EGLContextLinux* context_ = nullptr;
    std::thread thread_;
    sem_t wake_;
    std::atomic<int> handed_{0}; // reads handed to the thread so far
    std::atomic<bool> quit_{false};
    std::atomic<int> started_{0}; // 1: the thread's context is current; -1: it cannot be
};

} // namespace GPU
