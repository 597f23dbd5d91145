// Records the engine's output, as it is shown, with the sound of an audio
// input, into a movie file; and writes snapshots of the output as PNG files.
//
// The engine thread only draws the output into a picture of the
// recording's size when the sizes differ, starts an asynchronous read-back
// into a ring of three pixel buffers (PixelReadbackOGL), and hands the
// buffer read a frame earlier to the encoder thread through a lock-free
// queue. It never waits on the encoder: when no free buffer is left, the
// frame is dropped and counted, and the show goes on.
//
// The encoder thread (one per recording) writes a constant frame rate: each
// frame of the file shows the engine frame whose start time is nearest to
// it, repeating the last one while the engine is slower and leaving frames
// out while it is faster, so the file plays at the right speed whatever the
// engine's rate. Sound is placed by the time each buffer arrived, so it
// stays in sync with the pictures. The file is written so that it plays
// however the program ends (fragmented MP4/MOV or Matroska); at the end the
// MP4 or MOV file is rewritten with its index. A write or encoder failure
// (a full disk) stops the recording with a message; what was written stays
// playable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/EngineAdapter.h"
#include "gpu/GPUTypes.h"
#include "recorder/RecordSettings.h"

class FrameGrabber;
class GPUSurface;
class PipeWireOutput;
class RecordingSession;

namespace GPU {
class PixelReadback;
class RenderTarget2D;
class Texture2D;
} // namespace GPU

struct RecorderStatus {
    enum State {
        kIdle,      // not recording (the last recording, if any, has ended)
        kRecording, // frames go into the file
        kFinishing, // stopped; the file is being closed and indexed
    };
    State state = kIdle;
    // The file of the recording under way, or of the last one.
    std::string path;
    double seconds = 0.0;     // of the file written so far
    int64_t bytes = 0;        // of the file written so far
    int64_t frames = 0;       // frames in the file
    int64_t offered = 0;      // engine frames handed to the recording
    int64_t dropped = 0;      // of those, lost because the encoder was behind
    int64_t soundDropped = 0; // sound buffers lost (the encoder behind)
    // The engine frames (their start times, monotonic seconds) that the
    // file's first and last frames show; the recording's time zero.
    double firstPicture = -1.0, lastPicture = -1.0, start = -1.0;
    // The engine thread's own time spent for the recording (read-backs,
    // copies, hand-overs), in milliseconds per engine frame it saw.
    double engineMs = 0.0;
    bool failed = false; // the last recording stopped on an error
    // How the last recording ended: where it went, or why it stopped.
    std::string message;
};

class OutputRecorder : public I_EngineFrameListener {
public:
    OutputRecorder();
    // Stops a recording under way and waits for its file.
    ~OutputRecorder() override;
    OutputRecorder(const OutputRecorder&) = delete;
    OutputRecorder& operator=(const OutputRecorder&) = delete;

    // Window thread. Starts recording the output into `path`: its extension
    // (.mp4, .mov, .mkv) chooses the container, or, without one, the
    // settings' container's is added. The file is created here: false with
    // the reason in `error` when it cannot be (nothing is recording then).
    // Recording follows the engine: frames come while it runs.
    bool Start(const std::string& path, const RecordSettings& settings, std::string& error);
    // Any thread, non-blocking. Ends the recording at `endTime` (monotonic
    // seconds, EngineAdapter::MonotonicNow; now when negative): engine frames
    // that began before it are still recorded. The encoder thread then
    // finishes the file.
    void Stop(double endTime = -1.0);
    // Recording or finishing the file.
    bool IsBusy();
    // Window thread. What is recording, or how the last recording ended.
    RecorderStatus GetStatus();
    // Window thread: true once after a recording ended (stopped or failed),
    // with its status.
    bool TakeEnded(RecorderStatus& ended);
    // Waits up to `ms` for the recording to be finished; true when nothing
    // is busy any more.
    bool WaitFinished(int ms);

    // Window thread. Writes the next frame's output to a PNG file, on a
    // thread of its own. TakeSnapshotResult gives the outcome once.
    void Snapshot(const std::string& path);
    bool TakeSnapshotResult(bool& ok, std::string& message);

    // Window thread. Hands the output to `stream` too (null: to none) while
    // a program takes it, at the stream's size and rate; a recording of the
    // same size shares its read-backs. Waits at most for the engine frame
    // under way; the stream must outlive its use here.
    void SetOutputStream(PipeWireOutput* stream);

    // Engine thread.
    void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) override;
    void OnEngineClosing(GPU::Renderer& renderer) override;

private:
    // Whom a read-back is for.
    enum { kForRecording = 1, kForStream = 2 };
    // Engine thread: maps the reads that have finished (all of them, waiting,
    // with `wait`) and hands them to the session and the stream (either may
    // be null).
    void collect(RecordingSession* session, PipeWireOutput* stream, bool wait);
    void releaseEngineSide(PipeWireOutput* stream);
    void releaseGpu();
    GPU::RenderTarget2D* sourceFor(GPU::Texture2D* output, GPU::Renderer& renderer,
                                   const GPU::Vector2DI& size, GPU::RenderTarget2D*& target);
    // Draws the output into `target` (scaled to its size).
    bool drawInto(GPU::Texture2D* output, GPU::Renderer& renderer, GPU::RenderTarget2D& target);
    // Starts a read of the output at `size` for `users`; false when it
    // could not start.
    bool queueRead(GPU::Texture2D* output, GPU::Renderer& renderer, const GPU::Vector2DI& size,
                   double time, int users);
    void takeSnapshot(LMGraph& graph, GPU::Renderer& renderer);
    void reap(bool wait);

    std::mutex mutex_; // window thread's state: session_, ended_
    std::shared_ptr<RecordingSession> session_;
    std::shared_ptr<RecordingSession> published_; // read by the engine thread
    RecorderStatus last_;
    bool ended_ = false;

    // The stream, set by the window thread under streamMutex_, which the
    // engine thread only tries to take (never waiting).
    std::mutex streamMutex_;
    PipeWireOutput* stream_ = nullptr;

    // Engine thread only. Two read-back rings (and scaled pictures), for a
    // recording and a stream of different sizes; one serves both when the
    // sizes agree.
    std::shared_ptr<RecordingSession> engineSession_;
    GPU::PixelReadback* readback_[2] = {nullptr, nullptr};
    GPU::RenderTarget2D* target_[2] = {nullptr, nullptr};
    GPUSurface* surface_ = nullptr;
    // Which engine frames are read: the nearest to each frame of the file
    // (or of the stream).
    struct Pacer {
        double start = -1.0;
        int64_t lastSlot = -1;
        double lastDistance = 1.0;
        // True when the frame starting at `time` may be the nearest to a
        // frame at `fps`: the first in its slot, or, with `refine`, one
        // nearer than the last (the encoder keeps the nearest; a stream
        // sends every picture it gets, so it takes one a slot).
        bool Wants(double time, int fps, bool refine);
        void Reset() { *this = Pacer(); }
    };
    Pacer recordPacer_, streamPacer_;
    PipeWireOutput* engineStream_ = nullptr;
    void engineFrame(LMGraph& graph, GPU::Renderer& renderer, PipeWireOutput* stream);

    // Snapshots: the window thread starts a writing thread that waits for
    // the picture; the engine thread reads the output when asked and hands
    // it over under a try-lock (never waiting).
    std::mutex snapshotMutex_;
    std::condition_variable snapshotReady_;
    std::atomic<bool> snapshotAsked_{false};
    std::vector<uint32_t> snapshotPixels_;
    int snapshotWidth_ = 0, snapshotHeight_ = 0;
    bool snapshotTaken_ = false;
    std::unique_ptr<FrameGrabber> grabber_;
    std::thread snapshotThread_;
    bool snapshotDone_ = false, snapshotOk_ = false;
    std::string snapshotMessage_;
};

// Writes 0xAARRGGBB pixels (rows from the top) as a PNG file through
// FFmpeg's encoder; false with the reason.
bool WritePngFile(const std::string& path, const std::vector<uint32_t>& pixels, int width,
                  int height, std::string& error);
