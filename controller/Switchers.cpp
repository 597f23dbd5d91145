/*
 * Turns control values into actions on the tempo service and the decks. LMTempoSwitcher starts the
 * audio input and turns "BPM_TAP" presses into a manual tempo. TransitionSwitcher installs the
 * transition that "FADER_MODE" selects. Automation counts beats on each tick and moves the decks
 * to random cells in turn. Tap tempo and automation reach the tempo service only through
 * GetTempoControl.
 */
#include "controller/Switchers.h"

#include <cstdlib>
#include <vector>

#include "app/LMApplication.h"
#include "controller/ControlRoom.h"
#include "engine/ControlAccess.h"
#include "engine/EngineAdapter.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "model/Preferences.h"
#include "transitions/TransitionLibrary.h"

I_TempoControl* GetTempoControl() {
    // dynamic_cast gives null both when the slot is empty and when the installed service lacks
    // I_TempoControl, so every caller checks for null.
    return dynamic_cast<I_TempoControl*>(EngineControls::GetTempoService());
}

LMTempoSwitcher::~LMTempoSwitcher() {
    Close();
}

bool LMTempoSwitcher::Init(I_AudioSetup* audio) {
    bool ok = false;
    audio_ = audio;
    Trace::UserLog("Initialize audio input");
    // Only the input decides the result: a failed beat detection or analyser is logged and still
    // returns true. A failed input is closed and forgotten, so Close never touches it again.
    if (audio_ && audio_->StartInput(44100, 16, 1)) {
        Trace::UserLog("Initialize beat detection and tempo services");
        if (!audio_->StartBeatDetection()) {
            Trace::UserLog("Couldn't initialize beat detection service\n");
        }
        Trace::UserLog("Initialize audio analyser and controller source");
        if (!audio_->StartAnalyser()) {
            Trace::UserLog("Couldn't initialize audio analyzer\n");
        }
        ok = true;
    } else {
        Trace::UserLog("Couldn't initialize default audio input\n");
        if (audio_) {
            audio_->Close();
        }
        audio_ = nullptr;
    }
    // The tap mapping is observed whether or not audio started, so tap tempo works with no input.
    if (ControlRoom::Exists()) {
        tap_ = ControlRoom::Instance()->FindMapping("BPM_TAP");
        if (tap_) {
            tap_->AddObserver(*this);
        }
    }
    return ok;
}

void LMTempoSwitcher::Close() {
    if (tap_) {
        tap_->RemoveObserver(*this);
        tap_ = nullptr;
    }
    if (audio_) {
        audio_->Close();
        audio_ = nullptr;
    }
}

void LMTempoSwitcher::ObserverUpdate(Observable& subject, ObservableData*) {
    // A tap counts from when it arrived, not from the tick that applied it:
    // a tick's delay would otherwise jitter the measured beat.
    const double arrived = ChannelEventTime::Get();
    // A value above half is a press. A negative event time counts as unknown and is replaced by
    // the time service's clock.
    Tap(static_cast<Channel&>(subject).GetValue() > 0.5f,
        arrived >= 0.0 ? arrived : TimeService::Instance()->GetTime());
}

void LMTempoSwitcher::Tap(bool pressed, double now) {
    I_TempoControl* tempo = GetTempoControl();
    if (pressed) {
        // lastPress_ starts far in the past, so the first press only records its time. Presses 0.5
        // s apart give 60 / 0.5 = 120 BPM, and the beat source is cleared so the manual tempo
        // holds.
        const double since = now - lastPress_;
        if (since < 5.0 && since > 0.0 && tempo) {
            tempo->SetBaseTempo(static_cast<float>(60.0 / since));
            tempo->ClearSource();
        }
        lastPress_ = now;
    } else {
        // Held for a while: back to the beat detection.
        if (now - lastPress_ > 3.0 && tempo) {
            tempo->RestoreBeatSource();
        }
        lastRelease_ = now;
    }
}

void LMTempoSwitcher::Trigger() {
    if (I_TempoControl* tempo = GetTempoControl()) {
        tempo->Trigger();
    }
}

TransitionSwitcher::~TransitionSwitcher() {
    Close();
}

void TransitionSwitcher::Init() {
    Close();
    if (ControlRoom::Exists()) {
        mode_ = ControlRoom::Instance()->FindMapping("FADER_MODE");
        if (mode_) {
            mode_->AddObserver(*this);
        }
    }
}

void TransitionSwitcher::Close() {
    if (mode_) {
        mode_->RemoveObserver(*this);
        mode_ = nullptr;
    }
}

void TransitionSwitcher::ObserverUpdate(Observable& subject, ObservableData*) {
    // The value is read in steps of 1/128, with 0.2 absorbing float error. 1/128 gives 1.2,
    // truncated to 1, and picks the library's first transition; 2 and 0 pick preference
    // transitions 2 and 3. Any other step, or an unknown name, changes nothing.
    const int a = static_cast<int>(static_cast<Channel&>(subject).GetValue() * 128.0f + 0.2f);
    TransitionLibrary* library = TransitionLibrary::Instance();
    TransitionEffect* chosen = nullptr;
    if (a == 1) {
        chosen = library->GetFirst();
    } else if (a == 2) {
        chosen = library->FindByName(Preferences::Instance()->GetTransition2().c_str());
    } else if (a == 0) {
        chosen = library->FindByName(Preferences::Instance()->GetTransition3().c_str());
    }
    if (chosen) {
        Trace::Dump("updating transition to %s", chosen->GetName().c_str());
        EngineAdapter::Instance()->SetTransition(*chosen);
    }
}

Automation::Automation() : countdown_(Preferences::Instance()->GetBeatCount()) {}

void Automation::Trigger() {
    I_TempoControl* tempo = GetTempoControl();
    if (!tempo || !tempo->IsBeatTime()) {
        return;
    }
    // Post-decrement: with a beat count of 4, the beats see 4, 3 and 2 and return, and the fourth
    // sees 1 and fires. A count of 1 or less fires on every beat.
    const int before = countdown_--;
    if (before >= 2) {
        return;
    }
    countdown_ = Preferences::Instance()->GetBeatCount();
    ControlRoom* room = ControlRoom::Exists() ? ControlRoom::Instance() : nullptr;
    if (room) {
        const char* name = next_ == 0 ? "AUTOMATION_A" : "AUTOMATION_B";
        Channel* on = room->FindMapping(name);
        if (on && on->GetValue() > 0.5f) {
            ProcessDeck(next_);
        }
    }
    // The turn passes on even when this deck's automation is off, so the decks keep alternating.
    next_ = next_ == 0 ? 1 : 0;
    if (room) {
        room->ForceFeedback();
    }
}

void Automation::ProcessDeck(DeckSelect deck) {
    LMApplication* app = LMApplication::Instance();
    Bank* bank = Project::Instance()->GetDeck(deck).GetBank();
    if (!app || !bank) {
        return;
    }
    std::vector<int> filled;
    for (int i = 0; i < Bank::kCellCount; ++i) {
        if (bank->GetCell(i).GetVisual()) {
            filled.push_back(i);
        }
    }
    if (filled.empty()) {
        return;
    }
    Lumivo::Cell* active = EngineAdapter::Instance()->GetActiveCell(deck);
    const int n = static_cast<int>(filled.size());
    // Draws again while it hits the active cell. A lone filled cell that is already active ends
    // with no change; a lone other cell is triggered.
    for (;;) {
        const int pick = filled[static_cast<int>(rand() * (n * 0.999 / 2147483647.0))];
        Lumivo::Cell& cell = bank->GetCell(pick);
        if (&cell == active) {
            if (n == 1) {
                return;
            }
            continue;
        }
        app->TriggerCell(deck, cell);
        return;
    }
}
