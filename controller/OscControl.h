// Remote control over OSC: a UDP port (off unless the user turns it on,
// on the loopback address unless the user allows any) whose messages move
// the program's controls, one address per control ("/lumivo/crossfader",
// "/lumivo/deck/a/cell/3" ...). Each message carries one number, 0 to 1
// (int, float, double or true/false); a button's address without one is a
// press and a release. Anything else (an unknown address, another type, a
// value out of range, a broken packet) is counted and dropped, never
// waited on.
//
// The socket is read without waiting on the window thread, at each tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Singleton.h"

class OscControl : public T_Singleton<OscControl> {
public:
    struct Address {
        const char* path;
        const char* control; // the mapping it moves; "CROSSFADER": the mix
        bool button;         // no value: press and release
    };
    // Every address, in the user guide's order.
    static const std::vector<Address>& Addresses();
    // The address of a control, or null.
    static const char* AddressOf(const char* control);

    ~OscControl() override;

    // Binds the port (1 to 65535; 0 asks the system for a free one) on
    // 127.0.0.1, or on every address with anyAddress. False, logged, when
    // it cannot; a port already open is closed first.
    bool Open(int port, bool anyAddress);
    void Close();
    bool IsOpen() const { return socket_ >= 0; }
    // The port bound, or 0.
    int GetPort() const { return port_; }

    // Window thread: handles what arrived, a bounded number of packets, and
    // returns the messages applied.
    int Poll();
    // One packet as it came (a message or a bundle); the messages applied.
    int HandlePacket(const uint8_t* data, size_t size);
    // Messages dropped since Open, for the log and the tests.
    int GetRejectedCount() const { return rejected_; }

private:
    friend class T_Singleton<OscControl>;
    OscControl() = default;
    int handle(const uint8_t* data, size_t size, int depth);
    bool apply(const char* path, const char* types, void** argv, int argc);
    void reject(const char* why, const char* path);

    int socket_ = -1;
    int port_ = 0;
    int rejected_ = 0;
};
