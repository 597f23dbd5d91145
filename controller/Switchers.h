// Small objects acting on the decks from the control values: the tempo
// switcher (tap tempo and the audio set-up), the transition switcher and
// the automatic cell changes on the beat. Window thread (the main window's
// timer).
#pragma once

#include "controller/Channel.h"
#include "foundation/Singleton.h"
#include "model/Project.h"

// What the controller needs of the tempo service beyond its tempo. The
// tempo service installed in the engine's slot (EngineControls) implements
// it; without it tap tempo and automation do nothing.
class I_TempoControl {
public:
    virtual ~I_TempoControl() = default;
    // Sets the manual tempo, beats per minute.
    virtual void SetBaseTempo(float bpm) = 0;
    // Manual tempo: no beat source.
    virtual void ClearSource() = 0;
    // Back to the beat detection as the source (when there is one).
    virtual void RestoreBeatSource() = 0;
    // Whether a beat fell since the last tick.
    virtual bool IsBeatTime() = 0;
    // Once a tick.
    virtual void Trigger() = 0;
    // The music's tempo in beats per minute, as the user sees it.
    virtual float GetBpm() { return 0.0f; }
};

// The audio set-up the tempo switcher runs at start: provided by the audio
// subsystem (connected at start-up).
class I_AudioSetup {
public:
    virtual ~I_AudioSetup() = default;
    // Opens and starts the first audio input (44100 Hz, 16 bits, mono).
    virtual bool StartInput(int rate, int bits, int channels) = 0;
    // Beat detection on the input, made the tempo service's source.
    virtual bool StartBeatDetection() = 0;
    // The analyser and its controller source ("audio").
    virtual bool StartAnalyser() = 0;
    // Closes the analyser and beat detection, stops and closes the input.
    virtual void Close() = 0;
};

// The tempo service as the controller reaches it: the one in the engine's
// slot, when it implements I_TempoControl.
I_TempoControl* GetTempoControl();

class LMTempoSwitcher : public T_Singleton<LMTempoSwitcher>, public Observer {
public:
    ~LMTempoSwitcher() override;
    // Runs the audio set-up when one is given (logged step by step), then
    // observes "BPM_TAP". Returns whether the audio set-up succeeded.
    bool Init(I_AudioSetup* audio);
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // The tempo service's tick.
    void Trigger();
    void Close();

    // A tap (pressed or released) at a given time, in seconds.
    void Tap(bool pressed, double now);

private:
    friend class T_Singleton<LMTempoSwitcher>;
    LMTempoSwitcher() = default;

    I_AudioSetup* audio_ = nullptr;
    Channel* tap_ = nullptr;
    double lastPress_ = -1.0e9;
    double lastRelease_ = 0.0;
};

class TransitionSwitcher : public T_Singleton<TransitionSwitcher>, public Observer {
public:
    ~TransitionSwitcher() override;
    // Observes "FADER_MODE".
    void Init();
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    void Trigger() {}
    void Close();

private:
    friend class T_Singleton<TransitionSwitcher>;
    TransitionSwitcher() = default;
    Channel* mode_ = nullptr;
};

class Automation : public T_Singleton<Automation> {
public:
    // Each tick: on the beat, counts down; every beat-count beats the next
    // deck with automation on changes cell, the decks alternating.
    void Trigger();
    // One deck's automatic change: a random other filled cell of its bank.
    void ProcessDeck(DeckSelect deck);

private:
    friend class T_Singleton<Automation>;
    Automation();
    int countdown_;
    DeckSelect next_ = 0;
};
