// What the camera tests share: virtual cameras set through the environment,
// an enumerator booted and shut down around each test, a thread-safe trace,
// and a loop that plays a camera as the engine does until something holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Platform.h"
#include "foundation/Singleton.h"
#include "model/VisualLibrary.h"
#include "sources/VelBitmap.h"
#include "sources/linux/LinuxCamera.h"

namespace camtest {

// Camera workers log from their own threads.
class LockedTrace : public Trace {
public:
    LockedTrace() : previous_(Trace::instance_) { Trace::Install(this); }
    ~LockedTrace() override { Trace::Install(previous_); }
    void AddDebugBuffer(char*) override {}
    void AddUserLogBuffer(char* text) override {
        std::lock_guard<std::mutex> hold(lock_);
        user_.emplace_back(text);
    }
    // The user log lines that contain `part`.
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> hold(lock_);
        int n = 0;
        for (const std::string& line : user_) {
            n += line.find(part) != std::string::npos;
        }
        return n;
    }

private:
    Trace* previous_;
    std::mutex lock_;
    std::vector<std::string> user_;
};

// A 64 x 48 picture whose red level steps by 10 each frame.
inline const char* kCountingGraph =
    "color=c=black:s=64x48:r=25,format=rgb24,geq=r='mod(N*10,256)':g=128:b=0";

class CameraTest : public ::testing::Test {
protected:
    void Boot(const std::string& cameras) {
        setenv("LUMIVO_VIRTUAL_CAMERAS", cameras.c_str(), 1);
        LinuxCamera::SetRetryDelay(50);
        LinuxCameraEnumerator::Boot();
    }
    void TearDown() override {
        LinuxCameraEnumerator::Shutdown();
        T_Singleton<VisualLibrary>::Reset();
        unsetenv("LUMIVO_VIRTUAL_CAMERAS");
    }
    LinuxCamera* Find(const char* name) {
        LinuxCameraEnumerator* cameras = LinuxCameraEnumerator::Ready();
        return cameras ? static_cast<LinuxCamera*>(cameras->FindByName(name)) : nullptr;
    }
    // Triggers the camera at a new time every few milliseconds, as engine
    // frames do, until `done` holds; false if it never does (a safety net,
    // not a speed goal).
    bool PlayUntil(VisualSource& camera, const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < giveUp) {
            time_ += 0.005;
            camera.Trigger(time_);
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    LockedTrace trace_;
    double time_ = 1.0;
};

// The red level at the centre of a 32-bit frame.
inline int CentreRed(VelBitmap& b) {
    const unsigned char* p = b.GetDataPtr() +
                             static_cast<size_t>(b.GetRowBytes()) * (b.GetHeight() / 2) +
                             static_cast<size_t>(b.GetWidth() / 2) * 4;
    return p[2]; // bytes B, G, R, A
}

} // namespace camtest
