#include "ui/LiveInputs.h"

#include "sources/linux/LinuxCamera.h"
#include "ui/Browsers.h"

void InstallLiveInputs() {
    LinuxCameraEnumerator::Boot();
    VelSourceLibrary::Provider cameras;
    cameras.names = [] { return LinuxCameraEnumerator::ListedNames(); };
    cameras.pathOf = [](const std::string& listed) {
        return LinuxCameraEnumerator::PathOfListed(listed);
    };
    VelSourceLibrary::SetProvider(VelSourceLibrary::kLiveInputs, cameras);
}
