// The mixing graph: the fixed two-deck topology. Each deck's visual goes
// through the deck's effect; deck A is composited over the background, deck
// B crossfaded over that through the current transition; the master and
// final effects follow, and a switcher can show the background instead.
//
// Only the engine thread drives it. Every change the user or the controller
// makes arrives as an event in a queue that the graph drains at the start of
// each frame; the window thread only appends.
#pragma once

#include <mutex>

#include "engine/FPSCounter.h"
#include "engine/RenderGraph.h"
#include "foundation/Containers.h"
#include "foundation/Singleton.h"
#include "model/Cell.h"
#include "model/Project.h"
#include "sources/VisualSource.h"

class Effect;
class TransitionEffect;
class VisualSource;
class LMMainOutElement;
class LMSourceElement;
class LMFXElement;
class LMMasterFXElement;
class LMBlenderElement;
class LMPreviewElement;
class LMSwitcher;

// The cell fields an UpdateCellEvent changes when its parameter flag is set.
enum CellChangeMask : int {
    kChangePlayMode = 0x01,
    kChangeBlendingMode = 0x02,
    kChangeMaskingMode = 0x04,
    kChangeMaskCenter = 0x08,
    kChangeMaskWidth = 0x10,
    kChangeFXParam1 = 0x20,
    kChangeFXParam2 = 0x40,
    kChangeText = 0x80,
    kChangeAll = 0xFFFF,
};

enum LMGraphEventType : int {
    kUpdateCellEvent = 0,
    kReTriggerCellEvent = 1,
    kUpdateMasterFXEvent = 2,
    kUpdateFinalFxEvent = 3,
    kUpdateBackgroundEvent = 4,
    kStopDeckEvent = 5,
    kUpdateTransitionEvent = 6,
};

class LMGraphEvent {
public:
    virtual ~LMGraphEvent() = default;
    virtual int GetType() const = 0;
};

// Carries a copy of the cell, so the engine never reads the project while
// the window edits it, and holds the cell's visual until the event is
// handled or dropped: a purge in between cannot free it.
class UpdateCellEvent : public LMGraphEvent {
public:
    UpdateCellEvent(DeckSelect deck, const Lumivo::Cell& cell)
        : deck_(deck), cell_(cell), hold_(cell.GetVisual()) {}
    int GetType() const override { return kUpdateCellEvent; }

    void SetUpdates(bool visual, bool effect, bool parameters) {
        visual_ = visual;
        effect_ = effect;
        parameters_ = parameters;
    }
    void SetChangeMask(int mask) { mask_ = mask; }

    DeckSelect GetDeck() const { return deck_; }
    Lumivo::Cell& GetCell() { return cell_; }
    bool VisualUpdate() const { return visual_; }
    bool EffectUpdate() const { return effect_; }
    bool ParameterUpdate() const { return parameters_; }
    int GetChangeMask() const { return mask_; }

private:
    DeckSelect deck_;
    Lumivo::Cell cell_;
    VisualHold hold_;
    bool visual_ = true;
    bool effect_ = true;
    bool parameters_ = true;
    int mask_ = 0;
};

class ReTriggerCellEvent : public LMGraphEvent {
public:
    explicit ReTriggerCellEvent(DeckSelect deck) : deck_(deck) {}
    int GetType() const override { return kReTriggerCellEvent; }
    DeckSelect GetDeck() const { return deck_; }

private:
    DeckSelect deck_;
};

class UpdateMasterFXEvent : public LMGraphEvent {
public:
    UpdateMasterFXEvent(Effect* effect, float p1, float p2) : effect_(effect), p1_(p1), p2_(p2) {}
    int GetType() const override { return kUpdateMasterFXEvent; }
    Effect* GetEffect() const { return effect_; }
    float GetParameter1() const { return p1_; }
    float GetParameter2() const { return p2_; }

private:
    Effect* effect_;
    float p1_, p2_;
};

class UpdateFinalFxEvent : public LMGraphEvent {
public:
    explicit UpdateFinalFxEvent(Effect* effect) : effect_(effect) {}
    int GetType() const override { return kUpdateFinalFxEvent; }
    Effect* GetEffect() const { return effect_; }

private:
    Effect* effect_;
};

// Holds its visual like UpdateCellEvent.
class UpdateBackgroundEvent : public LMGraphEvent {
public:
    explicit UpdateBackgroundEvent(VisualSource* visual) : hold_(visual) {}
    int GetType() const override { return kUpdateBackgroundEvent; }
    VisualSource* GetVisual() const { return hold_.Get(); }

private:
    VisualHold hold_;
};

class StopDeckEvent : public LMGraphEvent {
public:
    explicit StopDeckEvent(DeckSelect deck) : deck_(deck) {}
    int GetType() const override { return kStopDeckEvent; }
    DeckSelect GetDeck() const { return deck_; }

private:
    DeckSelect deck_;
};

class UpdateTransitionEvent : public LMGraphEvent {
public:
    UpdateTransitionEvent(TransitionEffect& transition, DeckSelect deck)
        : transition_(&transition), deck_(deck) {}
    int GetType() const override { return kUpdateTransitionEvent; }
    TransitionEffect* GetTransition() const { return transition_; }
    DeckSelect GetDeck() const { return deck_; }

private:
    TransitionEffect* transition_;
    DeckSelect deck_;
};

class LMGraph : public Graph, public T_Singleton<LMGraph> {
public:
    ~LMGraph() override;

    // Any thread: appends the event; the graph owns it from now on.
    void PostEvent(LMGraphEvent& event);
    // Events waiting for the next frame.
    int GetPendingEventCount();

    // Engine thread: handles the queued events in posting order, sets the
    // blenders' mixes and pulls the terminals.
    void ProcessFrame() override;

    // The main output's texture; null when nothing is shown.
    GPU::Texture2D* GetOutput();
    // Preview A's or preview B's texture; null for any other deck.
    GPU::Texture2D* GetPreview(DeckSelect deck);
    // Frames per second the graph's work alone would allow.
    float GetFPS() const { return fps_.GetAverageValue(); }
    // Engine thread: seconds the last frame spent handling events.
    double GetLastEventSeconds() const { return lastEventSeconds_; }

    // Engine thread: what the events do.
    void updateCell(DeckSelect deck, Lumivo::Cell& cell, bool visual, bool effect, bool parameters,
                    int changeMask);
    void retriggerCell(DeckSelect deck);
    void updateMasterFX(Effect* effect, float p1, float p2);
    void updateFinalFX(Effect* effect);
    void stopDeck(DeckSelect deck);
    void setTransition(DeckSelect deck, TransitionEffect& transition);
    void updateBackground(VisualSource* visual);

    // The copy mode a cell's blending mode selects (copy for an unknown one).
    static int CopyModeOfBlending(int blendingMode);

    // The elements, for the engine's read-back, statistics and tests.
    LMMainOutElement* GetMainOut() const { return mainOut_; }
    LMSourceElement* GetBackgroundSource() const { return background_; }
    LMSourceElement* GetSource(DeckSelect deck) const;
    LMFXElement* GetEffect(DeckSelect deck) const;
    LMBlenderElement* GetBlender(DeckSelect deck) const;
    LMPreviewElement* GetPreviewElement(DeckSelect deck) const;
    LMMasterFXElement* GetMasterEffect() const { return masterFX_; }
    LMFXElement* GetFinalEffect() const { return finalFX_; }
    LMSwitcher* GetSwitcher() const { return switcher_; }

private:
    friend class T_Singleton<LMGraph>;
    LMGraph();

    LMGraphEvent* popEvent();
    void handle(LMGraphEvent& event);
    double graphTime() const;

    LMMainOutElement* mainOut_;
    LMSourceElement* background_;
    LMSourceElement* sourceA_;
    LMFXElement* fxA_;
    LMBlenderElement* blenderA_;
    LMPreviewElement* previewA_;
    LMSourceElement* sourceB_;
    LMFXElement* fxB_;
    LMBlenderElement* blenderB_;
    LMPreviewElement* previewB_;
    LMMasterFXElement* masterFX_;
    LMFXElement* finalFX_;
    LMSwitcher* switcher_;

    // Appended by the window thread, drained by the engine thread: the lock
    // is held while one node goes in or comes out, never while an event is
    // handled.
    std::mutex queueMutex_;
    T_Stack<LMGraphEvent> queue_{false};
    FPSCounter fps_;
    double lastEventSeconds_ = 0.0;
};
