// A stand-in for the controller on the test run's private JACK server: a
// JACK MIDI client with an output (what the controller plays) and an input
// (what the program sends it), which answers the identity request and
// records everything it receives.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/linux/JackClient.h"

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
        toSend_ = jack_ringbuffer_create(kRing);
        got_ = jack_ringbuffer_create(kRing);
        if (!client_.Open(name)) {
            return;
        }
        client_.Call([&](jack_client_t* client) {
            name_ = jack_get_client_name(client);
            out_ = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            in_ = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            ok_ = out_ && in_ &&
                  !jack_set_process_callback(client, &FakeController::process, this) &&
                  !jack_activate(client);
        });
        if (!ok_) {
            client_.Close();
        }
    }
    ~FakeController() {
        Unplug();
        jack_ringbuffer_free(toSend_);
        jack_ringbuffer_free(got_);
    }

    bool Ok() const { return ok_; }
    // The client name the server gave (the name asked for when it was free).
    const std::string& Name() const { return name_; }

    // Sent in the next process cycle. One test thread only.
    void Send(const Bytes& message) { put(toSend_, message); }
    // When the last message left (the cycle that wrote it).
    Clock::time_point LastSent() { return Clock::time_point(Clock::duration(lastSent_.load())); }
    std::vector<Bytes> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        drain();
        return received_;
    }
    void ClearReceived() {
        std::lock_guard<std::mutex> lock(mutex_);
        drain();
        received_.clear();
    }
    // Waits (at most the limit, so a broken program fails instead of
    // hanging) until what was received satisfies the test.
    bool WaitFor(const std::function<bool(const std::vector<Bytes>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
        const Clock::time_point end = Clock::now() + limit;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                drain();
                if (done(received_)) {
                    return true;
                }
            }
            if (Clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Waits until the program's input listens to this output and its output
    // is connected to this input.
    bool WaitConnected(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const Clock::time_point end = Clock::now() + limit;
        while (ok_ && Clock::now() < end) {
            bool both = false;
            client_.Call([&](jack_client_t*) {
                both = jack_port_connected(out_) > 0 && jack_port_connected(in_) > 0;
            });
            if (both) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The controller is pulled out: the client leaves the server.
    void Unplug() {
        if (ok_ && !client_.Lost()) {
            client_.Call([](jack_client_t* client) { jack_deactivate(client); });
        }
        client_.Close();
        ok_ = false;
    }

private:
    static constexpr size_t kRing = 1 << 16;

    // A message into a ring as its length and bytes; dropped whole when the
    // ring is full (the tests then fail on what is missing).
    static void put(jack_ringbuffer_t* ring, const Bytes& m) {
        const uint32_t n = static_cast<uint32_t>(m.size());
        if (jack_ringbuffer_write_space(ring) >= sizeof n + n) {
            jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&n), sizeof n);
            jack_ringbuffer_write(ring, reinterpret_cast<const char*>(m.data()), n);
        }
    }
    static bool take(jack_ringbuffer_t* ring, Bytes& m) {
        uint32_t n = 0;
        if (jack_ringbuffer_read_space(ring) < sizeof n) {
            return false;
        }
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(&n), sizeof n);
        m.resize(n);
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(m.data()), n);
        return true;
    }
    // Under the mutex: what the process thread received, into the list.
    void drain() {
        Bytes m;
        while (take(got_, m)) {
            received_.push_back(m);
        }
    }

    // The JACK process thread: no lock, no allocation beyond the messages.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<FakeController*>(arg);
        void* out = jack_port_get_buffer(self->out_, frames);
        void* in = jack_port_get_buffer(self->in_, frames);
        jack_midi_clear_buffer(out);
        const uint32_t events = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < events; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) == 0) {
                Bytes message(e.buffer, e.buffer + e.size);
                if (message == Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}) {
                    const Bytes reply = IdentityReply();
                    jack_midi_event_write(out, 0, reply.data(), reply.size());
                }
                put(self->got_, message);
            }
        }
        Bytes m;
        bool sent = false;
        while (jack_ringbuffer_read_space(self->toSend_) >= sizeof(uint32_t)) {
            uint32_t n = 0;
            jack_ringbuffer_peek(self->toSend_, reinterpret_cast<char*>(&n), sizeof n);
            if (jack_midi_max_event_size(out) < n) {
                break; // the rest next cycle
            }
            take(self->toSend_, m);
            jack_midi_event_write(out, 0, m.data(), m.size());
            sent = true;
        }
        if (sent) {
            self->lastSent_ = Clock::now().time_since_epoch().count();
        }
        return 0;
    }

    std::string name_;
    JackClient client_;
    bool ok_ = false;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_ringbuffer_t* toSend_ = nullptr; // test thread -> process thread
    jack_ringbuffer_t* got_ = nullptr;    // process thread -> test thread
    std::mutex mutex_;                    // received_ between test threads
    std::vector<Bytes> received_;
    std::atomic<Clock::rep> lastSent_{0};
};
