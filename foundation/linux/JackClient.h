#pragma once

#include <jack/jack.h>

#include <string>

// A JACK client of the program. When the server dies, the next client any
// thread opens makes libjack delete every client of the dead server, and a
// call made on one of those afterwards crashes (or asserts, libjack's global
// state gone with them). So every client of the process is opened here and
// knows the server it was opened on (a generation); the calls on a client are
// made under one lock after checking that it still stands, and an open that
// follows a server's death first retires the generation libjack is about to
// delete. The shutdown callback takes no lock: libjack may be closing the
// client under it.
class JackClient {
public:
    using ShutdownCallback = void (*)(void*);

    JackClient() = default;
    ~JackClient() { Close(); }
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // Opens (closing the client held before) without starting a server;
    // false when no server answers. onShutdown runs on JACK's thread when the
    // server goes away or throws the client out. `quiet` keeps libjack's
    // complaint that there is no server off the terminal, where asking is how
    // we learn it.
    bool Open(const std::string& name, ShutdownCallback onShutdown = nullptr, void* arg = nullptr,
              bool quiet = false);

    // Runs call(client) under the lock while the client stands; false,
    // without calling, when there is none or libjack deleted it. The call
    // may be made on a client whose server went away (Lost): libjack only
    // answers errors then.
    template <class F> bool Call(F&& call) const {
        Lock lock;
        if (!standing()) {
            return false;
        }
        call(client_);
        return true;
    }

    // Closes the client; one whose server went away is left to libjack,
    // which deletes it when a new client opens (closing it crashes).
    void Close();

    bool IsOpen() const { return client_ != nullptr; }

    // None of libjack's messages on the terminal, for a program that
    // restarts servers on purpose.
    static void Silence();
    // The server went away or threw the client out, or libjack deleted it.
    bool Lost() const;

    // The handle, for the client's own callbacks (its process and
    // notification threads), which run only while it stands.
    jack_client_t* Handle() const { return client_; }

    // What libjack's shutdown callback reaches. It lives as long as the
    // libjack client may call it: a client of a dead server is left to
    // libjack, whose threads may still tell of the death after its owner
    // went, so the owner's callback is disarmed then and the record kept
    // until libjack says it deleted the old clients.
    struct Record;

private:
    struct Lock {
        Lock();
        ~Lock();
    };
    bool standing() const;
    void closeLocked();
    static void shutdown(void* arg);

    jack_client_t* client_ = nullptr;
    Record* record_ = nullptr;
};
