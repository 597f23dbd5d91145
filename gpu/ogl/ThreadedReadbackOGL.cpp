/*
 * Runs a read-back ring. Create builds one RGBA render target and one CPU pixel buffer per slot, a
 * second EGL context sharing the main one, and the reading thread. The engine thread takes
 * NextTarget, draws into it and calls Queue to fence it and wake the thread, then calls MapOldest
 * and ReleaseOldest in the same order. Both sides walk the slots in ring order: first_ and queued_
 * belong to the engine thread, next and done to the reading thread. handed_, each slot's read flag
 * and the semaphore carry the hand-over between them.
 */
#include "gpu/ogl/ThreadedReadbackOGL.h"

#include <chrono>

#include "gpu/Texture.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/TextureImplOGL.h"
#include "gpu/ogl/linux/GLContextLinux.h"

namespace GPU {

// Fails before any work unless the main context is an EGL one and the size and slot count are
// positive. A target is made for every slot even after one fails, because ok only decides whether
// the thread's context is built; the destructor frees them all.
ThreadedReadbackOGL* ThreadedReadbackOGL::Create(RendererOGL& renderer, const Vector2DI& size,
                                                 int slots) {
    auto* main = dynamic_cast<EGLContextLinux*>(renderer.GetMainContext());
    if (!main || size.x < 1 || size.y < 1 || slots < 1) {
        return nullptr;
    }
    auto* r = new ThreadedReadbackOGL(renderer, size);
    {
        RendererOGL::ContextGuard guard(renderer);
        if (!guard.ok()) {
            delete r;
            return nullptr;
        }
        r->slots_ = std::vector<Slot>(slots);
        bool ok = true;
        for (Slot& s : r->slots_) {
            s.target =
                RenderTarget2D::Create(renderer, size, kColorFormatRGBA, "Read-back picture");
            ok = ok && s.target && !s.target->IsInvalid();
            // Four bytes per pixel with packed rows: a 640×480 picture takes 1,228,800 bytes,
            // which matches the thread's pack alignment of 4.
            s.pixels.resize((size_t)size.x * size.y * 4);
        }
        // Made here, where the function table may be loaded; current on
        // the reading thread only.
        r->context_ = ok ? EGLContextLinux::Create(main) : nullptr;
        // EGLContextLinux::Create leaves the new context current on this thread, so the main
        // context is made current again before the guard ends.
        main->MakeCurrent();
        if (!r->context_) {
            delete r;
            return nullptr;
        }
    }
    r->thread_ = std::thread([r] { r->run(); });
    // Waits up to 5 seconds for the thread to report. If started_ is still 0 after that, Create
    // fails, and the destructor's quit_ and post stop the thread whenever it gets going.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (r->started_ == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (r->started_ != 1) {
        delete r; // the thread's context could not be made current
        return nullptr;
    }
    // valid_ gates NextTarget, Queue and MapOldest, and it is set only once the thread's context
    // is current.
    r->valid_ = true;
    return r;
}

ThreadedReadbackOGL::ThreadedReadbackOGL(RendererOGL& renderer, const Vector2DI& size)
    : renderer_(renderer), size_(size) {
    sem_init(&wake_, 0, 0);
}

ThreadedReadbackOGL::~ThreadedReadbackOGL() {
    // quit_ is set before the post so the woken thread leaves both loops. Only after the join are
    // the slots' GL objects deleted under the main context, so nothing is freed while the thread
    // is reading.
    quit_ = true;
    sem_post(&wake_);
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        RendererOGL::ContextGuard guard(renderer_);
        for (Slot& s : slots_) {
            if (s.fence) {
                gl.DeleteSync(s.fence); // handed but never read
            }
            delete s.target;
        }
    }
    // By now the thread has released this context in run(). It is null when Create failed before
    // building it.
    delete context_;
    sem_destroy(&wake_);
}

RenderTarget2D* ThreadedReadbackOGL::NextTarget() {
    if (!valid_ || queued_ == (int)slots_.size()) {
        return nullptr;
    }
    // The slot after the last queued one: with 3 slots, first_ 2 and queued_ 2, this is (2 + 2) %
    // 3 = 1.
    return slots_[(first_ + queued_) % slots_.size()].target;
}

// Must follow drawing into the slot NextTarget returned, since the fence covers whatever the main
// context has issued so far. The slot's fields are written before the release increment of
// handed_, which the thread reads with acquire, so it sees the fence, tag and users. A failed
// fence leaves the ring unchanged.
bool ThreadedReadbackOGL::Queue(double tag, int users) {
    if (!valid_ || queued_ == (int)slots_.size()) {
        return false;
    }
    Slot& s = slots_[(first_ + queued_) % slots_.size()];
    RendererOGL::ContextGuard guard(renderer_);
    s.fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!s.fence) {
        return false;
    }
    // The drawing on its way, so the fence can signal without more work.
    glFlush();
    s.tag = tag;
    s.users = users;
    s.read.store(false, std::memory_order_relaxed);
    ++queued_;
    handed_.fetch_add(1, std::memory_order_release);
    sem_post(&wake_);
    return true;
}

// The slot stays queued, and the pointer stays valid until ReleaseOldest. Without wait it returns
// null while the thread is still on the slot. With wait it polls every half millisecond for up to
// 1 second, and a timeout also returns null with tag untouched.
const uint8_t* ThreadedReadbackOGL::MapOldest(double& tag, bool wait) {
    if (!valid_ || queued_ == 0) {
        return nullptr;
    }
    Slot& s = slots_[first_];
    if (!s.read.load(std::memory_order_acquire)) {
        if (!wait) {
            return nullptr;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!s.read.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > until) {
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    tag = s.tag;
    return s.pixels.data();
}

void ThreadedReadbackOGL::ReleaseOldest() {
    if (queued_ == 0) {
        return;
    }
    Slot& s = slots_[first_];
    if (!s.read.load(std::memory_order_acquire)) {
        // Given up before the thread read it: the thread may still be on
        // it, so the slot waits until it has.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!s.read.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // After the 5-second wait the slot is released whether or not it was read. Clearing read means
    // the flag starts false when NextTarget hands the slot out again.
    s.read.store(false, std::memory_order_relaxed);
    first_ = (first_ + 1) % (int)slots_.size();
    --queued_;
}

// Handles slots strictly in ring order, matching Queue, and counts done against handed_, so one
// post covering several queued reads still gets each of them handled. A failing sem_wait is simply
// retried.
void ThreadedReadbackOGL::run() {
    if (!context_->MakeCurrent()) {
        started_ = -1;
        return;
    }
    started_ = 1;
    // One framebuffer per slot, made on the slot's first read and kept afterwards, since it
    // belongs to this context and its attachment never changes.
    std::vector<GLuint> fbos(slots_.size(), 0);
    int next = 0, done = 0;
    while (!quit_) {
        while (sem_wait(&wake_) != 0) {
        }
        while (!quit_ && done < handed_.load(std::memory_order_acquire)) {
            Slot& s = slots_[next];
            {
                // The frame loop's drawing of the picture has ended.
                while (!quit_ && s.fence) {
                    // The bounded wait lets quit_ be checked between waits. A failed wait is
                    // treated like a signalled one, so the read then goes ahead.
                    const GLenum state = gl.ClientWaitSync(s.fence, 0, 100000000ull);
                    if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED ||
                        state == GL_WAIT_FAILED) {
                        break;
                    }
                }
                // On quit the slot keeps its fence, which the destructor deletes.
                if (quit_) {
                    break;
                }
                gl.DeleteSync(s.fence);
                s.fence = nullptr;
                auto* impl = static_cast<TextureImplOGL*>(s.target->GetImpl());
                if (!fbos[next]) {
                    gl.GenFramebuffers(1, &fbos[next]);
                    gl.BindFramebuffer(GL_FRAMEBUFFER, fbos[next]);
                    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, impl->GetTarget(),
                                            impl->GetName(), 0);
                }
                gl.BindFramebuffer(GL_FRAMEBUFFER, fbos[next]);
                glPixelStorei(GL_PACK_ALIGNMENT, 4);
                // Uses the same format and type as the texture uploads and packs rows at 4-byte
                // alignment into the buffer Create sized.
                glReadPixels(0, 0, size_.x, size_.y, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                             s.pixels.data());
            }
            // The release store publishes the pixels to MapOldest's and ReleaseOldest's acquire
            // loads.
            s.read.store(true, std::memory_order_release);
            next = (next + 1) % (int)slots_.size();
            ++done;
        }
    }
    // The framebuffers are deleted in the context that owns them before it is released, so the
    // destructor can destroy the context from the engine thread.
    for (GLuint& f : fbos) {
        if (f) {
            gl.DeleteFramebuffers(1, &f);
        }
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    context_->Release();
}

} // namespace GPU
