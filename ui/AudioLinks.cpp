/*
 * Forwards the engine's and the controller's tempo calls to the tempo service. It runs the audio
 * input, beat detection and analyser through one AudioSetup, and serves analyser data to shader
 * effects. StartBeatDetection hands the detection to the TempoLink. Close withdraws it before
 * stopping the set-up, so RestoreBeatSource does nothing once the audio is closed.
 */
#include "ui/AudioLinks.h"

#include "audio/AudioAnalyzer.h"
#include "audio/TempoService.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "model/Preferences.h"

float TempoLink::GetTempo() {
    return TempoService::Instance()->GetTempo();
}
void TempoLink::SetBaseTempo(float bpm) {
    TempoService::Instance()->SetBaseTempo(bpm);
}
void TempoLink::ClearSource() {
    TempoService::Instance()->ClearSource();
}

void TempoLink::RestoreBeatSource() {
    // With no detection, either not started or after Close, the current source is kept.
    if (detection_) {
        TempoService::Instance()->SetSource(*detection_);
    }
}

bool TempoLink::IsBeatTime() {
    return TempoService::Instance()->IsBeatTime();
}
void TempoLink::Trigger() {
    TempoService::Instance()->Trigger();
}
float TempoLink::GetBpm() {
    return TempoService::Instance()->GetBpm();
}

WindowAudio::~WindowAudio() {
    Close();
}

bool WindowAudio::StartInput(int rate, int bits, int channels) {
    // The preferences are applied before starting, so the input opens on the chosen device with
    // its gain and tempo range.
    const PreferenceParams p = Preferences::Instance()->GetParams();
    setup_.SetDevice(p.audioInput);
    setup_.SetGain(p.audioGain);
    setup_.SetPreferredRange(static_cast<float>(p.tempoLow), static_cast<float>(p.tempoHigh));
    return setup_.StartInput(rate, bits, channels);
}

void WindowAudio::ApplyPreferences() {
    const PreferenceParams p = Preferences::Instance()->GetParams();
    setup_.SetGain(p.audioGain);
    setup_.SetPreferredRange(static_cast<float>(p.tempoLow), static_cast<float>(p.tempoHigh));
    // Same device: only gain and range change, and the input keeps running.
    if (p.audioInput == setup_.GetDevice()) {
        return;
    }
    // Another device: the audio starts again on it, as at start-up.
    const bool wasSource = TempoService::Instance()->GetSource() != nullptr;
    Close();
    // The input is reopened at a fixed 44100 Hz, 16 bits, mono.
    if (StartInput(44100, 16, 1)) {
        StartBeatDetection();
        StartAnalyser();
        if (!wasSource) {
            // A tapped tempo stays the tempo.
            TempoService::Instance()->ClearSource();
        }
    } else {
        setup_.SetDevice(p.audioInput);
        Trace::UserLog("Couldn't initialize default audio input\n");
    }
}

bool WindowAudio::StartBeatDetection() {
    if (!setup_.StartBeatDetection()) {
        return false;
    }
    // Stored so that RestoreBeatSource can set this detection back as the tempo source.
    tempo_.SetDetection(setup_.GetDetection());
    return true;
}

bool WindowAudio::StartAnalyser() {
    if (!setup_.StartAnalyser()) {
        return false;
    }
    // The controller source exists only while the analyser runs; Close drops it first.
    source_ = std::make_unique<AudioControllerSource>(*this);
    return true;
}

void WindowAudio::Close() {
    // Readers go first: the source and the detection link are dropped before the set-up stops.
    source_.reset();
    tempo_.SetDetection(nullptr);
    setup_.Stop();
}

void WindowAudio::Update() {
    AudioAnalyzer::Instance()->Trigger();
}
float WindowAudio::GetVolume() {
    return AudioAnalyzer::Instance()->GetVolume();
}
float WindowAudio::GetBass() {
    return AudioAnalyzer::Instance()->GetBass();
}

bool AnalyzerShaderFXAudio::GetWaveform(std::vector<unsigned char>& bytes) {
    int bits = 0;
    // The copy goes into samples_ first, kept between frames; bits is not used.
    if (!AudioAnalyzer::Instance()->CopyWaveform(samples_, bits)) {
        return false;
    }
    // Each char becomes one unsigned char, so negative values wrap modulo 256.
    bytes.assign(samples_.begin(), samples_.end());
    return true;
}

bool AnalyzerShaderFXAudio::GetSpectrum(std::vector<unsigned char>& bytes) {
    int bits = 0;
    // The spectrum is copied straight into the caller's buffer.
    return AudioAnalyzer::Instance()->CopySpectrum(bytes, bits);
}

bool AnalyzerShaderFXAudio::GetVolume(float& value) {
    value = AudioAnalyzer::Instance()->GetVolume();
    return true;
}

bool AnalyzerShaderFXAudio::GetBass(float& value) {
    value = AudioAnalyzer::Instance()->GetBass();
    return true;
}

bool AnalyzerShaderFXAudio::GetBeat(float& tempo, float& beatPhase, float& barPhase) {
    // Without the service, false is returned and no values are written.
    if (!TempoService::Exists()) {
        return false;
    }
    TempoService* service = TempoService::Instance();
    // One time value for both phases keeps the beat and bar phases consistent.
    const double now = TimeService::Instance()->GetTime();
    tempo = service->GetBpm();
    beatPhase = service->GetBeatPhase(now);
    barPhase = service->GetBarPhase(now);
    return true;
}
