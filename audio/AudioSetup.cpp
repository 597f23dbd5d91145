#include "audio/AudioSetup.h"

#include "audio/AudioAnalyzer.h"
#include "engine/ControlAccess.h"
#include "foundation/Platform.h"

AudioSetup::~AudioSetup() {
    Stop();
}

bool AudioSetup::Start() {
    Stop();
    EngineControls::InstallTempoService(TempoService::Instance());
    Trace::UserLog("Initialize audio input");
    if (!StartInput(44100, 16, 1)) {
        Trace::UserLog("Couldn't initialize default audio input\n");
        return false;
    }
    Trace::UserLog("Initialize beat detection and tempo services");
    if (!StartBeatDetection()) {
        Trace::UserLog("Couldn't initialize beat detection service\n");
    }
    Trace::UserLog("Initialize audio analyser and controller source");
    if (!StartAnalyser()) {
        Trace::UserLog("Couldn't initialize audio analyzer\n");
    }
    return true;
}

bool AudioSetup::StartInput(int rate, int bits, int channels) {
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

bool AudioSetup::StartBeatDetection() {
    if (!input_) {
        return false;
    }
    detection_ = std::make_unique<BeatDetection>();
    if (!detection_->Init(*input_)) {
        detection_.reset();
        return false;
    }
    TempoService::Instance()->SetSource(*detection_);
    return true;
}

bool AudioSetup::StartAnalyser() {
    return input_ && AudioAnalyzer::Instance()->Init(*input_);
}

void AudioSetup::Stop() {
    if (AudioAnalyzer::Exists()) {
        AudioAnalyzer::Instance()->Close();
    }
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
    if (TempoService::Exists() && EngineControls::GetTempoService() == TempoService::Instance()) {
        EngineControls::InstallTempoService(nullptr);
    }
}
