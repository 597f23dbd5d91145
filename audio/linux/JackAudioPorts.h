// A JACK client of our own with audio ports, for sound in or out. RtAudio's
// JACK streams are not used: when the server dies RtAudio closes the stream
// from a thread of its own, racing the owner that opens it again, and libjack
// may crash closing a client the server threw out. Here the server's death
// only sets a flag; the owner opens a new client, and the dead one is left
// to libjack (JackClient).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "foundation/linux/JackClient.h"

class JackAudioPorts {
public:
    // Called on JACK's process thread with one buffer per port: no lock, no
    // allocation, no log.
    using Process = void (*)(void* user, float* const* buffers, int ports, unsigned frames);

    static constexpr int kMaxPorts = 2;

    JackAudioPorts() = default;
    ~JackAudioPorts() { Close(); }
    JackAudioPorts(const JackAudioPorts&) = delete;
    JackAudioPorts& operator=(const JackAudioPorts&) = delete;

    // A client of that name with `ports` input ports ("inport N") or output
    // ports ("outport N"); never starts a server. False when no server runs.
    bool Open(const std::string& clientName, bool input, int ports, Process process, void* user);
    // Cycles run between these.
    bool Activate();
    void Deactivate();
    void Close();

    bool IsOpen() const { return client_.IsOpen(); }
    // The server stopped or threw the client out.
    bool Dead() const { return dead_.load() || client_.Lost(); }
    unsigned Rate() const { return rate_; }
    // "client:port" as JACK names it.
    std::string PortName(int port) const;

    // Connects each port to the matching port of a device: a JACK client's
    // name, or empty for the physical capture (playback) ports. The number
    // of our ports connected.
    int ConnectDevice(const std::string& device);
    // The clients with audio ports we could connect to (capture: their
    // outputs), physical ones first; none when no server runs.
    static std::vector<std::string> Devices(bool input);

private:
    static int process(unsigned frames, void* arg);
    static void shutdown(void* arg);

    JackClient client_;
    jack_port_t* ports_[kMaxPorts] = {};
    int count_ = 0;
    bool input_ = true;
    bool active_ = false;
    unsigned rate_ = 0;
    Process callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<bool> dead_{false};
};
