#include "ui/AudioLinks.h"

#include "audio/AudioAnalyzer.h"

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
