/*
 * Listens for OSC over UDP and turns each known address into a move of a program control. Open
 * binds a non-blocking socket. Poll reads the waiting datagrams and hands each to HandlePacket,
 * which walks nested bundles in handle and decodes single messages with liblo. apply then looks
 * the path up in the fixed table from Addresses and drives the control room. Every dropped message
 * goes through reject, whose count Open resets.
 */
#include "controller/OscControl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <lo/lo_lowlevel.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "controller/ControlRoom.h"
#include "foundation/Platform.h"

namespace {

// OSC's largest UDP packet in practice; bigger ones are cut and dropped.
constexpr size_t kMaxPacket = 8192;
// Packets read at one tick: a flood waits for the next tick, the window
// never stalls.
constexpr int kMaxPacketsPerPoll = 256;
// Bundles within bundles, at most.
constexpr int kMaxDepth = 8;

std::vector<OscControl::Address> MakeAddresses() {
    std::vector<OscControl::Address> all;
    // Names live as long as the program: the table is built once.
    static std::vector<std::string> paths;
    static std::vector<std::string> controls;
    // 50 entries are added, 19 per deck plus 12 shared, which stays within this reserve.
    paths.reserve(64);
    controls.reserve(64);
    // The third argument is ignored, and the button flag is worked out below from the control's
    // name instead.
    auto add = [&](const std::string& path, const std::string& control, bool) {
        paths.push_back(path);
        controls.push_back(control);
    };
    for (const char* deck : {"a", "b"}) {
        // For deck "a", "/lumivo/deck/a/cell/3" maps to "ID_DECKA_CELL3".
        const std::string up = deck[0] == 'a' ? "A" : "B";
        const std::string base = std::string("/lumivo/deck/") + deck;
        for (int i = 1; i <= 9; ++i) {
            add(base + "/cell/" + std::to_string(i), "ID_DECK" + up + "_CELL" + std::to_string(i),
                true);
        }
        add(base + "/enter", "ID_DECK" + up + "_ENTER", true);
        add(base + "/fx/1", "FX" + up + "_CC_1", false);
        add(base + "/fx/2", "FX" + up + "_CC_2", false);
        add(base + "/speed", "SPEED_" + up, false);
        add(base + "/latch", "LATCH_" + up, false);
        add(base + "/sync", "SYNCHRO_" + up, false);
        add(base + "/auto", "AUTOMATION_" + up, false);
        add(base + "/scratch", "SCRATCH_" + up, false);
        add(base + "/full", "FULL_" + up, true);
        add(base + "/bank", "BANK_" + up, false);
    }
    add("/lumivo/crossfader", "CROSSFADER", false);
    add("/lumivo/master/fx/1", "FXM_CC_1", false);
    add("/lumivo/master/fx/2", "FXM_CC_2", false);
    add("/lumivo/master/mix", "FXM_MIX", false);
    add("/lumivo/master/on", "MASTER_FX", false);
    add("/lumivo/output/brightness", "FXF_CC_1", false);
    add("/lumivo/output/contrast", "FXF_CC_2", false);
    add("/lumivo/autofade/speed", "AUTOFADE_SPEED", false);
    add("/lumivo/autofade/start", "FADER_START", false);
    add("/lumivo/transition", "FADER_MODE", false);
    add("/lumivo/tap", "BPM_TAP", true);
    add("/lumivo/black", "INSTA_BLACK", false);
    // Buttons: cells, enter, full, tap.
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& c = controls[i];
        const bool button = c.find("_CELL") != std::string::npos ||
                            c.find("_ENTER") != std::string::npos || c.rfind("FULL_", 0) == 0 ||
                            c == "BPM_TAP";
        // The pointers are taken only after every push, so no growth of the vectors during the
        // adds can move them.
        all.push_back({paths[i].c_str(), controls[i].c_str(), button});
    }
    return all;
}

} // namespace

const std::vector<OscControl::Address>& OscControl::Addresses() {
    static const std::vector<Address> all = MakeAddresses();
    return all;
}

const char* OscControl::AddressOf(const char* control) {
    if (!control) {
        return nullptr;
    }
    // Both blend controls share the one crossfader address.
    if (strcmp(control, "BLEND_UI") == 0 || strcmp(control, "BLEND_CC") == 0) {
        control = "CROSSFADER";
    }
    for (const Address& a : Addresses()) {
        if (strcmp(a.control, control) == 0) {
            return a.path;
        }
    }
    return nullptr;
}

OscControl::~OscControl() {
    Close();
}

bool OscControl::Open(int port, bool anyAddress) {
    // Opening again first drops the old socket.
    Close();
    if (port < 0 || port > 65535) {
        Trace::UserLog("OSC: port %d is not a UDP port (1 to 65535): OSC stays off", port);
        return false;
    }
    // The socket is non-blocking, so Poll's recv returns at once when nothing waits.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Trace::UserLog("OSC: no UDP socket (%s): OSC stays off", strerror(errno));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Without anyAddress only the loopback interface is bound, so other machines cannot reach it.
    address.sin_addr.s_addr = htonl(anyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Trace::UserLog("OSC: cannot listen on UDP port %d (%s): OSC stays off", port,
                       strerror(errno));
        close(s);
        return false;
    }
    // Port 0 passes the check above and lets the system pick a free port, which getsockname reads
    // back into port_.
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    socket_ = s;
    port_ = ntohs(address.sin_port);
    rejected_ = 0;
    Trace::UserLog("OSC: listening on UDP port %d (%s)", port_,
                   anyAddress ? "every address" : "this computer only");
    return true;
}

void OscControl::Close() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
        port_ = 0;
    }
}

int OscControl::Poll() {
    if (socket_ < 0) {
        return 0;
    }
    int applied = 0;
    uint8_t packet[kMaxPacket];
    for (int i = 0; i < kMaxPacketsPerPoll; ++i) {
        // MSG_TRUNC makes recv return the datagram's full length even when only kMaxPacket bytes
        // fit, which is how a cut packet is caught below.
        const ssize_t n = recv(socket_, packet, sizeof packet, MSG_TRUNC);
        if (n < 0) {
            break; // EAGAIN: nothing more now; other errors: try next tick
        }
        if (static_cast<size_t>(n) > sizeof packet) {
            reject("packet too long", "");
            continue;
        }
        // This counts messages applied, not packets, since one bundle can add several.
        applied += HandlePacket(packet, static_cast<size_t>(n));
    }
    return applied;
}

int OscControl::HandlePacket(const uint8_t* data, size_t size) {
    if (!data || size == 0 || size > kMaxPacket) {
        reject("empty or too long packet", "");
        return 0;
    }
    return handle(data, size, 0);
}

int OscControl::handle(const uint8_t* data, size_t size, int depth) {
    static const char kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    if (size >= 8 && memcmp(data, kBundle, 8) == 0) {
        // "#bundle", a time tag (ignored: everything is played at once), then
        // elements, each a big-endian size and a message or bundle.
        if (depth >= kMaxDepth || size < 16) {
            reject("bundle too deep or too short", "");
            return 0;
        }
        int applied = 0;
        // 16 is the 8-byte "#bundle" tag plus the 8-byte time tag. For example, a 36-byte bundle
        // holding one 16-byte message has its length read at 16 and the message at 20 to 36, after
        // which the loop ends.
        size_t at = 16;
        while (at + 4 <= size) {
            const uint32_t length = (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                                    (uint32_t(data[at + 2]) << 8) | uint32_t(data[at + 3]);
            at += 4;
            // A broken element ends the bundle, but messages already applied stay applied. Fewer
            // than 4 trailing bytes end the loop without a rejection.
            if (length == 0 || length % 4 != 0 || length > size - at) {
                reject("broken bundle element", "");
                return applied;
            }
            // Each nested bundle adds one to depth, which is refused at kMaxDepth.
            applied += handle(data + at, length, depth + 1);
            at += length;
        }
        return applied;
    }
    // liblo reads a copy: it may not write into ours, and wants it aligned.
    std::vector<uint8_t> copy(data, data + size);
    int result = 0;
    lo_message message = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (!message) {
        reject("not an OSC message", "");
        return 0;
    }
    // The path is read from the raw bytes. A missing path counts as not applied, with no rejection
    // logged.
    const char* path = lo_get_path(copy.data(), static_cast<ssize_t>(copy.size()));
    const bool applied = path && apply(path, lo_message_get_types(message),
                                       reinterpret_cast<void**>(lo_message_get_argv(message)),
                                       lo_message_get_argc(message));
    lo_message_free(message);
    return applied ? 1 : 0;
}

bool OscControl::apply(const char* path, const char* types, void** argv, int argc) {
    const Address* address = nullptr;
    for (const Address& a : Addresses()) {
        if (strcmp(a.path, path) == 0) {
            address = &a;
            break;
        }
    }
    if (!address) {
        reject("unknown address", path);
        return false;
    }
    // Without a control room the message is dropped with no log line.
    ControlRoom* room = ControlRoom::Exists() ? ControlRoom::Instance() : nullptr;
    if (!room) {
        return false;
    }
    double value = 0.0;
    bool tap = false;
    // A message with no argument is taken only for a button, as a tap.
    if (argc == 0) {
        if (!address->button) {
            reject("no value", path);
            return false;
        }
        tap = true;
    } else {
        lo_arg* arg = static_cast<lo_arg*>(argv[0]);
        // Only the first argument is read, and any others are ignored.
        switch (types ? types[0] : '\0') {
        case LO_FLOAT:
            value = arg->f;
            break;
        case LO_DOUBLE:
            value = arg->d;
            break;
        case LO_INT32:
            value = arg->i;
            break;
        case LO_INT64:
            value = static_cast<double>(arg->h);
            break;
        case LO_TRUE:
            value = 1.0;
            break;
        case LO_FALSE:
            value = 0.0;
            break;
        default:
            reject("a value of another type", path);
            return false;
        }
        // Integers pass only as 0 or 1, so an int32 of 127 is rejected here.
        if (!std::isfinite(value) || value < 0.0 || value > 1.0) {
            reject("a value out of 0 to 1", path);
            return false;
        }
    }
    const char* control = address->control;
    if (strcmp(control, "CROSSFADER") == 0) {
        // The crossfader is set on its channel with mark, notifying at once, rather than through
        // Drive.
        Channel* mix = room->GetCrossfader();
        if (!mix) {
            return false;
        }
        mix->SetValue(static_cast<float>(value), true);
        return true;
    }
    if (tap) {
        // A tap is a press followed by a release. When the press fails, the release is not sent.
        return room->Drive(control, 1.0f) && room->Drive(control, 0.0f);
    }
    return room->Drive(control, static_cast<float>(value));
}

void OscControl::reject(const char* why, const char* path) {
    // The first few, then every hundredth: a flood must not flood the log.
    if (rejected_ < 10 || rejected_ % 100 == 0) {
        Trace::UserLog("OSC: message %s dropped: %s", path && *path ? path : "", why);
    }
    ++rejected_;
}
