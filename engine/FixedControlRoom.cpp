/*
 * Builds a control room whose variables come from a fixed table and whose mappings simply hold a
 * value. Variables are found by code through the container, and mappings by name through a linear
 * scan. SetMapping updates a mapping in place when its name is already present, so each name
 * appears at most once.
 */
#include "engine/FixedControlRoom.h"

#include <cstring>

FixedControlRoom::FixedControlRoom() {
    static const struct {
        const char* name;
        int id;
        float value;
    } table[] = {
        {"FXA_CC_1", ControlCodes::kFXA1, 0.5f},      {"FXA_CC_2", ControlCodes::kFXA2, 0.5f},
        {"FXB_CC_1", ControlCodes::kFXB1, 0.5f},      {"FXB_CC_2", ControlCodes::kFXB2, 0.5f},
        {"FXM_CC_1", ControlCodes::kFXM1, 0.5f},      {"FXM_CC_2", ControlCodes::kFXM2, 0.5f},
        {"FXM_MIX", ControlCodes::kFXMix, 0.5f},      {"FXF_CC_1", ControlCodes::kFXF1, 0.5f},
        {"FXF_CC_2", ControlCodes::kFXF2, 0.0f},      {"SPEED_A", ControlCodes::kSpeedA, 0.75f},
        {"SPEED_B", ControlCodes::kSpeedB, 0.75f},    {"SCRATCH_A", ControlCodes::kScratchA, 0.0f},
        {"SCRATCH_B", ControlCodes::kScratchB, 0.0f}, {"JOG_A", ControlCodes::kJogA, 0.0f},
        {"JOG_B", ControlCodes::kJogB, 0.0f},         {"MIX_AB", ControlCodes::kMixAB, 0.5f},
        {"MIX_ABG", ControlCodes::kMixABG, 1.0f},
    };
    // Each row becomes one variable with its code and starting value.
    for (const auto& row : table) {
        variables_.Insert(new Variable(row.name, row.id, row.value));
    }
    SetMapping("MASTER_FX", 1.0f);
    SetMapping("INSTA_BLACK", 0.0f);
    SetMapping("SYNCHRO_A", 0.0f);
    SetMapping("SYNCHRO_B", 0.0f);
}

I_ControlChannel* FixedControlRoom::FindMapping(const char* name) {
    if (!name) {
        return nullptr;
    }
    for (auto& m : mappings_) {
        // This compares contents rather than pointers, since a std::string is compared with a C
        // string.
        if (m->GetName() == name) {
            return m.get();
        }
    }
    return nullptr;
}

bool FixedControlRoom::SetVariable(int id, float value) {
    Variable* v = variables_.FindVariable(id);
    if (!v) {
        return false;
    }
    v->SetFloat(value);
    return true;
}

void FixedControlRoom::SetMapping(const char* name, float value) {
    // The cast holds because mappings_ only ever stores FixedControlChannel objects.
    if (auto* m = static_cast<FixedControlChannel*>(FindMapping(name))) {
        m->SetValue(value);
        return;
    }
    mappings_.emplace_back(new FixedControlChannel(name, value));
}
