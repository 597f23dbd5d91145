/*
 * Turns on a media-layer preference when it is not already on. Run enters the media layer through
 * the MediaCalls it is given and asks for its version. At kFlashPreferenceVersion or later it
 * checks the preference with IsFlashEnabled and writes it with EnableFlash when it is off. It
 * leaves the media layer in every case and returns 0. The preference is an atom container with one
 * child under one parent, whose data must be exactly the two codes.
 */
#include "flashgate/FlashGate.h"

#include <cstdint>
#include <cstring>

#include "medialayer/MediaLayer.h"

namespace flashgate {

using namespace media;

namespace {
constexpr OSType kScmh = MakeType("scmh");
constexpr OSType kXmpt = MakeType("xmpt");
// The two codes are stored as native 32-bit words; reader and writer agree.
constexpr int32_t kFlashCodes[2] = {MakeType("flsh"), MakeType("appl")};
} // namespace

MediaCalls RealMediaCalls() {
    return MediaCalls{[] { return EnterMovies(); }, [] { ExitMovies(); },
                      [](int selector, long* response) { return Gestalt(selector, response); }};
}

// 0 when the version query fails.
long QT_GetQTVersion() {
    long version = 0;
    return Gestalt(gestaltQuickTimeVersion, &version) == noErr ? version : 0;
}

// Every early return disposes of the container it got. The data pointer points into the container,
// so it is read while the container is locked and copied out with memcpy, which needs no
// alignment.
bool IsFlashEnabled() {
    QTAtomContainer prefs = nullptr;
    if (GetQuickTimePreference(kScmh, &prefs) != noErr || !prefs) {
        return false;
    }
    QTAtom scmh = QTFindChildByIndex(prefs, kParentAtomIsContainer, kScmh, 1, nullptr);
    if (!scmh) {
        QTDisposeAtomContainer(prefs);
        return false;
    }
    QTAtom xmpt = QTFindChildByIndex(prefs, scmh, kXmpt, 1, nullptr);
    if (!xmpt) {
        QTDisposeAtomContainer(prefs);
        return false;
    }
    bool enabled = false;
    QTLockContainer(prefs);
    long size = 0;
    char* data = nullptr;
    if (QTGetAtomDataPtr(prefs, xmpt, &size, &data) == noErr && size == 8 && data) {
        int32_t words[2];
        memcpy(words, data, sizeof words);
        enabled = words[0] == kFlashCodes[0] && words[1] == kFlashCodes[1];
    }
    QTUnlockContainer(prefs);
    QTDisposeAtomContainer(prefs);
    return enabled;
}

// Succeeds only when the stored preference reads back as enabled.
bool EnableFlash() {
    QTAtomContainer prefs = nullptr;
    if (QTNewAtomContainer(&prefs) != noErr || !prefs) {
        return false;
    }
    bool stored = false;
    QTAtom scmh = 0;
    if (QTInsertChild(prefs, kParentAtomIsContainer, kScmh, 0, 1, 0, nullptr, &scmh) == noErr &&
        QTInsertChild(prefs, scmh, kXmpt, 0, 1, sizeof kFlashCodes, kFlashCodes, nullptr) ==
            noErr) {
        stored = SetQuickTimePreference(kScmh, prefs) == noErr;
    }
    QTDisposeAtomContainer(prefs);
    return stored && IsFlashEnabled();
}

// A failing EnterMovies is reported, but the check still runs.
int Run(const MediaCalls& media, FILE* err) {
    if (media.enterMovies() != noErr) {
        fputs("FlashGate: Error with EnterMovies\n", err);
    }
    long version = 0;
    if (media.gestalt(gestaltQuickTimeVersion, &version) != noErr ||
        version < kFlashPreferenceVersion) {
        fputs("FlashGate: Nothing to do here\n", err);
    } else {
        fputs("FlashGate: We are running QuickTime 7.1.3 or latter\n", err);
        if (IsFlashEnabled()) {
            fputs("FlashGate: Flash is enabled\n", err);
        } else {
            fputs("FlashGate: Enabled Flash!!\n", err);
            EnableFlash();
        }
    }
    media.exitMovies();
    return 0;
}

} // namespace flashgate
