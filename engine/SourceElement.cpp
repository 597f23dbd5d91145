/*
 * Connects one deck's visual to the render graph. SetSource, Start and Stop start and stop the
 * held visual, catching and tracing anything it throws, and they drop a visual that fails to
 * start. BeforeFrame triggers the visual and, through setSpeed, turns the speed, jog, scratch and
 * synchro controls into its play mode, speed or position. ProcessFrame then puts the visual's
 * frame texture on the output pin. The restart flag, set whenever a visual starts, makes the next
 * setSpeed and ProcessFrame send the speed and the texture even when nothing changed.
 */
#include "engine/SourceElement.h"

#include <cmath>
#include <cstdint>

#include "engine/ControlAccess.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "foundation/Variable.h"
#include "gpu/Texture.h"
#include "model/Preferences.h"
#include "sources/MovieControl.h"
#include "sources/VisualSource.h"

LMSourceElement::Clock LMSourceElement::clock_ = nullptr;

namespace {

// The visual's address cut to unsigned int, printed with %x by trace lines that name the visual
// without reading its path.
unsigned int traceId(const VisualSource* source) {
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(source));
}

} // namespace

LMSourceElement::LMSourceElement(SourceDecl decl) : decl_(decl) {
    out_ = AddBitmapPin(PIN_OUTPUT);
    switch (decl) {
    case kSourceA:
        speed_ = EngineControls::FindVariable(ControlCodes::kSpeedA);
        jog_ = EngineControls::FindVariable(ControlCodes::kJogA);
        scratch_ = EngineControls::FindVariable(ControlCodes::kScratchA);
        synchro_ = EngineControls::FindMapping("SYNCHRO_A");
        break;
    case kSourceB:
        speed_ = EngineControls::FindVariable(ControlCodes::kSpeedB);
        jog_ = EngineControls::FindVariable(ControlCodes::kJogB);
        scratch_ = EngineControls::FindVariable(ControlCodes::kScratchB);
        synchro_ = EngineControls::FindMapping("SYNCHRO_B");
        break;
    default:
        // The background plays at its own speed.
        break;
    }
    // As if started: a first speed update must not read the wheel's whole
    // position as one nudge.
    if (jog_) {
        lastJog_ = jog_->GetFloat();
    }
}

LMSourceElement::~LMSourceElement() = default;

void LMSourceElement::SetClock(Clock clock) {
    clock_ = clock;
}

// Only SetSource reads this clock; frames pass the graph's time instead.
double LMSourceElement::now() {
    return clock_ ? clock_() : TimeService::Instance()->GetTime();
}

// Source and hold change together, so the hold follows whichever visual the element points at, and
// null lets the previous one go.
void LMSourceElement::setSourcePointer(VisualSource* source) {
    source_ = source;
    hold_.Reset(source);
}

bool LMSourceElement::Init(GraphInitParams& params) {
    GraphElement::Init(params);
    renderer_ = params.renderer;
    // Any visual set before Init is let go here.
    setSourcePointer(nullptr);
    return true;
}

void LMSourceElement::Close() {
    // Stopped with the graph already; the next run starts from the
    // adapter's picture, so the visual is let go now rather than held while
    // the engine is stopped.
    setSourcePointer(nullptr);
    GraphElement::Close();
}

void LMSourceElement::SetSource(VisualSource* source) {
    if (source == source_) {
        return;
    }
    if (source_) {
        try {
            source_->Stop();
        } catch (...) {
            Trace::Dump("Exception trying to stop source %s", source_->GetPath().GetText());
        }
        Trace::UserLog("stop %s", source_->GetPath().GetText());
    }
    setSourcePointer(source);
    if (!source_) {
        return;
    }
    // Makes the next ProcessFrame publish this visual's texture and setSpeed send its speed, even
    // when the visual reports no update and the speed equals the last one sent.
    restart_ = true;
    try {
        source_->Start();
        // Uses the application clock rather than graph time, which is why setSpeed treats a held
        // jog time lying ahead of the frame time as stale.
        setSpeed(now());
        Trace::UserLog("start %s", source_->GetPath().GetText());
    } catch (...) {
        Trace::Dump("Exception trying to start source %s", source_->GetPath().GetText());
        // A visual that failed to start is dropped, so ProcessFrame shows nothing in its place.
        setSourcePointer(nullptr);
    }
}

bool LMSourceElement::Start(double& time) {
    restart_ = true;
    if (source_) {
        try {
            source_->Start();
        } catch (...) {
            Trace::Dump("Exception trying to start source %s", source_->GetPath().GetText());
            setSourcePointer(nullptr);
        }
    }
    // Resets the jog smoothing and the last speed sent; lastJog_ is then read from the wheel, so
    // the first frame measures movement from here.
    lastFrameTime_ = time;
    lastSpeed_ = -1.0f;
    lastJog_ = -1.0f;
    jogFilter_ = 0.0f;
    jogHeld_ = 0.0f;
    jogHeldTime_ = static_cast<float>(time);
    if (jog_) {
        lastJog_ = jog_->GetFloat();
    }
    return true;
}

void LMSourceElement::Stop() {
    if (!source_) {
        return;
    }
    try {
        source_->Stop();
    } catch (...) {
        Trace::Dump("Exception trying to stop source %s", source_->GetPath().GetText());
    }
}

std::string LMSourceElement::Describe() const {
    static const char* const kNames[] = {"source A", "source B", "background"};
    // decl_ indexes kNames, and a value outside the three declarations falls back to a plain name.
    std::string name = decl_ >= kSourceA && decl_ <= kSourceBackground ? kNames[decl_] : "source";
    if (source_) {
        name += std::string(" (") + source_->GetPath().GetText() + ")";
    }
    return name;
}

void LMSourceElement::BeforeFrame(double& time) {
    // Trigger and setSpeed are guarded separately, so a throwing Trigger still lets the speed
    // follow the controls.
    if (source_) {
        try {
            source_->Trigger(time);
        } catch (...) {
            Trace::Dump("Exception triggering source %x", traceId(source_));
        }
        try {
            setSpeed(time);
        } catch (...) {
            Trace::Dump("Exception setting the speed of source %x", traceId(source_));
        }
    }
    lastFrameTime_ = time;
    // Done directly rather than through GraphElement::BeforeFrame; out_ is the only pin this class
    // adds.
    out_->ClearUpdate();
}

void LMSourceElement::ProcessFrame() {
    // Without a visual the output is cleared every frame, so consumers get null.
    if (!source_) {
        out_->SetTexture(nullptr);
        return;
    }
    // Between updates the pin keeps the last texture while its updated flag stays cleared, so
    // consumers see no change.
    if (source_->Updated() || restart_) {
        out_->SetTexture(renderer_ ? source_->GetFrameTexture(*renderer_) : nullptr);
        restart_ = false;
    }
}

void LMSourceElement::setSpeed(double t) {
    if (!source_) {
        return;
    }
    const VisualSourceType type = source_->GetType();
    // Only kVisualMovie and kVisualFlash visuals that implement I_MovieControl are steered; other
    // visuals play on their own.
    if (type != kVisualMovie && type != kVisualFlash) {
        return;
    }
    auto* movie = dynamic_cast<I_MovieControl*>(source_);
    if (!movie) {
        return;
    }
    // Scratch above 0.5 pauses the clip and moves it with the jog wheel. A scratchPosition_ below
    // zero means no scratch is under way, so the first scratch frame starts from the clip's
    // current position. With sensitivity 0 and the wheel going from 0.40 to 0.50, the position
    // moves by 0.1 × 1 × 5 = 0.5.
    if (scratch_ && scratch_->GetFloat() > 0.5f) {
        movie->SetPlayMode(kPlayPaused);
        if (!jog_) {
            return;
        }
        if (scratchPosition_ < 0) {
            scratchPosition_ = movie->GetPosition();
        }
        const double sensitivity = Preferences::Instance()->GetScratchSensitivity();
        const float jog = jog_->GetFloat();
        scratchPosition_ += static_cast<double>(jog - lastJog_) * (sensitivity / 100.0 + 1.0) * 5.0;
        // Wrapped as often as needed: a fast turn on a short clip can travel
        // more than the clip's length in one frame.
        const double duration = movie->GetDuration();
        // With duration 2, both 5.3 and −0.7 wrap to 1.3, and the last test catches a tiny
        // negative remainder that rounds up to the duration once it is added. A clip with no
        // length stays at 0.
        if (duration > 0) {
            scratchPosition_ = std::fmod(scratchPosition_, duration);
            if (scratchPosition_ < 0) {
                scratchPosition_ += duration;
            }
            if (scratchPosition_ >= duration) {
                scratchPosition_ -= duration;
            }
        } else {
            scratchPosition_ = 0.0;
        }
        movie->SetPosition(scratchPosition_);
    } else {
        movie->SetPlayMode(kPlayPlaying);
        // Leaving scratch forgets the position, so the next scratch starts wherever playback has
        // got to.
        scratchPosition_ = -1.0;
        if (synchro_ && synchro_->GetValue() > 0.5f) {
            // Without a speed control the clip plays at its stretched natural
            // speed, as with the control at normal speed.
            const float s = speed_ ? speed_->GetFloat() : 0.75f;
            const float speed =
                SynchronisedSpeed(movie->GetDuration(), EngineControls::GetTempo(), s);
            // Sent only when the speed changes, or once after a restart.
            if (speed != lastSpeed_ || restart_) {
                movie->SetSpeed(speed);
                lastSpeed_ = speed;
            }
        } else if (speed_) {
            // The control's 0..1 range maps to −2..2, so 0.75 plays at 1, 0.5 stands still and 0
            // plays backwards at 2.
            float speed = speed_->GetFloat() * 4.0f - 2.0f;
            if (jog_) {
                float delta = jog_->GetFloat() - lastJog_;
                // Wheel moves under 0.02 a frame are ignored, and larger ones are damped by 0.7
                // and added to a filter that keeps 0.3 of its previous value. A single 0.1 nudge
                // gives 0.07, then 0.021, then 0.0063 over three frames.
                if (std::fabs(delta) < 0.02f) {
                    delta = 0.0f;
                } else {
                    delta *= 0.7f;
                }
                jogFilter_ = 0.3f * jogFilter_ + delta;
                // A held time ahead of t comes from another time base (a
                // visual set between frames reads the application clock, the
                // frames the graph's): it is stale, not recent.
                if (std::fabs(jogFilter_ - jogHeld_) > 0.02f || t - jogHeldTime_ > 0.1 ||
                    t < jogHeldTime_) {
                    // The held value changes only when the filter has moved by more than 0.02 or
                    // 0.1 seconds have passed, so small wobbles leave the speed as it was and
                    // nothing is resent.
                    jogHeld_ = jogFilter_;
                    jogHeldTime_ = static_cast<float>(t);
                }
                const float sensitivity =
                    static_cast<float>(Preferences::Instance()->GetSlideSensitivity());
                // With sensitivity 0, a held 0.07 adds 3.5 to the speed.
                speed += jogHeld_ * (sensitivity / 100.0f + 1.0f) * 50.0f;
            }
            if (speed != lastSpeed_ || restart_) {
                movie->SetSpeed(speed);
                lastSpeed_ = speed;
            }
        }
    }
    // Read after every branch, so the next frame's jog delta starts from this frame's wheel
    // position.
    if (jog_) {
        lastJog_ = jog_->GetFloat();
    }
}

float LMSourceElement::SynchronisedSpeed(double duration, float tempo, float s) {
    // The clip's length in quarter beats, stretched to a whole number of them.
    double n = duration / ((60.0 / tempo) * 0.25);
    // The negated test also sends NaN to 1, and a zero tempo gives n = 0, which is raised to 1 in
    // the same way.
    if (!(n >= 1.0)) {
        n = 1.0;
    }
    // At tempo 120 a quarter beat lasts 0.125 seconds, so a 1.1-second clip spans 8.8 of them and
    // r = 8.8 / 8 = 1.1, the speed at which it fits 8.
    const double r = n / std::floor(n);
    // g counts the control's distance from 0.5 in steps of 1/32, from 0 to 16 over 0..1. s = 0.75
    // gives g = 8 and speed r, s = 1 gives r × 256, s = 0.5 gives r / 4, and s = 0.25 gives g = 8
    // again, negated to −r.
    const int g = static_cast<int>(std::fabs(s - 0.5f) * 32.0f);
    double speed = g > 7 ? r * std::ldexp(1.0, g - 8) : r / ((8 - g) * 0.5);
    if (s < 0.5f) {
        speed = -speed;
    }
    return static_cast<float>(speed);
}
