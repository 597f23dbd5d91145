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
    if (ports < 1 || ports > kMaxPorts) {
        return false;
    }
    jack_status_t status;
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (!client_) {
        return false;
    }
    dead_ = false;
    input_ = input;
    callback_ = process;
    user_ = user;
    rate_ = jack_get_sample_rate(client_);
    jack_on_shutdown(client_, &JackAudioPorts::shutdown, this);
    for (int i = 0; i < ports; ++i) {
        char name[32];
        snprintf(name, sizeof name, "%s %d", input ? "inport" : "outport", i);
        ports_[i] = jack_port_register(client_, name, JACK_DEFAULT_AUDIO_TYPE,
                                       input ? JackPortIsInput : JackPortIsOutput, 0);
        if (!ports_[i]) {
            Close();
            return false;
        }
    }
    count_ = ports;
    if (jack_set_process_callback(client_, &JackAudioPorts::process, this)) {
        Close();
        return false;
    }
    return true;
}

bool JackAudioPorts::Activate() {
    if (!client_ || dead_.load()) {
        return false;
    }
    if (!active_) {
        active_ = jack_activate(client_) == 0;
    }
    return active_;
}

void JackAudioPorts::Deactivate() {
    if (active_) {
        // A server that went away runs no more cycles to stop.
        if (!dead_.load()) {
            jack_deactivate(client_);
        }
        active_ = false;
    }
}

void JackAudioPorts::Close() {
    Deactivate();
    if (client_) {
        if (!dead_.load()) {
            jack_client_close(client_);
        }
        client_ = nullptr;
    }
    std::fill(std::begin(ports_), std::end(ports_), nullptr);
    count_ = 0;
}

std::string JackAudioPorts::PortName(int port) const {
    return port >= 0 && port < count_ ? jack_port_name(ports_[port]) : "";
}

int JackAudioPorts::ConnectDevice(const std::string& device) {
    if (!active_ || dead_.load()) {
        return 0;
    }
    // A capture device's ports are its outputs.
    const unsigned long theirs = input_ ? JackPortIsOutput : JackPortIsInput;
    const std::vector<std::string> names =
        device.empty() ? audioPorts(client_, "", theirs | JackPortIsPhysical)
                       : audioPorts(client_, portsOf(device), theirs);
    int connected = 0;
    for (int i = 0; i < count_ && !names.empty(); ++i) {
        // A mono device feeds (or is fed by) each of our ports.
        const std::string& other = names[std::min<size_t>(i, names.size() - 1)];
        const std::string ours = jack_port_name(ports_[i]);
        const int rc = input_ ? jack_connect(client_, other.c_str(), ours.c_str())
                              : jack_connect(client_, ours.c_str(), other.c_str());
        if (rc == 0 || rc == EEXIST) {
            ++connected;
        }
    }
    return connected;
}

std::vector<std::string> JackAudioPorts::Devices(bool input) {
    std::vector<std::string> clients;
    jack_status_t status;
    jack_client_t* probe = jack_client_open("lumivo-probe", JackNoStartServer, &status);
    if (!probe) {
        return clients;
    }
    const unsigned long theirs = input ? JackPortIsOutput : JackPortIsInput;
    for (unsigned long flags : {theirs | JackPortIsPhysical, theirs}) {
        for (const std::string& port : audioPorts(probe, "", flags)) {
            const std::string client = port.substr(0, port.find(':'));
            if (std::find(clients.begin(), clients.end(), client) == clients.end()) {
                clients.push_back(client);
            }
        }
    }
    jack_client_close(probe);
    return clients;
}

int JackAudioPorts::process(unsigned frames, void* arg) {
    auto* self = static_cast<JackAudioPorts*>(arg);
    float* buffers[kMaxPorts] = {};
    for (int i = 0; i < self->count_; ++i) {
        buffers[i] = static_cast<float*>(jack_port_get_buffer(self->ports_[i], frames));
        if (!buffers[i]) {
            return 0;
        }
    }
    self->callback_(self->user_, buffers, self->count_, frames);
    return 0;
}

void JackAudioPorts::shutdown(void* arg) {
    static_cast<JackAudioPorts*>(arg)->dead_.store(true);
}
