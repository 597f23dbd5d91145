// Live video inputs. The enumerator lists the cameras once and keeps one
// object per camera for the whole run; every cell naming "#camera:NAME"
// shares that object.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "foundation/Containers.h"
#include "foundation/Singleton.h"
#include "sources/VisualSource.h"

// The entries of the source browser's camera menu: 1 to 3 open the
// camera's settings dialog (3 is the one offered, "Setup..."), 5 flips
// deinterlacing.
enum CameraSetupMenuEntry {
    kCameraSetupSource = 1,
    kCameraSetupCompression = 2,
    kCameraSetupVideo = 3,
    kCameraDeinterlace = 5,
};

// One way a camera can capture: the picture format as the media framework
// names it ("mjpeg", "yuyv422"; empty: the device's choice) and the size
// (0 x 0: the device's or the description's own).
struct CameraMode {
    std::string format;
    int width = 0;
    int height = 0;
    bool operator==(const CameraMode& o) const {
        return format == o.format && width == o.width && height == o.height;
    }
    bool operator!=(const CameraMode& o) const { return !(*this == o); }
};

class Camera;

// The settings dialog a camera's "Setup..." opens. The window installs
// one; without it a set-up does nothing.
class CameraSettingsDialog : public T_Installable<CameraSettingsDialog> {
public:
    ~CameraSettingsDialog() override = default;
    // Shows `modes` with `mode` selected; true, with `mode` changed to the
    // user's choice, when the user confirms. Window thread, modal.
    virtual bool Choose(Camera& camera, const std::vector<CameraMode>& modes, CameraMode& mode) = 0;
};

class Camera : public VisualSource {
public:
    Camera(const char* name, char index);

    VisualSourceType GetType() override { return kVisualLive; }

    // Opens the settings dialog (every entry opens the same one); false at
    // once while a dialog is open, and when nothing changed. Window thread.
    virtual bool Setup(CameraSetupMenuEntry entry);
    // The capture modes the camera offers, and the one it uses.
    virtual std::vector<CameraMode> GetModes() { return {}; }
    virtual CameraMode GetMode() const { return CameraMode(); }
    // Captures in `mode` from the next picture on; false when the camera
    // does not offer it.
    virtual bool SetMode(const CameraMode& mode);
    static bool IsSettingUp() { return settingUp_; }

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
    // A settings dialog is open: a second set-up waits for it to close.
    static std::atomic<bool> settingUp_;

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
