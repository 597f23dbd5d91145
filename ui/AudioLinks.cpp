#include "ui/AudioLinks.h"

#include "audio/AudioAnalyzer.h"
#include "audio/AudioSource.h"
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
    AudioInputEnumerator* inputs = AudioInputEnumerator::Get();
    AudioInput* input = inputs ? inputs->GetFirst() : nullptr;
    AudioParameters params;
    params.rate = rate;
    params.bits = bits;
    params.channels = channels;
    if (!input || !input->Init(params) || !input->Start()) {
        if (input) {
            input->Close();
        }
        return false;
    }
    input_ = input;
    return true;
}

bool WindowAudio::StartBeatDetection() {
    if (!input_) {
        return false;
    }
    detection_ = std::make_unique<BeatDetection>();
    if (!detection_->Init(*input_)) {
        detection_.reset();
        return false;
    }
    TempoService::Instance()->SetSource(*detection_);
    tempo_.SetDetection(detection_.get());
    return true;
}

bool WindowAudio::StartAnalyser() {
    if (!input_ || !AudioAnalyzer::Instance()->Init(*input_)) {
        return false;
    }
    source_ = std::make_unique<AudioControllerSource>(*this);
    return true;
}

void WindowAudio::Close() {
    source_.reset();
    if (AudioAnalyzer::Exists()) {
        AudioAnalyzer::Instance()->Close();
    }
    tempo_.SetDetection(nullptr);
    if (detection_) {
        if (TempoService::Exists() && TempoService::Instance()->GetSource() == detection_.get()) {
            TempoService::Instance()->ClearSource();
        }
        detection_->Close();
        detection_.reset();
    }
    if (input_) {
        input_->Stop();
        input_->Close();
        input_ = nullptr;
    }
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
