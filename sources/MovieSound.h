// Movie sound: each playing movie with sound decodes its audio on a thread
// of its own into a ring of samples at the output's rate; one process-wide
// RtAudio output mixes the rings of every playing movie. Played forward at
// the movie's rate (faster is higher, like a turntable); silent backwards,
// paused or scratched. Opening a file or the device and closing a track run
// on one background thread of the output: the engine thread that starts
// and stops movies never waits for them.
#pragma once

#include <memory>
#include <string>

class MovieSoundTrack {
public:
    // The sound of the file's first audio stream, opened in the background:
    // returns at once, and the track plays once it is open. A file without
    // sound, or no output device (a single log line says so), leaves it
    // silent.
    static std::shared_ptr<MovieSoundTrack> Open(const std::string& path, float volume);
    // Lets a track go: it is stopped and freed in the background, after any
    // opening still under way.
    static void Dispose(std::shared_ptr<MovieSoundTrack>&& track);
    virtual ~MovieSoundTrack() = default;

    // Called once a frame: the movie's position (seconds) and its rate
    // (0: silent). A position far from what the sound plays makes it seek.
    virtual void Sync(double position, float rate) = 0;
    virtual void SetVolume(float volume) = 0;
    virtual float Volume() const = 0;
    // Open and mixed into the output (false while opening, or when it could
    // not open).
    virtual bool Playing() const = 0;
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
    // Waits until the tracks asked to open or to go so far have.
    static void WaitIdle();
};
