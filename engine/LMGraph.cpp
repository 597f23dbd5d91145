/*
 * Builds the fixed mixing graph once and drives it from a queue of events. Any thread appends
 * events under a mutex. Each ProcessFrame pops them one at a time, dispatches them by type to the
 * update methods and deletes them, then sets both blenders' mixes before the base graph runs the
 * elements. Effect changes go through Stop, SetEffect, SetParameters and Start, timed in seconds
 * since the graph started.
 */
#include "engine/LMGraph.h"

#include <chrono>
#include <memory>

#include "engine/BlenderElement.h"
#include "engine/ControlAccess.h"
#include "engine/FXElement.h"
#include "engine/OutputElements.h"
#include "engine/SourceElement.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "foundation/Variable.h"
#include "model/Preferences.h"
#include "sources/MovieControl.h"
#include "sources/VisualSource.h"

namespace {

// Gives the movie control for a kVisualFlash visual, and for a kVisualMovie only when flashOnly is
// false; every other case gives null.
I_MovieControl* movieControl(VisualSource* visual, bool flashOnly) {
    if (!visual) {
        return nullptr;
    }
    const int type = visual->GetType();
    if (type != kVisualFlash && (flashOnly || type != kVisualMovie)) {
        return nullptr;
    }
    return dynamic_cast<I_MovieControl*>(visual);
}

} // namespace

LMGraph::LMGraph() {
    // Creation order is also the order of every per-element pass.
    mainOut_ = new LMMainOutElement();
    background_ = new LMSourceElement(kSourceBackground);
    sourceA_ = new LMSourceElement(kSourceA);
    fxA_ = new LMFXElement(kFXDeckA);
    blenderA_ = new LMBlenderElement(kBlenderA);
    previewA_ = new LMPreviewElement();
    sourceB_ = new LMSourceElement(kSourceB);
    fxB_ = new LMFXElement(kFXDeckB);
    blenderB_ = new LMBlenderElement(kBlenderB);
    previewB_ = new LMPreviewElement();
    masterFX_ = new LMMasterFXElement(kFXMaster);
    finalFX_ = new LMFXElement(kFXFinal);
    switcher_ = new LMSwitcher();
    GraphElement* elements[] = {mainOut_,  background_, sourceA_, fxA_,      blenderA_,
                                previewA_, sourceB_,    fxB_,     blenderB_, previewB_,
                                masterFX_, finalFX_,    switcher_};
    for (GraphElement* e : elements) {
        Insert(e);
    }

    // Deck A's effect output feeds both its preview and blender A's B input. Blender A's output
    // becomes blender B's A input, so deck B is laid over the result of deck A and the background.
    Connect(*fxA_->GetPinIn(), *sourceA_->GetPin());
    Connect(*previewA_->GetPinIn(), *fxA_->GetPinOut());
    Connect(*blenderA_->GetPinInB(), *fxA_->GetPinOut());
    Connect(*blenderA_->GetPinInA(), *background_->GetPin());
    Connect(*fxB_->GetPinIn(), *sourceB_->GetPin());
    Connect(*previewB_->GetPinIn(), *fxB_->GetPinOut());
    Connect(*blenderB_->GetPinInA(), *blenderA_->GetPinOut());
    Connect(*blenderB_->GetPinInB(), *fxB_->GetPinOut());
    Connect(*masterFX_->GetPinIn(), *blenderB_->GetPinOut());
    Connect(*finalFX_->GetPinIn(), *masterFX_->GetPinOut());
    // The switcher's B input is also the background.
    Connect(*switcher_->GetPinInA(), *finalFX_->GetPinOut());
    Connect(*switcher_->GetPinInB(), *background_->GetPin());
    Connect(*mainOut_->GetPinIn(), *switcher_->GetPinOut());
}

LMGraph::~LMGraph() {
    // Pending events are the graph's: a graph deleted between projects
    // must not leak what the window posted while the engine was stopped.
    while (LMGraphEvent* e = popEvent()) {
        delete e;
    }
    // The element list (owning) destroys the elements.
}

// The event's address is kept, not a copy, so it must be heap-allocated: the frame loop deletes
// it.
void LMGraph::PostEvent(LMGraphEvent& event) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.Insert(event);
}

int LMGraph::GetPendingEventCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.GetCount();
}

LMGraphEvent* LMGraph::popEvent() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.PopFirst();
}

double LMGraph::graphTime() const {
    return TimeService::Instance()->GetTime() - GetStartTime();
}

void LMGraph::handle(LMGraphEvent& event) {
    // Each static cast relies on the event's GetType matching its class.
    switch (event.GetType()) {
    case kUpdateCellEvent: {
        auto& e = static_cast<UpdateCellEvent&>(event);
        Trace::Dump("Update");
        updateCell(e.GetDeck(), e.GetCell(), e.VisualUpdate(), e.EffectUpdate(),
                   e.ParameterUpdate(), e.GetChangeMask());
        break;
    }
    case kReTriggerCellEvent:
        Trace::Dump("Retrig");
        retriggerCell(static_cast<ReTriggerCellEvent&>(event).GetDeck());
        break;
    case kUpdateMasterFXEvent: {
        auto& e = static_cast<UpdateMasterFXEvent&>(event);
        updateMasterFX(e.GetEffect(), e.GetParameter1(), e.GetParameter2());
        break;
    }
    case kUpdateFinalFxEvent:
        updateFinalFX(static_cast<UpdateFinalFxEvent&>(event).GetEffect());
        break;
    case kUpdateBackgroundEvent:
        updateBackground(static_cast<UpdateBackgroundEvent&>(event).GetVisual());
        break;
    case kStopDeckEvent:
        Trace::Dump("Stop");
        stopDeck(static_cast<StopDeckEvent&>(event).GetDeck());
        break;
    case kUpdateTransitionEvent: {
        auto& e = static_cast<UpdateTransitionEvent&>(event);
        // A transition event without a transition is dropped.
        if (e.GetTransition()) {
            setTransition(e.GetDeck(), *e.GetTransition());
        }
        break;
    }
    // Unknown types are ignored; the caller still deletes the event.
    default:
        break;
    }
}

void LMGraph::ProcessFrame() {
    fps_.TickStart();
    // First posted, first handled; the lock is not held while handling, so
    // the window thread can post meanwhile (handled in this same frame).
    const auto eventsStart = std::chrono::steady_clock::now();
    while (LMGraphEvent* e = popEvent()) {
        // Owning the popped event here deletes it after handling, even if the handler throws.
        std::unique_ptr<LMGraphEvent> owned(e);
        handle(*e);
    }
    lastEventSeconds_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - eventsStart).count();

    // Deck presence is read after the events, so a cell or stop handled this frame already counts.
    const bool hasA = sourceA_->GetSource() != nullptr;
    const bool hasB = sourceB_->GetSource() != nullptr;
    // With a source on deck B, blender A's mix is 1. With no source on B, the copy-mask preference
    // picks 1 or 0.
    blenderA_->SetMix(hasB ? 1.0f : (Preferences::Instance()->GetCopyMaskOnA() ? 1.0f : 0.0f));
    // With no source on either deck, both mixes become 0, overriding blender A's value just set.
    // Otherwise blender B follows the crossfader variable, or 0.5 when the room has none.
    if (hasA || hasB) {
        Variable* crossfader = EngineControls::FindVariable(ControlCodes::kMixAB);
        blenderB_->SetMix(crossfader ? crossfader->GetFloat() : 0.5f);
    } else {
        blenderA_->SetMix(0.0f);
        blenderB_->SetMix(0.0f);
    }

    Graph::ProcessFrame();
    fps_.TickStop();
}

GPU::Texture2D* LMGraph::GetOutput() {
    return mainOut_->GetOutput();
}

GPU::Texture2D* LMGraph::GetPreview(DeckSelect deck) {
    // A deck's effect left to the blender is drawn when its picture is shown.
    if (LMFXElement* effect = deck == 0 ? fxA_ : deck == 1 ? fxB_ : nullptr) {
        effect->Resolve();
    }
    LMPreviewElement* p = GetPreviewElement(deck);
    return p ? p->GetOutput() : nullptr;
}

LMSourceElement* LMGraph::GetSource(DeckSelect deck) const {
    return deck == 0 ? sourceA_ : deck == 1 ? sourceB_ : nullptr;
}

LMFXElement* LMGraph::GetEffect(DeckSelect deck) const {
    return deck == 0 ? fxA_ : deck == 1 ? fxB_ : nullptr;
}

LMBlenderElement* LMGraph::GetBlender(DeckSelect deck) const {
    return deck == 0 ? blenderA_ : deck == 1 ? blenderB_ : nullptr;
}

LMPreviewElement* LMGraph::GetPreviewElement(DeckSelect deck) const {
    return deck == 0 ? previewA_ : deck == 1 ? previewB_ : nullptr;
}

// Blending modes without a matching copy mode, including unknown values, give kCopyModeNone.
int LMGraph::CopyModeOfBlending(int blendingMode) {
    switch (blendingMode) {
    case kBlendAddition:
        return kCopyModeAdd;
    case kBlendSubstraction:
        return kCopyModeSubtract;
    case kBlendMultiply:
        return kCopyModeMultiply;
    case kBlendMaximum:
        return kCopyModeMaximum;
    case kBlendMinimum:
        return kCopyModeMinimum;
    default:
        return kCopyModeNone;
    }
}

void LMGraph::updateCell(DeckSelect deck, Lumivo::Cell& cell, bool visual, bool effect,
                         bool parameters, int mask) {
    double t = graphTime();
    LMSourceElement* source = GetSource(deck);
    LMFXElement* fx = GetEffect(deck);
    LMBlenderElement* blender = GetBlender(deck);
    // A deck other than 0 or 1 has no elements, so nothing changes.
    if (!source || !fx || !blender) {
        return;
    }
    const CellParams& p = cell.GetParams();
    if (visual) {
        if (I_MovieControl* flash = movieControl(cell.GetVisual(), true)) {
            flash->SetText(p.text.c_str());
        }
        source->SetSource(cell.GetVisual());
    }
    if (effect) {
        // Parameters are written before Start, so they are in place when the restarted effect
        // runs.
        fx->Stop();
        fx->SetEffect(cell.GetEffect());
        fx->SetParameters(p.fxParam1, p.fxParam2);
        fx->Start(t);
    }
    if (!parameters) {
        return;
    }
    // Each bit writes one value and keeps the other as the variable holds it now. For example,
    // with mask 0x60 the second call reads back parameter 1, just written by the first call.
    if (mask & kChangeFXParam1) {
        fx->SetParameters(p.fxParam1, fx->GetParameter(1));
    }
    if (mask & kChangeFXParam2) {
        fx->SetParameters(fx->GetParameter(0), p.fxParam2);
    }
    if (mask & kChangeBlendingMode) {
        blender->SetCopyMode(static_cast<BlenderCopyMode>(CopyModeOfBlending(p.blendingMode)));
    }
    if (mask & kChangePlayMode) {
        // This acts on the deck's current source, which is already the cell's visual when the
        // visual flag was set. Play modes outside kPlayOneShot..kPlayPingPong are ignored rather
        // than cast.
        if (I_MovieControl* movie = movieControl(source->GetSource(), false)) {
            if (p.playMode >= kPlayOneShot && p.playMode <= kPlayPingPong) {
                movie->SetLoopingMode(static_cast<LoopingMode>(p.playMode));
            }
        }
    }
    if (mask & kChangeMaskingMode) {
        blender->SetMaskMode(static_cast<BlenderMaskMode>(p.maskingMode));
    }
    if (mask & kChangeMaskWidth) {
        blender->SetMaskWidth(p.maskWidth);
    }
    if (mask & kChangeMaskCenter) {
        blender->SetMaskCenter(p.maskCenter);
    }
    if (mask & kChangeText) {
        if (I_MovieControl* flash = movieControl(source->GetSource(), true)) {
            flash->SetText(p.text.c_str());
        }
    }
}

void LMGraph::retriggerCell(DeckSelect deck) {
    if (LMSourceElement* source = GetSource(deck)) {
        // Stopping and starting at the current graph time restarts the deck's visual without
        // replacing it.
        double t = graphTime();
        source->Stop();
        source->Start(t);
    }
}

void LMGraph::updateMasterFX(Effect* effect, float p1, float p2) {
    double t = graphTime();
    masterFX_->Stop();
    masterFX_->SetEffect(effect);
    // Parameters are written only when there is an effect; a null effect still stops and restarts
    // the element.
    if (effect) {
        masterFX_->SetParameters(p1, p2);
    }
    masterFX_->Start(t);
}

void LMGraph::updateFinalFX(Effect* effect) {
    double t = graphTime();
    finalFX_->Stop();
    finalFX_->SetEffect(effect);
    finalFX_->Start(t);
}

void LMGraph::stopDeck(DeckSelect deck) {
    if (LMSourceElement* source = GetSource(deck)) {
        // ProcessFrame treats a cleared source as an empty deck when it sets the mixes.
        source->SetSource(nullptr);
    }
}

// Deck 0 selects blender A, and any other value selects blender B.
void LMGraph::setTransition(DeckSelect deck, TransitionEffect& transition) {
    (deck == 0 ? blenderA_ : blenderB_)->SetTransition(transition);
}

void LMGraph::updateBackground(VisualSource* visual) {
    background_->SetSource(visual);
}
