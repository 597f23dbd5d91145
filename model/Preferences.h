// The user's preferences: one singleton holding them, and the file
// "prefs:Lumivo_preferences.xml" they are kept in.
#pragma once

#include <atomic>
#include <string>

#include "foundation/Singleton.h"

class PreferenceParams {
public:
    // Takes the defaults; the disable-brightness default follows whether the
    // GPU can run the copy modes.
    PreferenceParams();

    std::string background;
    int beatCount = 4;
    int slideShowTime = 3;
    std::string transition2 = "Circular Mask";
    std::string transition3 = "Rectangular Mask";
    std::string selectedMonitor;
    bool exclusiveMode = false;
    int fullScreenWidth = 640;
    int fullScreenHeight = 480;
    float previewQuality = 1.0f;
    bool disableBrightness = true;
    bool copyMaskOnA = false;
    bool playQTSound = false;
    std::string midiInterface;
    std::string finalFX = "Contrast";
    std::string lastPath;
    int autoPurgeTimer = 15;
    int autoPurgeMemory = 30;
    int scratchSensitivity = 0;
    int slideSensitivity = 0;
    // The sound input: the device's name as the sound system lists it
    // (empty: the default input), the gain applied to it, and the tempo range
    // that settles half and double time (beats per minute).
    std::string audioInput;
    float audioGain = 1.0f;
    int tempoLow = 80;
    int tempoHigh = 160;
    // Folders of effect files read besides the shipped and the user's own,
    // separated by ':'.
    std::string effectFolders;
    // MIDI endpoints the user turned off, separated by '|' (every other one
    // is used, so a device plugged in works at once).
    std::string midiInputsOff;
    std::string midiOutputsOff;
    // Remote control over OSC (UDP): off unless chosen; on the loopback
    // address unless any address is allowed.
    bool oscEnabled = false;
    int oscPort = 9000;
    bool oscAnyAddress = false;
};

class Preferences : public T_Singleton<Preferences> {
public:
    const std::string& GetBackground() const { return p_.background; }
    int GetBeatCount() const { return p_.beatCount; }
    // Seconds; read by slideshows on the engine thread.
    int GetSlideShowTime() const { return slideShowTime_.load(std::memory_order_relaxed); }
    const std::string& GetTransition2() const { return p_.transition2; }
    const std::string& GetTransition3() const { return p_.transition3; }
    const std::string& SelectedMonitor() const { return p_.selectedMonitor; }
    bool ExclusiveMode() const { return p_.exclusiveMode; }
    int GetFullScreenWidth() const { return p_.fullScreenWidth; }
    int GetFullScreenHeight() const { return p_.fullScreenHeight; }
    float GetPreviewQuality() const { return p_.previewQuality; }
    bool GetDisabledBrightness() const {
        return disableBrightness_.load(std::memory_order_relaxed);
    }
    bool GetCopyMaskOnA() const { return copyMaskOnA_.load(std::memory_order_relaxed); }
    bool GetPlayQTSound() const { return p_.playQTSound; }
    const std::string& GetMidiInterface() const { return p_.midiInterface; }
    const std::string& GetFinalFX() const { return p_.finalFX; }
    const std::string& GetLastPath() const { return p_.lastPath; }
    const std::string& GetEffectFolders() const { return p_.effectFolders; }
    int GetAutoPurgeTimer() const { return p_.autoPurgeTimer; }
    int GetAutoPurgeMemory() const { return p_.autoPurgeMemory; }
    int GetScratchSensitivity() const {
        return scratchSensitivity_.load(std::memory_order_relaxed);
    }
    int GetSlideSensitivity() const { return slideSensitivity_.load(std::memory_order_relaxed); }

    PreferenceParams GetParams() const { return p_; }
    // Replaces every field and hands the output size and preview quality to
    // the GPU engine preferences. Does not write the file.
    void SetParams(const PreferenceParams& params);

    // Reads the file; a missing or unreadable one leaves the fields as they
    // are.
    void Restore();
    // The same on the file's text (file names it in log lines).
    void RestoreText(const std::string& text, const std::string& file);
    // Writes the file. A file that could not be read is first kept aside as
    // "<name>.bad" so the user's old settings are not lost. False when the
    // file could not be written.
    bool Save();

    static std::string GetFileName(); // "prefs:Lumivo_preferences.xml"

private:
    friend class T_Singleton<Preferences>;
    Preferences();
    void passToEngine();

    PreferenceParams p_;
    // The engine thread reads these every frame while the window thread may
    // change them: kept apart as atomics, published by passToEngine.
    std::atomic<bool> disableBrightness_{false};
    std::atomic<bool> copyMaskOnA_{false};
    std::atomic<int> scratchSensitivity_{0};
    std::atomic<int> slideSensitivity_{0};
    std::atomic<int> slideShowTime_{3};
};
