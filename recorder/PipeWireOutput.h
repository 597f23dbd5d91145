// The output offered to other programs as a camera: a PipeWire video
// source named "Lumivo output" that OBS, browsers and video-call programs
// list beside the real cameras.
//
// The engine thread hands it the pictures the recorder reads back (one
// read-back serves a recording and the stream when their sizes agree), with
// a copy into a triple buffer and a wake-up of PipeWire's loop: it never
// waits on PipeWire or on the programs that take the stream. PipeWire's
// loop thread puts the newest picture into the stream's next buffer. While
// no program takes the stream, nothing is read back for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct spa_source;

class PipeWireOutput {
public:
    // The stream's name, as other programs show it.
    static const char* const kName;

    PipeWireOutput();
    // Stops the stream.
    ~PipeWireOutput();
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    // Window thread. Connects to PipeWire and offers a stream of
    // width x height pixels (BGRx) at `fps` frames a second. False with the
    // reason (PipeWire not running, a refused stream) in `error`.
    bool Start(int width, int height, int fps, std::string& error);
    // Window thread. Withdraws the stream and disconnects.
    void Stop();
    bool IsStarted() const { return loop_ != nullptr; }

    // Any thread. A program takes the stream: pictures are wanted.
    bool IsStreaming() const { return streaming_.load(std::memory_order_acquire); }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    int GetFps() const { return fps_; }
    // PipeWire's id of the stream's node (0 before it has one).
    uint32_t GetNodeId() const { return nodeId_.load(); }
    // Pictures put into the stream so far.
    uint64_t GetFramesSent() const { return sent_.load(); }
    // Why the stream stopped working (PipeWire went away), or empty.
    std::string GetError();

    // Engine thread, never waits: a picture of the stream's size (BGRA
    // bytes, rows from the bottom, width x 4 bytes a row).
    void Offer(const uint8_t* bgra);

private:
    friend struct PipeWireCallbacks; // PipeWire's C callbacks
    void fill();
    void setError(const std::string& e);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* wake_ = nullptr;
    void* listener_ = nullptr; // spa_hook
    int width_ = 0, height_ = 0, fps_ = 30;
    uint64_t seq_ = 0;

    // Triple buffer: the engine writes into pictures_[writing_], publishes
    // it by exchanging it with ready_ (kFresh set); the loop takes ready_
    // when fresh. Indices 0..2.
    static constexpr int kFresh = 4;
    std::vector<uint8_t> pictures_[3];
    int writing_ = 0;           // engine thread
    std::atomic<int> ready_{1}; // shared
    int reading_ = 2;           // loop thread
    bool havePicture_ = false;  // loop thread: reading_ holds a picture

    std::atomic<bool> streaming_{false};
    std::atomic<uint32_t> nodeId_{0};
    std::atomic<uint64_t> sent_{0};
    std::mutex errorMutex_;
    std::string error_;
};
