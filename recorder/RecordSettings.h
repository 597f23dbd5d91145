// What a recording is made of (codec, container, size, rate, sound) and
// where recordings and snapshots go by default.
#pragma once

#include <ctime>
#include <string>

class AudioSource;

enum class RecordCodec {
    kH264, // libx264, quality-based (CRF)
    kHapQ, // HAP Q: for editing and playing back in VJ programs
    kMJPEG,
};

enum class RecordContainer {
    kAuto, // MP4 for H.264, MOV for HAP Q and MJPEG
    kMP4,  // H.264 only
    kMOV,
    kMKV,
};

struct RecordSettings {
    RecordCodec codec = RecordCodec::kH264;
    RecordContainer container = RecordContainer::kAuto;
    // The picture's size: the engine's output size, or a smaller one. Made
    // even (a multiple of 4 for HAP Q) by the recorder.
    int width = 1280;
    int height = 720;
    // Frames a second of the file: 25, 30, 50 or 60.
    int fps = 30;
    // H.264: the constant rate factor (0 best, 51 worst; 18 to 23 look good).
    // MJPEG: derived from it. HAP Q has no quality setting.
    int quality = 20;
    // libx264's speed preset. The fastest leaves the most of the machine to
    // the engine (about a fifth of a core at 1280x720, 30 fps, against half
    // a core for "veryfast"); the rate factor keeps the quality, the file is
    // larger.
    std::string preset = "ultrafast";
    // The sound recorded beside the picture; null: no sound track. Not
    // owned; it must outlive the recording.
    AudioSource* audio = nullptr;
};

// "H.264", "HAP Q", "MJPEG".
const char* RecordCodecName(RecordCodec codec);
// The container a recording is written in: kAuto resolved, and MP4 (which
// holds only H.264 here) replaced by MOV for the other codecs.
RecordContainer EffectiveContainer(const RecordSettings& settings);
// ".mp4", ".mov" or ".mkv".
const char* ContainerExtension(RecordContainer container);
// True for the rates a recording may have.
bool IsRecordRate(int fps);

// The user's videos folder: XDG_VIDEOS_DIR of the user-dirs file (what
// `xdg-user-dir VIDEOS` answers), else ~/Videos. Not created.
std::string DefaultRecordFolder();
// "Lumivo 2026-05-01 21-30-05" for that local time (no extension).
std::string RecordBaseName(std::time_t when);
// Makes the folder and its parents; false with the reason in `error`.
bool MakeFolder(const std::string& folder, std::string& error);
