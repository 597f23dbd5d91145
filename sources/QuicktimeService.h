// The media framework seam of the movie players: offscreen surfaces bound to
// a bitmap, path conversion, and the process-wide movie settings (whether
// movies play their sound). FFmpeg decodes behind it on this platform.
#pragma once

#include <atomic>
#include <string>

#include "foundation/Singleton.h"

class VelBitmap;

// An offscreen 32-bit surface whose pixels a bitmap looks at: every frame a
// movie draws into it lands in the bitmap.
class QTSGWorld {
public:
    virtual ~QTSGWorld() = default;
    // Makes the surface at the bitmap's size and binds the bitmap to it
    // (type 4, not owned by the bitmap).
    virtual bool Init(VelBitmap& bitmap) = 0;
    virtual void* GetGWorld() = 0;
};

class QuicktimeSystem : public T_Installable<QuicktimeSystem> {
public:
    ~QuicktimeSystem() override = default;
    // A surface bound to the bitmap, or null.
    virtual QTSGWorld* CreateGWorld(VelBitmap& bitmap) = 0;
    // The platform's own name of a path (here: the absolute file name).
    virtual bool PathToFSSpec(const char* path, std::string& spec) = 0;
};

class QuicktimeService : public T_Singleton<QuicktimeService> {
public:
    ~QuicktimeService() override;

    QTSGWorld* CreateGWorld(VelBitmap& bitmap);
    bool PathToFSSpec(const char* path, std::string& spec);

    // Mirrors the "QTSOUND" preference (set on the window thread, read by
    // the engine's).
    void SetPlaySound(bool on) { playSound_ = on; }
    bool GetPlaySound() const { return playSound_; }

private:
    friend class T_Singleton<QuicktimeService>;
    QuicktimeService();
    std::atomic<bool> playSound_{true};
};
