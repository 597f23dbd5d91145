// Cameras on Linux: video4linux2 capture devices and virtual cameras made of
// FFmpeg lavfi sources, both read through libavdevice.
//
// Each camera captures on a worker thread of its own. The worker converts a
// frame into its private buffer and hands it over by swapping buffers under
// a short lock; the engine thread picks up the newest frame with a try-lock,
// so it never waits for a camera.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sources/Camera.h"

class VelBitmap;

class LinuxCamera : public Camera {
public:
    // The largest working size: bigger pictures are scaled down to it.
    static constexpr int kMaxWidth = 768;
    static constexpr int kMaxHeight = 576;

    // `device` is a /dev/video node, or a lavfi description when `isVirtual`.
    // A width or height of 0 is taken from the first picture captured.
    LinuxCamera(const char* name, const std::string& device, bool isVirtual, int width, int height,
                int index);
    ~LinuxCamera() override;

    VelBitmap* GetBitmap() override;
    void OnTrigger(double& time) override;
    bool OnInit() override;
    void OnClose() override;
    bool OnStart() override;
    void OnStop() override;
    bool Updated() override;
    VelBitmap* GetSnapshot() override;

    bool IsAvailable() const override;
    std::string GetProblem() const override;

    // The device's picture formats and sizes (a virtual camera offers a few
    // sizes its picture is scaled to), led by the automatic choice. A new
    // mode takes effect at once: a capturing camera reopens in it.
    std::vector<CameraMode> GetModes() override;
    CameraMode GetMode() const override;
    bool SetMode(const CameraMode& mode) override;
    void MarkUnavailable(const std::string& problem);

    const std::string& GetDevice() const { return device_; }
    bool IsVirtual() const { return isVirtual_; }
    // The working size (0 until known).
    int GetWidth() const;
    int GetHeight() const;
    // The size of the latest picture as captured, before scaling to the
    // working size (0 until the first).
    void GetCaptureSize(int& width, int& height) const;
    // Frames handed to the engine so far.
    int GetFrameCount() const { return frameCounter_; }
    // When the picture the engine shows left the decoder (steady clock,
    // microseconds since its epoch), 0 before the first. Engine thread.
    long long GetShownCaptureTime() const { return shownCaptureTime_; }

    // Pauses between attempts to reopen a camera that went away.
    static void SetRetryDelay(int milliseconds);

private:
    friend class LinuxCameraEnumerator;
    struct Capture;
    void run();
    // `captured`: when the picture left the decoder (steady clock, us).
    bool publish(Capture& capture, long long captured);
    bool waitForStop(int milliseconds);
    static void limitSize(int& width, int& height);

    const std::string device_;
    const bool isVirtual_;
    std::vector<CameraMode> modes_; // window thread, listed when first asked
    std::atomic<bool> reopen_{false};

    mutable std::mutex lock_; // the hand-over buffers, size and problem
    int width_ = 0;
    int height_ = 0;
    std::string problem_;
    CameraMode mode_;
    int captureWidth_ = 0;
    int captureHeight_ = 0;
    std::vector<unsigned char> work_;    // worker only
    std::vector<unsigned char> pending_; // the newest finished frame
    bool pendingFresh_ = false;
    long long pendingTime_ = 0;
    std::vector<unsigned char> front_; // what the engine shows
    long long shownCaptureTime_ = 0;

    std::unique_ptr<VelBitmap> bitmap_; // views front_
    std::unique_ptr<VelBitmap> snapshot_;
    int frameCounter_ = 0;
    bool handedOver_ = false; // by the latest trigger

    std::thread worker_;
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    std::atomic<bool> stopping_{false};
    static int retryDelayMs_;
};

class LinuxCameraEnumerator : public CameraEnumerator {
public:
    ~LinuxCameraEnumerator() override;

    // Capture devices (/dev/video*, by number) first, then the virtual
    // cameras of LUMIVO_VIRTUAL_CAMERAS, each camera initialised.
    bool Initialize() override;
    bool IsInitialized() const { return initialized_; }

    // Installs an enumerator (which lists the cameras when first asked) and
    // has the visual library find "#camera:NAME" through it.
    static void Boot();
    // Stops every camera, removes the hook and the enumerator. After the
    // engine has stopped.
    static void Shutdown();
    // The installed enumerator, listing the cameras first if it has not yet.
    static LinuxCameraEnumerator* Ready();

    // The source browser's view: one entry per camera (an unavailable one
    // says why) and the path a listed entry drags.
    static std::vector<std::string> ListedNames();
    static std::string PathOfListed(const std::string& listed);

    // Entries of LUMIVO_VIRTUAL_CAMERAS: ';'-separated lavfi descriptions,
    // each optionally named "NAME|description" (a name holds no '=').
    struct VirtualEntry {
        std::string name;
        std::string graph;
    };
    static std::vector<VirtualEntry> ParseVirtualCameras(const char* text);

private:
    void enumerateDevices();
    void addVirtualCameras();
    bool initialized_ = false;
};
