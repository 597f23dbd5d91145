// Visual sources: every producer of frames (stills, movies, Flash, cameras,
// slideshows, generated visuals), the handlers that create them from a path
// and the service that chooses a handler by the path's kind.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/Path.h"
#include "foundation/Services.h"
#include "foundation/Singleton.h"

class VelBitmap;

namespace GPU {
class Renderer;
class Texture2D;
class BitmapTexture2D;
} // namespace GPU

enum VisualSourceType : int {
    kVisualStill = 0,
    kVisualMovie = 1,
    kVisualLive = 2,
    kVisualFlash = 3,
};

class VisualSource {
public:
    VisualSource() = default;
    virtual ~VisualSource();
    VisualSource(const VisualSource&) = delete;
    VisualSource& operator=(const VisualSource&) = delete;

    // The current frame, or null when there is nothing to show.
    virtual VelBitmap* GetBitmap() = 0;
    // The current frame as a texture of the renderer (engine thread only).
    virtual GPU::BitmapTexture2D* GetTexture(GPU::Renderer& renderer);
    // The texture the engine shows: GetTexture's upload of the bitmap, or,
    // for a source that draws on the GPU itself (a generator), its own image.
    virtual GPU::Texture2D* GetFrameTexture(GPU::Renderer& renderer);
    virtual void OnTrigger(double& time) = 0;
    virtual VisualSourceType GetType() = 0;
    virtual bool OnInit() = 0;
    virtual void OnClose() = 0;
    virtual bool OnStart() = 0;
    virtual void OnStop() = 0;
    // A frame newer than the last GetBitmap is ready.
    virtual bool Updated() = 0;
    // A still for thumbnails; the source keeps it.
    virtual VelBitmap* GetSnapshot() = 0;

    bool Init();
    void Close();
    // Nested: only the first Start and the last Stop reach the source.
    bool Start();
    void Stop();
    // Advances once per distinct time stamp.
    void Trigger(double& time);
    const Path& GetPath() const { return path_; }
    void SetPath(const Path& path) { path_ = path; }

    int GetUseCount() const { return useCount_; }
    bool HasTexture() const { return texture_ != nullptr; }

    // Holds taken by the engine side (graph events waiting in the queue,
    // source elements): the visual library never purges a held visual. Taken
    // on the window thread, or on the engine thread while another hold
    // already exists, so a count of 0 seen by the window thread stays 0. The
    // count lives apart from the visual, so that a hold outliving it (a
    // library reset or the exit with events still queued) releases safely.
    using HoldCount = std::shared_ptr<std::atomic<int>>;
    const HoldCount& GetHoldCount() const { return holds_; }
    bool IsHeld() const { return holds_->load(std::memory_order_acquire) > 0; }

protected:
    // Drops the texture (engine thread): the next GetTexture makes a new one.
    void ReleaseTexture() { deleteTexture(); }

private:
    void deleteTexture();

    HoldCount holds_ = std::make_shared<std::atomic<int>>(0);
    int useCount_ = 0;
    double lastTrigger_ = 0.0;
    Path path_;
    GPU::BitmapTexture2D* texture_ = nullptr;
};

// One hold on a visual (or on none), released when the holder goes.
class VisualHold {
public:
    VisualHold() = default;
    explicit VisualHold(VisualSource* visual) { Reset(visual); }
    VisualHold(const VisualHold& other) { Reset(other.visual_); }
    VisualHold& operator=(const VisualHold& other) {
        Reset(other.visual_);
        return *this;
    }
    ~VisualHold() { Reset(nullptr); }

    void Reset(VisualSource* visual) {
        // The same visual again: nothing (another one made where a freed one
        // lay has a count of its own).
        if (visual == visual_ && (!visual || visual->GetHoldCount() == count_)) {
            return;
        }
        VisualSource::HoldCount count = visual ? visual->GetHoldCount() : nullptr;
        if (count) {
            count->fetch_add(1, std::memory_order_relaxed);
        }
        if (count_) {
            count_->fetch_sub(1, std::memory_order_acq_rel);
        }
        visual_ = visual;
        count_ = std::move(count);
    }
    VisualSource* Get() const { return visual_; }

private:
    VisualSource* visual_ = nullptr;
    VisualSource::HoldCount count_;
};

// Replaces a natural size by the size a source works at.
class VisualSizer {
public:
    virtual ~VisualSizer() = default;
    virtual void Size(int& width, int& height) = 0;
};

struct ServiceParams;

class VisualHandler : public Device {
public:
    // Registers the handler with the visual source service.
    VisualHandler(int fourCC, const char* name);
    virtual bool Init(ServiceParams*) { return true; }
    virtual void Close() {}
    virtual bool Start() { return true; }
    virtual void Stop() {}
    // A new source (the caller owns it), or null.
    virtual VisualSource* CreateSource(const Path& path) = 0;
    virtual bool HandleType(VelFileType type) = 0;
};

class VisualSourceService : public DeviceContainer, public T_Singleton<VisualSourceService> {
public:
    ~VisualSourceService() override;

    // Installs the handlers.
    static bool Boot();

    bool Init(ServiceParams* params);
    void Close();
    bool Start();
    void Stop();

    // The first handler claiming the path's kind whose source initialises;
    // null when none does.
    VisualSource* GetSource(const Path& path);

    void SetSizer(VisualSourceType type, VisualSizer* sizer);
    VisualSizer* GetSizer(VisualSourceType type) const;

private:
    friend class T_Singleton<VisualSourceService>;
    VisualSourceService();
    VisualSizer* sizers_[4] = {nullptr, nullptr, nullptr, nullptr};
};
