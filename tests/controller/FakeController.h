// A stand-in for the controller on the test run's private JACK server: a
// JACK MIDI client with an output (what the controller plays) and an input
// (what the program sends it), which answers the identity request and
// records everything it receives.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FakeController {
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;

    // The controller's reply to the identity request: 37 bytes, the
    // firmware version 1.2.3.4 in bytes 11 to 14.
    static Bytes IdentityReply() {
        Bytes r(37, 0);
        r[0] = 0xF0;
        r[1] = 0x7E;
        r[2] = 0x7F;
        r[3] = 0x06;
        r[4] = 0x02;
        r[5] = 0x00;
        r[6] = 0x20;
        r[7] = 0x4C;
        r[11] = 1;
        r[12] = 2;
        r[13] = 3;
        r[14] = 4;
        r[36] = 0xF7;
        return r;
    }

    // Joins the server in JACK_DEFAULT_SERVER under this client name.
    explicit FakeController(const std::string& name) : name_(name) {
        jack_status_t status;
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_) {
            return;
        }
        name_ = jack_get_client_name(client_);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!out_ || !in_ || jack_set_process_callback(client_, &FakeController::process, this) ||
            jack_activate(client_)) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~FakeController() { Unplug(); }

    bool Ok() const { return client_ != nullptr; }
    // The client name the server gave (the name asked for when it was free).
    const std::string& Name() const { return name_; }

    // Sent in the next process cycle.
    void Send(const Bytes& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.push_back(message);
    }
    // When the last message left (the cycle that wrote it).
    Clock::time_point LastSent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastSent_;
    }
    std::vector<Bytes> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.clear();
    }
    // Waits (at most the limit, so a broken program fails instead of
    // hanging) until what was received satisfies the test.
    bool WaitFor(const std::function<bool(const std::vector<Bytes>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(received_); });
    }
    // The controller is pulled out: the client leaves the server.
    void Unplug() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
            client_ = nullptr;
        }
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<FakeController*>(arg);
        void* out = jack_port_get_buffer(self->out_, frames);
        void* in = jack_port_get_buffer(self->in_, frames);
        jack_midi_clear_buffer(out);
        // A test thread holds the lock only for a copy; waiting a cycle is
        // fine.
        std::unique_lock<std::mutex> lock(self->mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return 0;
        }
        const uint32_t events = jack_midi_get_event_count(in);
        bool got = false;
        for (uint32_t i = 0; i < events; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) == 0) {
                Bytes message(e.buffer, e.buffer + e.size);
                if (message == Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}) {
                    self->outgoing_.push_back(IdentityReply());
                }
                self->received_.push_back(std::move(message));
                got = true;
            }
        }
        size_t sent = 0;
        for (const Bytes& m : self->outgoing_) {
            if (jack_midi_event_write(out, 0, m.data(), m.size()) != 0) {
                break;
            }
            ++sent;
        }
        if (sent) {
            self->outgoing_.erase(self->outgoing_.begin(), self->outgoing_.begin() + sent);
            self->lastSent_ = Clock::now();
        }
        if (got) {
            self->changed_.notify_all();
        }
        return 0;
    }

    std::string name_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> outgoing_;
    std::vector<Bytes> received_;
    Clock::time_point lastSent_;
};
