#include "sources/Camera.h"

#include <cstring>

Camera::Camera(const char* name, char index) : name_(name ? name : ""), index_(index) {
    SetPath(Path(("#camera:" + name_).c_str()));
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
