/*
 * Boots the camera enumerator, installs a settings dialog when none is set yet, and registers a
 * provider that lists camera names and resolves their paths for the Live Inputs branch.
 */
#include "ui/LiveInputs.h"

#include "sources/linux/LinuxCamera.h"
#include "ui/Browsers.h"
#include "ui/CameraSetupDialog.h"

void InstallLiveInputs() {
    LinuxCameraEnumerator::Boot();
    if (!CameraSettingsDialog::Get()) {
        CameraSettingsDialog::Install(new CameraSetupDialog::Chooser()); // kept for the run
    }
    VelSourceLibrary::Provider cameras;
    cameras.names = [] { return LinuxCameraEnumerator::ListedNames(); };
    cameras.pathOf = [](const std::string& listed) {
        return LinuxCameraEnumerator::PathOfListed(listed);
    };
    VelSourceLibrary::SetProvider(VelSourceLibrary::kLiveInputs, cameras);
}
