// Stand-ins for the control room, the tempo service and a movie, for the
// element tests: the elements reach all three only through the engine's
// interfaces.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ControlAccess.h"
#include "foundation/Variable.h"
#include "sources/MovieControl.h"
#include "sources/VisualSource.h"

namespace elemtest {

// The test sets value directly; changing it between frames changes what an element reads next.
class FakeChannel : public I_ControlChannel {
public:
    float value = 0.0f;
    float GetValue() override { return value; }
};

class FakeControlRoom : public I_ControlRoom {
public:
    // A float variable under the code (the name is only for messages).
    Variable& Add(int id, float value) {
        // Inserted into variables_, where FindVariable looks it up by id; the returned reference
        // lets a test change it later.
        auto* v = new Variable("test variable", id, value);
        variables_.Insert(v);
        return *v;
    }
    FakeChannel& Map(const std::string& name, float value) {
        // operator[] makes the entry if missing; mapping the same name again replaces the channel,
        // so a reference from the earlier Map no longer refers to a live one.
        auto& c = mappings_[name];
        c = std::make_unique<FakeChannel>();
        c->value = value;
        return *c;
    }
    Variable* FindVariable(int id) override { return variables_.FindVariable(id); }
    I_ControlChannel* FindMapping(const char* name) override {
        auto it = mappings_.find(name);
        // An unmapped name gives nullptr, which is how tests leave a mapping out.
        return it == mappings_.end() ? nullptr : it->second.get();
    }

private:
    VariableContainer variables_;
    std::map<std::string, std::unique_ptr<FakeChannel>> mappings_;
};

class FakeTempo : public I_TempoService {
public:
    explicit FakeTempo(float bpm) : bpm_(bpm) {}
    float GetTempo() override { return bpm_; }

private:
    float bpm_;
};

// A movie that records what the engine asks of it.
class FakeMovie : public VisualSource, public I_MovieControl {
public:
    explicit FakeMovie(VisualSourceType type = kVisualMovie, double duration = 10.0)
        : type_(type), duration_(duration) {
        // Gives the fake a path, as a loaded movie would have.
        SetPath(Path("/clips/fake.mov"));
    }

    VelBitmap* GetBitmap() override { return nullptr; }
    // Counts triggers and leaves the time argument as it is.
    void OnTrigger(double&) override { ++triggers; }
    VisualSourceType GetType() override { return type_; }
    bool OnInit() override { return true; }
    void OnClose() override {}
    bool OnStart() override {
        // Lets a test check how callers survive a start that throws.
        if (throwOnStart) {
            throw std::runtime_error("cannot start");
        }
        return true;
    }
    void OnStop() override {}
    bool Updated() override { return false; }
    VelBitmap* GetSnapshot() override { return nullptr; }

    bool SetPlayMode(PlayMode mode) override {
        // Each call is recorded in order, and the fake reports failure.
        playModes.push_back(mode);
        return false;
    }
    void SetSpeed(float speed) override { speeds.push_back(speed); }
    double GetDuration() override { return duration_; }
    void SetPosition(double seconds) override {
        positions.push_back(seconds);
        // GetPosition returns the last position set, starting at 0.
        position = seconds;
    }
    double GetPosition() override { return position; }
    void SetLoopingMode(LoopingMode) override {}
    bool SetText(const char*) override { return false; }

    // Clears the recorded calls but keeps position and the trigger count.
    void Forget() {
        playModes.clear();
        speeds.clear();
        positions.clear();
    }

    std::vector<int> playModes;
    std::vector<float> speeds;
    std::vector<double> positions;
    double position = 0.0;
    int triggers = 0;
    bool throwOnStart = false;

private:
    VisualSourceType type_;
    double duration_;
};

} // namespace elemtest
