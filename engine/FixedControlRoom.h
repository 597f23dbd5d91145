// The control room of programs that have no controller and no window (the
// headless renderer, benchmarks, tests): the engine's control variables,
// and mappings that simply hold a value. The values are set by the program
// itself; install it with EngineControls::InstallControlRoom before the
// mixing graph is made, since elements look their controls up once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ControlAccess.h"
#include "foundation/Variable.h"

class FixedControlChannel : public I_ControlChannel {
public:
    FixedControlChannel(const char* name, float value) : name_(name), value_(value) {}
    float GetValue() override { return value_; }
    void SetValue(float value) { value_ = value; }
    const std::string& GetName() const { return name_; }

private:
    std::string name_;
    float value_;
};

class FixedControlRoom : public I_ControlRoom {
public:
    // Every variable the engine reads, at the values a freshly started
    // program shows: effect parameters and the master amount half way,
    // the final effect neutral (brightness 0.5, contrast 0), normal clip
    // speed, no scratching, crossfader in the middle; the
    // mappings "MASTER_FX" on, "INSTA_BLACK" and synchronisation off.
    FixedControlRoom();

    Variable* FindVariable(int id) override { return variables_.FindVariable(id); }
    I_ControlChannel* FindMapping(const char* name) override;

    // Sets a variable by code; false when there is none.
    bool SetVariable(int id, float value);
    // Sets a mapping's value, adding the mapping when it is new.
    void SetMapping(const char* name, float value);

private:
    VariableContainer variables_;
    std::vector<std::unique_ptr<FixedControlChannel>> mappings_;
};
