/*
 * Gives each visual source nested start and stop, once-per-timestamp triggering and a cached GPU
 * upload of its bitmap. A singleton service passes lifecycle calls to the handlers registered with
 * it and picks a handler for a path. Handlers register with the service by its four-character code
 * when they are constructed. GetSource walks handlers in container order and returns the first
 * source whose Init succeeds, tagged with the path.
 */
#include "sources/VisualSource.h"

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "gpu/Texture.h"
#include "sources/VelBitmap.h"

VisualSource::~VisualSource() {
    deleteTexture();
}

void VisualSource::deleteTexture() {
    delete texture_;
    texture_ = nullptr;
}

bool VisualSource::Init() {
    useCount_ = 0;
    return OnInit();
}

void VisualSource::Close() {
    lastTrigger_ = 0.0;
    OnClose();
}

bool VisualSource::Start() {
    // Post-increment: only the call that moves the count from 0 to 1 reaches OnStart, and the
    // count is 1 afterwards whatever OnStart returns.
    if (useCount_++ == 0) {
        return OnStart();
    }
    return true;
}

void VisualSource::Stop() {
    if (useCount_ <= 0) {
        // More stops than starts: nothing is running.
        useCount_ = 0;
        return;
    }
    // The texture goes before OnStop, so the next start uploads afresh.
    if (--useCount_ == 0) {
        deleteTexture();
        OnStop();
    }
}

void VisualSource::Trigger(double& time) {
    // Decks that trigger the same engine time advance the source once. A time of exactly 0.0 is
    // skipped after construction or Close, since that is the reset value.
    if (time != lastTrigger_) {
        lastTrigger_ = time;
        OnTrigger(time);
    }
}

GPU::BitmapTexture2D* VisualSource::GetTexture(GPU::Renderer& renderer) {
    VelBitmap* bitmap = GetBitmap();
    // A texture belongs to one bitmap object: if GetBitmap now returns another one, or null, the
    // old texture is discarded.
    if (texture_ && &texture_->GetBitmap() != bitmap) {
        deleteTexture();
    }
    if (!bitmap) {
        return texture_;
    }
    if (texture_) {
        texture_->Update();
        return texture_;
    }
    // Type-5 bitmaps let the texture pick its format; the others ask for format 2 explicitly.
    texture_ = bitmap->GetType() == kVelBitmap16Alt
                   ? GPU::BitmapTexture2D::CreateFromBitmap(renderer, *bitmap)
                   : GPU::BitmapTexture2D::CreateFromBitmap(
                         renderer, *bitmap, static_cast<GPU::TextureColorFormat>(2));
    // A texture that came out invalid is logged and deleted, so the next call tries again.
    if (texture_ && texture_->IsInvalid()) {
        Trace::UserLog("Could not make a texture of %s (error %d)", path_.GetText(),
                       texture_->GetErrorCode());
        deleteTexture();
    }
    return texture_;
}

GPU::Texture2D* VisualSource::GetFrameTexture(GPU::Renderer& renderer) {
    return GetTexture(renderer);
}

VisualHandler::VisualHandler(int fourCC, const char* name) : Device(fourCC, name) {
    AddToContainer(FourCC("SSIV"));
}

VisualSourceService::VisualSourceService()
    : DeviceContainer(FourCC("SSIV"), "Visual source service", true) {}

VisualSourceService::~VisualSourceService() = default;

bool VisualSourceService::Init(ServiceParams* params) {
    IteratorPtr<Device> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        static_cast<VisualHandler*>(it->CurrentItem())->Init(params);
    }
    return true;
}

void VisualSourceService::Close() {
    IteratorPtr<Device> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        static_cast<VisualHandler*>(it->CurrentItem())->Close();
    }
}

bool VisualSourceService::Start() {
    IteratorPtr<Device> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        static_cast<VisualHandler*>(it->CurrentItem())->Start();
    }
    return true;
}

void VisualSourceService::Stop() {
    IteratorPtr<Device> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        static_cast<VisualHandler*>(it->CurrentItem())->Stop();
    }
}

VisualSource* VisualSourceService::GetSource(const Path& path) {
    auto type = static_cast<VelFileType>(path.GetFileType());
    bool claimed = false;
    IteratorPtr<Device> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        auto* handler = static_cast<VisualHandler*>(it->CurrentItem());
        // A handler that claims the kind but gives no source, or one whose Init fails, lets the
        // next handler try.
        if (!handler->HandleType(type)) {
            continue;
        }
        claimed = true;
        VisualSource* source = handler->CreateSource(path);
        if (!source) {
            continue;
        }
        if (source->Init()) {
            source->SetPath(path);
            return source;
        }
        delete source;
    }
    // The log only appears when no handler claimed the kind; a claimed but failing path returns
    // null silently.
    if (!claimed) {
        Trace::UserLog("No loader for %s (%s)", path.GetText(),
                       type == kFileUnknown ? "not a file of a known kind" : "unsupported kind");
    }
    return nullptr;
}

void VisualSourceService::SetSizer(VisualSourceType type, VisualSizer* sizer) {
    if (type >= 0 && type < 4) {
        sizers_[type] = sizer;
    }
}

VisualSizer* VisualSourceService::GetSizer(VisualSourceType type) const {
    return (type >= 0 && type < 4) ? sizers_[type] : nullptr;
}
