// What the mixing engine's elements need of two later subsystems, the
// control room (control variables by four-character code, mappings by name)
// and the tempo service, as the smallest interfaces they use. Nothing here
// implements them: until those subsystems install themselves in the slots
// below, every lookup finds nothing and the elements treat each control as
// absent (no speed control, parameters 0, master amount 1, switcher on A).
//
// The slots are filled and emptied on the window thread while the engine is
// stopped; the engine thread only reads them (elements look their variables
// up once, when they are constructed or initialised).
#pragma once

#include "foundation/FourCC.h"

class Variable;

// A control-room channel as the engine reads it: a value from 0 to 1, a
// switch being on above 0.5 (the controller's Channel::GetValue).
class I_ControlChannel {
public:
    virtual ~I_ControlChannel() = default;
    virtual float GetValue() = 0;
};

// The control room as the engine sees it.
class I_ControlRoom {
public:
    virtual ~I_ControlRoom() = default;
    // The control variable with this four-character code, or null.
    virtual Variable* FindVariable(int id) = 0;
    // The channel of the first mapping of exactly this name, or null.
    virtual I_ControlChannel* FindMapping(const char* name) = 0;
};

// The tempo service as the engine sees it.
class I_TempoService {
public:
    virtual ~I_TempoService() = default;
    // Beats per minute.
    virtual float GetTempo() = 0;
};

// The engine's one door to the two services. Neither is owned.
class EngineControls {
public:
    // The tempo a tempo service reports before anything set it (its base
    // tempo at start); used while no tempo service is installed.
    static constexpr float kDefaultTempo = 120.0f;

    static void InstallControlRoom(I_ControlRoom* room) { room_ = room; }
    static I_ControlRoom* GetControlRoom() { return room_; }
    static void InstallTempoService(I_TempoService* tempo) { tempo_ = tempo; }
    static I_TempoService* GetTempoService() { return tempo_; }

    // Null without a control room or when it has no such variable / mapping.
    static Variable* FindVariable(int id) { return room_ ? room_->FindVariable(id) : nullptr; }
    static I_ControlChannel* FindMapping(const char* name) {
        return room_ ? room_->FindMapping(name) : nullptr;
    }
    // The tempo service's tempo, or kDefaultTempo without one.
    static float GetTempo() { return tempo_ ? tempo_->GetTempo() : kDefaultTempo; }

private:
    static inline I_ControlRoom* room_ = nullptr;
    static inline I_TempoService* tempo_ = nullptr;
};

// The control variables the engine reads. Codes are written as the
// multi-character constants of the control room ('ADPS'); on the
// little-endian host their bytes read, in memory order, as the comment.
namespace ControlCodes {
constexpr int kSpeedA = FourCC("ADPS");   // SPDA
constexpr int kSpeedB = FourCC("BDPS");   // SPDB
constexpr int kJogA = FourCC("AGOJ");     // JOGA
constexpr int kJogB = FourCC("BGOJ");     // JOGB
constexpr int kScratchA = FourCC("AHCS"); // SCHA
constexpr int kScratchB = FourCC("BHCS"); // SCHB
constexpr int kFXA1 = FourCC("1AXF");     // FXA1
constexpr int kFXA2 = FourCC("2AXF");     // FXA2
constexpr int kFXB1 = FourCC("1BXF");     // FXB1
constexpr int kFXB2 = FourCC("2BXF");     // FXB2
constexpr int kFXM1 = FourCC("1MXF");     // FXM1
constexpr int kFXM2 = FourCC("2MXF");     // FXM2
constexpr int kFXMix = FourCC("MMXF");    // FXMM, the master effect's amount
constexpr int kFXF1 = FourCC("1FXF");     // FXF1
constexpr int kFXF2 = FourCC("2FXF");     // FXF2
constexpr int kMixAB = FourCC("BAXM");    // MXAB, the crossfader
constexpr int kMixABG = FourCC("GAXM");   // MXAG
} // namespace ControlCodes
