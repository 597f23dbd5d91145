/*
 * Base camera behaviour: a path built from the name, a set-up dialog that cannot open twice,
 * default modes and set-up storage, and lookup by name in the enumerator's list.
 */
#include "sources/Camera.h"

#include <cstring>

#include "foundation/Platform.h"

std::atomic<bool> Camera::settingUp_{false};

Camera::Camera(const char* name, char index) : name_(name ? name : ""), index_(index) {
    // A null name gives the path "#camera:".
    SetPath(Path(("#camera:" + name_).c_str()));
}

bool Camera::Setup(CameraSetupMenuEntry) {
    // exchange returns the previous flag, so a second call made while a dialog is open returns
    // false and leaves the flag set.
    if (settingUp_.exchange(true)) {
        return false;
    }
    bool changed = false;
    try {
        CameraSettingsDialog* dialog = CameraSettingsDialog::Get();
        const std::vector<CameraMode> modes = GetModes();
        CameraMode mode = GetMode();
        if (dialog && !modes.empty() && dialog->Choose(*this, modes, mode) && mode != GetMode()) {
            changed = SetMode(mode);
        }
    } catch (...) {
        Trace::Dump("Exception trapped in camera setup");
    }
    // Cleared even after an exception, which the catch swallows.
    settingUp_ = false;
    return changed;
}

bool Camera::SetMode(const CameraMode&) {
    return false; // a camera without modes of its own keeps the one it has
}

bool Camera::LoadSetup(char*, unsigned) {
    return true;
}

bool Camera::SaveSetup(char*, unsigned& size) {
    size = 0;
    return true;
}

Camera* CameraEnumerator::FindByName(const char* name) {
    if (!name) {
        return nullptr;
    }
    IteratorPtr<Camera> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->GetName() == name) {
            return it->CurrentItem();
        }
    }
    return nullptr;
}
