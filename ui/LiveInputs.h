// The source browser's "Live Inputs" branch: the cameras.
#pragma once

// Installs the camera enumerator (it lists the cameras when first asked) and
// the cameras' settings dialog, lets "#camera:NAME" cells find them, and has
// the branch list them: an unavailable camera shows why and drags nothing. Call once the visual
// source service is booted, before a project loads and before the main
// window initialises its browsers.
void InstallLiveInputs();
