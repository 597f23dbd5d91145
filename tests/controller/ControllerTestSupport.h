// What the controller tests share: the log written down line by line, and a
// MIDI input fed with bytes as the platform's MIDI thread feeds it.
#pragma once

#include <cstdarg>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "controller/midi/Midi.h"
#include "foundation/Platform.h"

// Installs itself as the trace for its lifetime and keeps every line, user
// log and debug trace alike.
class LogRecorder : public Trace {
public:
    LogRecorder() : previous_(Trace::Get()) { Trace::Install(this); }
    ~LogRecorder() override { Trace::Install(previous_); }
    void AddDebugBuffer(char* text) override { add(text); }
    void AddUserLogBuffer(char* text) override { add(text); }

    bool Contains(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string All() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& line : lines_) {
            all += line + "\n";
        }
        return all;
    }

private:
    void add(const char* text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text ? text : "");
    }
    Trace* previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

using Bytes = std::vector<uint8_t>;

// Bytes arriving at an input, as one stretch.
inline void Feed(MidiDevice& device, const Bytes& bytes) {
    device.ProcessBytes(bytes.data(), bytes.size());
}
