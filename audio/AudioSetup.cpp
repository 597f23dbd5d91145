/*
 * Owns the audio chain: the first enumerated input, the beat detection that feeds the tempo
 * service, and the spectrum analyser. Start builds these in that order, and Stop takes them down
 * in reverse. Gain, device name and tempo range are stored in members, so they reach a later start
 * and also any chain that is already running.
 */
#include "audio/AudioSetup.h"

#include "audio/AudioAnalyzer.h"
#include "audio/linux/LinuxAudioInput.h"
#include "engine/ControlAccess.h"
#include "foundation/Platform.h"

AudioSetup::~AudioSetup() {
    Stop();
}

// Stops any running chain first. Only a failed input makes Start return false. A failed beat
// detection or analyser is logged, and start-up goes on without it.
bool AudioSetup::Start() {
    Stop();
    EngineControls::InstallTempoService(TempoService::Instance());
    Trace::UserLog("Initialize audio input");
    // The input is opened at 44100 Hz, 16 bits and 1 channel.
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
    // The device name and gain apply only to a LinuxAudioInput, and they are set before Init and
    // Start.
    if (auto* linuxInput = dynamic_cast<LinuxAudioInput*>(input)) {
        linuxInput->SetDeviceName(device_);
        linuxInput->SetGain(gain_);
    }
    // On failure the input is closed and input_ stays null, so the later steps return false.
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
    // Uses the range that SetPreferredRange stored, even if it was set before any start.
    detection_->SetPreferredRange(low_, high_);
    if (!detection_->Init(*input_)) {
        detection_.reset();
        return false;
    }
    // The tempo service is pointed at the detection only once Init has succeeded.
    TempoService::Instance()->SetSource(*detection_);
    return true;
}

bool AudioSetup::StartAnalyser() {
    return input_ && AudioAnalyzer::Instance()->Init(*input_);
}

void AudioSetup::Stop() {
    // Exists avoids creating the singletons just to stop them. The tempo source and the installed
    // tempo service are cleared only when they are this chain's own. A second call finds nothing
    // to undo.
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

void AudioSetup::SetGain(float gain) {
    // The gain is stored for the next StartInput and also applied to a running Linux input.
    gain_ = gain;
    if (auto* input = dynamic_cast<LinuxAudioInput*>(input_)) {
        input->SetGain(gain);
    }
}

void AudioSetup::SetPreferredRange(float low, float high) {
    low_ = low;
    high_ = high;
    if (detection_) {
        detection_->SetPreferredRange(low, high);
    }
}

std::vector<std::string> AudioSetup::ListDevices() {
    AudioInputEnumerator* inputs = AudioInputEnumerator::Get();
    // Lists devices through the first enumerated input, whether or not it has been started.
    auto* input = dynamic_cast<LinuxAudioInput*>(inputs ? inputs->GetFirst() : nullptr);
    return input ? input->ListDevices() : std::vector<std::string>{};
}

float AudioSetup::GetLevel() const {
    auto* input = dynamic_cast<LinuxAudioInput*>(input_);
    // Returns 0 when no Linux input is running.
    return input ? input->GetLevel() : 0.0f;
}

bool AudioSetup::IsInputLost() const {
    auto* input = dynamic_cast<LinuxAudioInput*>(input_);
    return input && input->IsLost();
}
