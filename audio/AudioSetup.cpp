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
    AudioInputEnumerator* inputs = AudioInputEnumerator::Get();
    AudioInput* input = inputs ? inputs->GetFirst() : nullptr;
    AudioParameters params;
    params.rate = 44100;
    params.bits = 16;
    params.channels = 1;
    if (!input || !input->Init(params) || !input->Start()) {
        Trace::UserLog("Couldn't initialize default audio input\n");
        if (input) {
            input->Close();
        }
        return false;
    }
    input_ = input;

    Trace::UserLog("Initialize beat detection and tempo services");
    detection_ = std::make_unique<BeatDetection>();
    if (detection_->Init(*input)) {
        TempoService::Instance()->SetSource(*detection_);
    } else {
        Trace::UserLog("Couldn't initialize beat detection service\n");
        detection_.reset();
    }

    Trace::UserLog("Initialize audio analyser and controller source");
    if (!AudioAnalyzer::Instance()->Init(*input)) {
        Trace::UserLog("Couldn't initialize audio analyzer\n");
    }
    return true;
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
