// Live video inputs. The enumerator lists the cameras once and keeps one
// object per camera for the whole run; every cell naming "#camera:NAME"
// shares that object.
#pragma once

#include <atomic>
#include <string>

#include "foundation/Containers.h"
#include "foundation/Singleton.h"
#include "sources/VisualSource.h"

class Camera : public VisualSource {
public:
    Camera(const char* name, char index);

    VisualSourceType GetType() override { return kVisualLive; }

    // Cameras keep no set-up of their own in projects.
    virtual void SetDeInterlacing(bool on) { deinterlace_ = on; }
    bool GetDeInterlacing() const { return deinterlace_; }
    virtual bool LoadSetup(char* data, unsigned size);
    virtual bool SaveSetup(char* data, unsigned& size);

    const std::string& GetName() const { return name_; }
    int GetIndex() const { return index_; }

    // A camera that cannot capture now (busy device, no usable format, a
    // description the media framework refuses) stays listed with the reason.
    virtual bool IsAvailable() const { return true; }
    virtual std::string GetProblem() const { return std::string(); }

protected:
    std::atomic<bool> deinterlace_{false};

private:
    std::string name_;
    char index_;
};

class CameraEnumerator : public T_Installable<CameraEnumerator>, public T_SimpleList<Camera> {
public:
    CameraEnumerator() : T_SimpleList<Camera>(true) {}
    // Finds the cameras; the list then keeps them for the whole run.
    virtual bool Initialize() = 0;
    // The first camera whose name is exactly `name`, or null.
    Camera* FindByName(const char* name);
};
