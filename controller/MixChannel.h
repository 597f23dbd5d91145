// The crossfader (0 = deck A, 1 = deck B): follows the controller's fader,
// travels to an end while "FULL_A" or "FULL_B" is held, at a speed set by
// "AUTOFADE_SPEED", and with "FADER_START" on retriggers the far deck's cell
// when the fader leaves an end. Window thread.
#pragma once

#include "controller/Channel.h"

class ControlRoom;

class MixChannel : public Observer, public Channel {
public:
    // Looks its mappings up in the room, which must have read its file.
    explicit MixChannel(ControlRoom& room);
    ~MixChannel() override;

    // Stores v and passes it to the controller's fader without notifying it;
    // with mark, notifies at once.
    void SetValue(float value, bool mark) override;
    // Once a tick, from the control room.
    void Trigger() override;
    void ObserverUpdate(Observable& subject, ObservableData* data) override;

private:
    Channel* fullA_;
    Channel* fullB_;
    Channel* blend_;
    Channel* speed_;
    Channel* faderStart_;
};
