/*
 * Wraps a JACK client with up to kMaxPorts audio ports in one direction. Open registers the ports
 * and the process callback, Activate starts cycles, and ConnectDevice wires our ports to another
 * client's. Deactivate and Close undo these in reverse. The owner's libjack calls run inside
 * client_.Call, which hands over the client handle. The static process callback gathers the port
 * buffers for the user's Process function, and the shutdown callback only sets dead_, which
 * Activate, Deactivate and ConnectDevice check before talking to the server.
 */
#include "audio/linux/JackAudioPorts.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

// The audio ports of one direction whose names match, physical ones first.
std::vector<std::string> audioPorts(jack_client_t* client, const std::string& pattern,
                                    unsigned long flags) {
    std::vector<std::string> names;
    // An empty pattern passes null, which matches every port; the returned array is released with
    // jack_free.
    if (const char** ports = jack_get_ports(client, pattern.empty() ? nullptr : pattern.c_str(),
                                            JACK_DEFAULT_AUDIO_TYPE, flags)) {
        for (const char** p = ports; *p; ++p) {
            names.emplace_back(*p);
        }
        jack_free(ports);
    }
    return names;
}

// A client's name as a pattern of its own ports.
std::string portsOf(const std::string& client) {
    std::string quoted = "^";
    for (char c : client) {
        // Regex metacharacters are escaped, so a client named "a.b" gives "^a\.b:" and matches
        // only its own ports.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + ":";
}

} // namespace

bool JackAudioPorts::Open(const std::string& clientName, bool input, int ports, Process process,
                          void* user) {
    Close();
    // The count must fit ports_: 1 to kMaxPorts.
    if (ports < 1 || ports > kMaxPorts) {
        return false;
    }
    // dead_ is cleared before the new client can report a shutdown.
    dead_ = false;
    if (!client_.Open(clientName, &JackAudioPorts::shutdown, this)) {
        return false;
    }
    input_ = input;
    callback_ = process;
    user_ = user;
    bool ok = false;
    client_.Call([&](jack_client_t* client) {
        rate_ = jack_get_sample_rate(client);
        for (int i = 0; i < ports; ++i) {
            char name[32];
            snprintf(name, sizeof name, "%s %d", input ? "inport" : "outport", i);
            ports_[i] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE,
                                           input ? JackPortIsInput : JackPortIsOutput, 0);
            if (!ports_[i]) {
                // A failed registration leaves ok false, so Close below releases the client and
                // any ports already registered.
                return;
            }
        }
        count_ = ports;
        // count_ is set before the callback is installed, so process only walks registered ports.
        ok = jack_set_process_callback(client, &JackAudioPorts::process, this) == 0;
    });
    if (!ok) {
        Close();
    }
    return ok;
}

bool JackAudioPorts::Activate() {
    if (!active_ && !dead_.load()) {
        // On a dead server activation is skipped, and active_ stays false.
        client_.Call([&](jack_client_t* client) { active_ = jack_activate(client) == 0; });
    }
    return active_;
}

void JackAudioPorts::Deactivate() {
    if (active_) {
        // A server that went away runs no more cycles to stop.
        if (!dead_.load() && !client_.Lost()) {
            client_.Call([](jack_client_t* client) { jack_deactivate(client); });
        }
        active_ = false;
    }
}

void JackAudioPorts::Close() {
    Deactivate();
    client_.Close();
    // Handles are cleared once the client is closed, and count_ 0 keeps PortName and ConnectDevice
    // from using them.
    std::fill(std::begin(ports_), std::end(ports_), nullptr);
    count_ = 0;
}

std::string JackAudioPorts::PortName(int port) const {
    std::string name;
    if (port >= 0 && port < count_) {
        // A port of a client libjack deleted has no name (or another's).
        client_.Call([&](jack_client_t*) {
            // libjack answers null while it has no server.
            if (const char* n = jack_port_name(ports_[port])) {
                name = n;
            }
        });
    }
    return name;
}

int JackAudioPorts::ConnectDevice(const std::string& device) {
    if (!active_ || dead_.load()) {
        return 0;
    }
    // A capture device's ports are its outputs.
    const unsigned long theirs = input_ ? JackPortIsOutput : JackPortIsInput;
    int connected = 0;
    client_.Call([&](jack_client_t* client) {
        const std::vector<std::string> names =
            device.empty() ? audioPorts(client, "", theirs | JackPortIsPhysical)
                           : audioPorts(client, portsOf(device), theirs);
        for (int i = 0; i < count_ && !names.empty(); ++i) {
            // A mono device feeds (or is fed by) each of our ports.
            const std::string& other = names[std::min<size_t>(i, names.size() - 1)];
            const char* ours = jack_port_name(ports_[i]);
            if (!ours) {
                break;
            }
            // Audio flows from output to input: capture connects their port to ours, playback ours
            // to theirs.
            const int rc = input_ ? jack_connect(client, other.c_str(), ours)
                                  : jack_connect(client, ours, other.c_str());
            // EEXIST counts as connected, so connecting again to the same device reports the same
            // number.
            if (rc == 0 || rc == EEXIST) {
                ++connected;
            }
        }
    });
    return connected;
}

std::vector<std::string> JackAudioPorts::Devices(bool input) {
    std::vector<std::string> clients;
    // A short-lived probe client lists the ports, so Devices needs no open JackAudioPorts.
    JackClient probe;
    if (!probe.Open("lumivo-probe")) {
        return clients;
    }
    const unsigned long theirs = input ? JackPortIsOutput : JackPortIsInput;
    probe.Call([&](jack_client_t* client) {
        // Physical ports are listed first, then all of that direction; the part before ':' is the
        // client name, kept once.
        for (unsigned long flags : {theirs | JackPortIsPhysical, theirs}) {
            for (const std::string& port : audioPorts(client, "", flags)) {
                const std::string name = port.substr(0, port.find(':'));
                if (std::find(clients.begin(), clients.end(), name) == clients.end()) {
                    clients.push_back(name);
                }
            }
        }
    });
    return clients;
}

int JackAudioPorts::process(unsigned frames, void* arg) {
    auto* self = static_cast<JackAudioPorts*>(arg);
    float* buffers[kMaxPorts] = {};
    for (int i = 0; i < self->count_; ++i) {
        buffers[i] = static_cast<float*>(jack_port_get_buffer(self->ports_[i], frames));
        // A null buffer ends the cycle without calling back, so the callback never sees a null
        // port buffer.
        if (!buffers[i]) {
            return 0;
        }
    }
    self->callback_(self->user_, buffers, self->count_, frames);
    return 0;
}

void JackAudioPorts::shutdown(void* arg) {
    // Only the flag is set on JACK's thread; the owner learns of it through Dead.
    static_cast<JackAudioPorts*>(arg)->dead_.store(true);
}
