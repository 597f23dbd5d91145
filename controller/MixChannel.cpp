/*
 * Keeps the crossfader value. The constructor observes the fader, both FULL buttons and the speed
 * mapping, and any change of them runs Trigger. SetValue pushes a value set elsewhere back to the
 * fader. ObserverUpdate checks fader start before Trigger stores the move, so the old and new
 * positions can still be compared.
 */
#include "controller/MixChannel.h"

#include "controller/ControlRoom.h"
#include "engine/EngineAdapter.h"

MixChannel::MixChannel(ControlRoom& room)
    : Channel("MixChannel"), fullA_(room.FindMapping("FULL_A")), fullB_(room.FindMapping("FULL_B")),
      blend_(room.FindMapping("BLEND_CC")), speed_(room.FindMapping("AUTOFADE_SPEED")),
      faderStart_(room.FindMapping("FADER_START")) {
    // FADER_START is only read, not observed, so switching it alone moves nothing.
    for (Channel* c : {fullA_, fullB_, blend_, speed_}) {
        if (c) {
            c->AddObserver(*this);
        }
    }
}

MixChannel::~MixChannel() {
    for (Channel* c : {fullA_, fullB_, blend_, speed_}) {
        if (c) {
            c->RemoveObserver(*this);
        }
    }
}

void MixChannel::SetValue(float value, bool mark) {
    store(value);
    if (blend_) {
        blend_->SetValue(value, false);
    }
    if (mark) {
        SetChanged();
        NotifyObservers();
    }
}

void MixChannel::Trigger() {
    bool moving = false;
    float direction = 0.0f;
    if (fullA_ && fullA_->GetValue() > 0.5f) {
        moving = true;
        direction = -1.0f;
    }
    // This is checked last, so FULL_B wins when both buttons are held.
    if (fullB_ && fullB_->GetValue() > 0.5f) {
        moving = true;
        direction = 1.0f;
    }
    const float current = GetValue();
    float target = blend_ ? blend_->GetValue() : current;
    if (moving) {
        const float s = speed_ ? speed_->GetValue() : 0.0f;
        // Speed 0 gives a step of 1, reaching an end in one call, while speed 1 gives about
        // 0.0099. From 0.5 with FULL_B held and speed 0.5: 0.5 + 0.505 = 1.005, which is clamped
        // to 1.
        target = current + direction * (1.0f - s / 1.01f);
        target = target < 0.0f ? 0.0f : (target > 1.0f ? 1.0f : target);
    }
    if (target == current) {
        return;
    }
    store(target);
    SetChanged();
    NotifyObservers();
}

void MixChannel::ObserverUpdate(Observable& subject, ObservableData*) {
    if (faderStart_ && faderStart_->GetValue() > 0.5f && &subject == blend_) {
        const float now = blend_->GetValue();
        const float value = GetValue();
        EngineAdapter* engine = EngineAdapter::Instance();
        DeckSelect deck = -1;
        // The stored value is still the one before this move. Leaving 0, deck A's end, retriggers
        // deck B's active cell, and leaving 1 retriggers deck A's.
        if (value == 0.0f && now != 0.0f) {
            deck = 1;
        } else if (value == 1.0f && now != 1.0f) {
            deck = 0;
        }
        if (deck >= 0) {
            if (Lumivo::Cell* cell = engine->GetActiveCell(deck)) {
                engine->TriggerCell(deck, *cell);
            }
        }
    }
    Trigger();
}
