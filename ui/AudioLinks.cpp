#include "ui/AudioLinks.h"

#include "audio/AudioAnalyzer.h"
#include "audio/TempoService.h"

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

WindowAudio::~WindowAudio() {
    Close();
}

bool WindowAudio::StartInput(int rate, int bits, int channels) {
    return setup_.StartInput(rate, bits, channels);
}

bool WindowAudio::StartBeatDetection() {
    if (!setup_.StartBeatDetection()) {
        return false;
    }
    tempo_.SetDetection(setup_.GetDetection());
    return true;
}

bool WindowAudio::StartAnalyser() {
    if (!setup_.StartAnalyser()) {
        return false;
    }
    source_ = std::make_unique<AudioControllerSource>(*this);
    return true;
}

void WindowAudio::Close() {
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
    std::vector<char> samples;
    int bits = 0;
    if (!AudioAnalyzer::Instance()->CopyWaveform(samples, bits)) {
        return false;
    }
    bytes.assign(samples.begin(), samples.end());
    return true;
}

bool AnalyzerShaderFXAudio::GetSpectrum(std::vector<unsigned char>& bytes) {
    int bits = 0;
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
