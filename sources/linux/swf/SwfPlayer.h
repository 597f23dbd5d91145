// Our own player for the common subset of SWF (Flash) files: timelines,
// shapes, bitmaps, sprites, colour transforms, static text and edit-text
// fields bound to variables, and the frame actions that loops use. Drawn
// with Cairo into 32-bit pixels.
//
// Threads: a Movie is immutable once loaded and may be shared between any
// number of players on any threads. A Player (and everything it draws) is
// used by one thread at a time; different players run in parallel freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace swf {

class Movie; // parsed, immutable, shareable between players
struct PlayerState;

// Loads a file ("FWS" or zlib "CWS"). Null with a reason in *error (when not
// null) for what cannot be played; damage past a sound prefix is logged and
// the sound part is kept. Thread safe.
std::shared_ptr<const Movie> LoadMovieFile(const std::string& path, std::string* error);
std::shared_ptr<const Movie> LoadMovie(const uint8_t* data, size_t size, std::string* error);

// The stage size in pixels (at least 1), frames per second (positive) and
// root frames (at least 1).
int StageWidth(const Movie&);
int StageHeight(const Movie&);
float FrameRate(const Movie&);
int FrameCount(const Movie&);
// 0xRRGGBB of the background (SetBackgroundColor; white when absent).
uint32_t BackgroundColor(const Movie&);
// The file's version byte.
int Version(const Movie&);
// The root frame carrying a label, or -1.
int FindLabel(const Movie&, const std::string& label);

class Player {
public:
    // A null movie makes a player that draws black and has one frame.
    explicit Player(std::shared_ptr<const Movie> movie);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    const Movie* GetMovie() const { return movie_.get(); }

    void Rewind(); // frame 0, variables and display list reset, frame actions run
    void
    GotoFrame(int frame); // 0-based root frame, display list rebuilt, actions of that frame run
    void Advance();       // next root frame (wraps to 0 after the last), sprites advance
                          // (a stopped root stays on its frame; its sprites still advance)
    int CurrentFrame() const;
    bool IsStopped() const; // the root ran a Stop action
    // Variables of _root. Names may be written "name", "_root.name" or "/:name";
    // matched without regard to case like the player of old. An edit-text
    // field bound to the variable shows its value from the next Render.
    bool SetVariable(const std::string& name, const std::string& value); // on _root
    std::string GetVariable(const std::string& name) const;              // "" when unset

    // Draws the current frame, stage scaled to width x height (not keeping
    // the aspect, like a movie box scaled to the working size), background
    // colour filled, into 32-bit pixels in the byte order VelBitmap type-4
    // surfaces use: 0xAARRGGBB words in host byte order, alpha 0xFF. Does
    // nothing for sizes below 1 or a null buffer.
    void Render(uint8_t* pixels, int width, int height, int strideBytes);

private:
    std::shared_ptr<const Movie> movie_;
    std::unique_ptr<PlayerState> state_;
};

} // namespace swf
