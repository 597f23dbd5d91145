// Movie sound: each playing movie with sound decodes its audio on a thread
// of its own into a ring of samples at the output's rate; one process-wide
// RtAudio output mixes the rings of every playing movie. Played forward at
// the movie's rate (faster is higher, like a turntable); silent backwards,
// paused or scratched.
#pragma once

#include <memory>
#include <string>

class MovieSoundTrack {
public:
    // The sound of the file's first audio stream, or null when it has none
    // or no output device exists (then a single log line says so).
    static std::unique_ptr<MovieSoundTrack> Open(const std::string& path, float volume);
    virtual ~MovieSoundTrack() = default;

    // Called once a frame: the movie's position (seconds) and its rate
    // (0: silent). A position far from what the sound plays makes it seek.
    virtual void Sync(double position, float rate) = 0;
    virtual void SetVolume(float volume) = 0;
};

class MovieSoundOutput {
public:
    // The JACK client (or stream) name of the output; set before the first
    // movie with sound starts.
    static void SetName(const std::string& name);
    // Closes the output device (at exit, and between tests).
    static void Shutdown();
    // Whether an output device is open.
    static bool IsOpen();
    // Which back end the output uses ("jack", "pulse", "alsa" or "none").
    static const char* ApiName();
};
