/*
 * Implements the parameter values, parsing helpers, lookups and audio histories that the generator
 * modules read. Text from a pass's parameter elements is split into a name and a value by
 * ParseExpression, then read by the InitFromString overrides. These overrides share
 * GeneratorScanFloats, which fills its output only after every number has been read. Animated
 * colours take their time from GeneratorClock, so a fixed clock set in tests fixes them too. On
 * each frame the audio systems copy the analyser's latest buffer, and modules then sample it with
 * GetBufferValue using a fraction x.
 */
#include "generators/GeneratorParameters.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tinyxml.h>

#include "audio/AudioAnalyzer.h"
#include "foundation/Platform.h"
#include "generators/GeneratorRuntime.h"
#include "gpu/services/ColorTables.h"

// ---- clock

namespace GeneratorClock {
namespace {
// Null until Set is called; while it is null, Milliseconds falls back to the platform counter.
Source source_ = nullptr;

int64_t platformMilliseconds() {
    // The engine's timer is used when one exists, otherwise the steady clock; the two sources need
    // not share a zero point.
    if (SysTime::instance_) {
        return SysTime::instance_->GetMilliSecs();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void Set(Source source) {
    source_ = source;
}

int64_t Milliseconds() {
    return source_ ? source_() : platformMilliseconds();
}

double Seconds() {
    return (double)Milliseconds() / 1000.0;
}
} // namespace GeneratorClock

// ---- number scanning

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One number at p (blanks first); p moves past it.
bool scanFloat(const char*& p, const char* end, float& value) {
    while (p < end && isBlank(*p)) {
        ++p;
    }
    // from_chars takes no leading '+', so the plus is skipped here. "+-5" is then refused, because
    // it would otherwise read as -5.
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-') {
            return false;
        }
    }
    float v = 0;
    auto result = std::from_chars(p, end, v, std::chars_format::general);
    // An out-of-range text such as "1e50" sets an error code, and inf or nan fails isfinite, so
    // neither is accepted.
    if (result.ec != std::errc() || !std::isfinite(v)) {
        return false;
    }
    p = result.ptr;
    value = v;
    return true;
}

// Blanks trimmed at both ends.
std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) {
        ++b;
    }
    while (e > b && isBlank(text[e - 1])) {
        --e;
    }
    return text.substr(b, e - b);
}

// rand() / 2^31: uniform in [0, 1).
double uniform() {
    return (double)rand() / 2147483648.0;
}

} // namespace

// A comma must follow a number directly. "1, 2" reads because blanks before a number are skipped,
// but "1 ,2" fails. Text after the last number is ignored. Numbers go into a local array first, so
// a failed read leaves values untouched.
bool GeneratorScanFloats(const std::string& text, float* values, int count) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    float read[4];
    for (int i = 0; i < count && i < 4; ++i) {
        if (i > 0) {
            if (p >= end || *p != ',') {
                return false;
            }
            ++p;
        }
        if (!scanFloat(p, end, read[i])) {
            return false;
        }
    }
    for (int i = 0; i < count && i < 4; ++i) {
        values[i] = read[i];
    }
    // A count outside 1 to 4 returns false and writes nothing.
    return count >= 1 && count <= 4;
}

// text advances only on success. Example: "  -42x" gives -42 and leaves text at 'x'. A lone sign,
// or a sign followed by a blank, has no digits and fails.
bool GeneratorScanInt(const char*& text, int& value) {
    const char* p = text;
    while (*p && isBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int digits = 0;
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Nine digits at most keeps v at or below 999999999, within int.
        if (++digits > 9) {
            return false;
        }
        v = v * 10 + (*p - '0');
        ++p;
    }
    if (digits == 0) {
        return false;
    }
    value = (int)(negative ? -v : v);
    text = p;
    return true;
}

// ---- values

bool GeneratorValue::InitFromString(const std::string& text) {
    return GeneratorScanFloats(text, &value_, 1);
}

bool GeneratorVector2D::InitFromString(const std::string& text) {
    float v[2];
    if (!GeneratorScanFloats(text, v, 2)) {
        return false;
    }
    v_ = GPU::Vector2DF(v[0], v[1]);
    return true;
}

bool GeneratorVector3D::InitFromString(const std::string& text) {
    float v[3];
    if (!GeneratorScanFloats(text, v, 3)) {
        return false;
    }
    v_ = GPU::Vector3DF(v[0], v[1], v[2]);
    return true;
}

// The length is computed in double and kept even for a zero vector, which stays unnormalized with
// length 0.
void GeneratorVector3D::Normalize() {
    const double len = std::sqrt(double(v_.x) * v_.x + double(v_.y) * v_.y + double(v_.z) * v_.z);
    length_ = (float)len;
    if (len != 0.0) {
        v_.Normalize();
    }
}

bool GeneratorVector4D::InitFromString(const std::string& text) {
    float v[4];
    if (!GeneratorScanFloats(text, v, 4)) {
        return false;
    }
    v_ = GPU::Vector4DF(v[0], v[1], v[2], v[3]);
    return true;
}

// ---- colours

GeneratorColor::GeneratorColor(float r, float g, float b, float a)
    : GeneratorParameter(kGenParamColor), color_(r, g, b, a), phase_((float)(-20.0 * uniform())) {}

bool GeneratorColor::InitFromString(const std::string& text) {
    float v[4];
    // Four numbers are tried before three: a three-number read would also accept "1,2,3,4" and
    // silently drop the alpha. Numbers set color_ but leave mode_, so an animated colour stays
    // animated.
    if (GeneratorScanFloats(text, v, 4)) {
        color_ = GPU::Color(v[0], v[1], v[2], v[3]);
        return true;
    }
    if (GeneratorScanFloats(text, v, 3)) {
        color_ = GPU::Color(v[0], v[1], v[2], 1.0f);
        return true;
    }
    // One word, as "%s" reads it: the first run of non-blank characters.
    size_t b = 0;
    while (b < text.size() && isBlank(text[b])) {
        ++b;
    }
    size_t e = b;
    while (e < text.size() && !isBlank(text[e])) {
        ++e;
    }
    const std::string word = text.substr(b, e - b);
    static const struct {
        const char* name;
        GeneratorColorMode mode;
    } kWords[] = {{"FastRainbow", kColorFastRainbow},
                  {"Rainbow", kColorRainbow},
                  {"Blue", kColorBlue},
                  {"Red", kColorRed},
                  {"Green", kColorGreen}};
    // The match is exact and case-sensitive; only the first word counts, and the words change
    // mode_ alone.
    for (const auto& w : kWords) {
        if (word == w.name) {
            mode_ = w.mode;
            return true;
        }
    }
    return false;
}

GPU::Color GeneratorColor::Animated(GeneratorColorMode mode, double a) {
    const double a2 = 2.0 * a;
    switch (mode) {
    case kColorFastRainbow:
        // Red and green cycle at twice the rate of blue, each mapped from [-1,1] into [0,1].
        return GPU::Color((float)((std::cos(a2) + 1) / 2), (float)((std::sin(a2) + 1) / 2),
                          (float)((std::cos(a) + 1) / 2), 1.0f);
    case kColorRainbow: {
        static const float kWheel[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                           {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
        // The hue wheel turns once every six seconds, blending linearly between adjacent entries.
        // Example: a = 7.5 gives f = 0.25 and 6f = 1.5, so c = 1, n = 2, w = 0.5, giving (0.5, 1,
        // 0).
        const double turns = a / 6.0;
        const double f = turns - std::floor(turns);
        int c = (int)(6.0 * f);
        // The clamps guard against rounding pushing 6f to 6; segment 5 blends back into entry 0.
        if (c > 5) {
            c = 5;
        }
        if (c < 0) {
            c = 0;
        }
        const int n = c == 5 ? 0 : c + 1;
        const float w = (float)(6.0 * f - c);
        return GPU::Color(w * kWheel[n][0] + (1 - w) * kWheel[c][0],
                          w * kWheel[n][1] + (1 - w) * kWheel[c][1],
                          w * kWheel[n][2] + (1 - w) * kWheel[c][2], 1.0f);
    }
    case kColorBlue:
        // Red swings between 0 and 0.4 over a full-blue base.
        return GPU::Color((float)((std::cos(a2) + 1) * 0.4 * 0.5), 0.0f, 1.0f, 1.0f);
    case kColorRed:
        return GPU::Color(1.0f, (float)((std::cos(a2) + 1) * 0.3 * 0.5), 0.0f, 1.0f);
    case kColorGreen:
        return GPU::Color(0.0f, 1.0f, (float)((std::cos(1.5 * a) + 1) * 0.5 * 0.5), 1.0f);
    case kColorFixed:
        break;
    }
    // kColorFixed, and any mode value outside the enum, lands here as opaque black.
    return GPU::Color(0, 0, 0, 1);
}

GPU::Color GeneratorColor::GetValue() {
    if (mode_ == kColorFixed) {
        return color_;
    }
    const double seconds = GeneratorClock::Seconds();
    lastEvaluation_ = (unsigned)seconds;
    // Each colour has its own phase in (-20, 0], so two colours in the same mode do not change in
    // step.
    return Animated(mode_, seconds + phase_);
}

// ---- parameter elements and lookups

bool GeneratorParameterService::ParseExpression(const std::string& text, std::string& name,
                                                std::string& value) {
    // Both outputs are cleared first, so a failure leaves them empty.
    name.clear();
    value.clear();
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    // Example: " size = 0.5 " gives "size" and "0.5"; "a=b=c" gives value "b"; "a=" succeeds with
    // an empty value.
    const size_t second = text.find('=', eq + 1);
    name = trim(text.substr(0, eq));
    value = trim(
        text.substr(eq + 1, second == std::string::npos ? std::string::npos : second - eq - 1));
    return true;
}

bool GeneratorParameterService::ParseNode(TiXmlElement& element, std::string& name,
                                          std::string& value) {
    name.clear();
    value.clear();
    (void)element.Attribute("action"); // read and ignored
    const char* exp = element.Attribute("exp");
    if (!exp) {
        return false;
    }
    return ParseExpression(exp, name, value);
}

bool GeneratorParameterService::FindTextureByName(const std::string& name,
                                                  T_SimpleList<GeneratorPicture2D>& pictures,
                                                  T_SimpleList<GeneratorRenderTarget>& targets,
                                                  GeneratorTexture*& result) {
    // Pictures are searched before render targets, so a picture hides a target of the same name.
    // result is unchanged when nothing matches.
    for (int i = 0; i < pictures.GetCount(); ++i) {
        if (pictures.GetAt(i)->GetName() == name) {
            result = pictures.GetAt(i);
            return true;
        }
    }
    for (int i = 0; i < targets.GetCount(); ++i) {
        if (targets.GetAt(i)->GetName() == name) {
            result = targets.GetAt(i);
            return true;
        }
    }
    return false;
}

bool GeneratorParameterService::FindRenderTargetByName(const std::string& name,
                                                       T_SimpleList<GeneratorRenderTarget>& targets,
                                                       GeneratorRenderTarget*& result) {
    for (int i = 0; i < targets.GetCount(); ++i) {
        if (targets.GetAt(i)->GetName() == name) {
            result = targets.GetAt(i);
            return true;
        }
    }
    return false;
}

bool GeneratorParameterService::FindCameraByName(const std::string& name,
                                                 T_SimpleList<GeneratorCamera>& cameras,
                                                 GeneratorCamera*& result) {
    for (int i = 0; i < cameras.GetCount(); ++i) {
        if (cameras.GetAt(i)->GetName() == name) {
            result = cameras.GetAt(i);
            return true;
        }
    }
    return false;
}

// ---- audio histories

void GeneratorWaveformSystem::ProcessAudio() {
    char* data = nullptr;
    int size = 0, bits = 0;
    // Unlike the spectrum, there is no serial check: every call copies the analyser's current
    // waveform.
    if (!AudioAnalyzer::Exists() || !AudioAnalyzer::Instance()->GetWaveform(&data, size, bits)) {
        return;
    }
    Take(data, size, bits);
}

void GeneratorWaveformSystem::Take(const char* bytes, int size, int bits) {
    // Only 16-bit samples are read back; a buffer of another shape changes
    // nothing.
    if (!bytes || bits != 16 || size < 2) {
        return;
    }
    // The buffer is reallocated and zeroed only when the frame size changes. Only the first
    // frame's slot is ever written.
    if (!allocated_ || frameBytes_ != size) {
        buffer_.assign((size_t)kDepth * (size_t)size, 0);
        frameBytes_ = size;
        allocated_ = true;
    }
    memcpy(buffer_.data(), bytes, (size_t)size);
    bits_ = bits;
    // Samples are two bytes each here, so an odd size leaves its last byte unread.
    values_ = size / (bits / 8);
}

float GeneratorWaveformSystem::GetBufferValue(float x) const {
    if (!allocated_ || values_ <= 0) {
        return 0.0f;
    }
    // x from 0 to 1 maps onto samples 0 to values-1. Example: 512 values with x = 0.5 gives
    // position 255.5, which reads sample 255. NaN fails the range test and returns 0.
    const double position = (double)(values_ - 1) * (double)x;
    if (!(position >= 0.0 && position < (double)values_)) {
        return 0.0f;
    }
    const int i = (int)position;
    int16_t sample;
    // memcpy reads the sample without assuming the byte buffer is aligned for int16_t.
    memcpy(&sample, buffer_.data() + 2 * (size_t)i, sizeof sample);
    // Dividing by 16384 sends a full-scale sample of -32768 to -2.
    return (float)sample / 16384.0f; // 128 ^ (bits / 8) for 16-bit samples
}

void GeneratorSpectrumSystem::ProcessAudio() {
    // Every generator on screen calls this each frame: the history moves
    // on once per analysed buffer, not once per call.
    if (!AudioAnalyzer::Exists()) {
        return;
    }
    AudioAnalyzer* analyser = AudioAnalyzer::Instance();
    const unsigned serial = analyser->GetSpectrumSerial();
    if (serial == serial_) {
        return;
    }
    unsigned char* data = nullptr;
    int points = 0, bits = 0;
    if (!analyser->GetSpectrum(&data, points, bits)) {
        return;
    }
    // The serial is stored only after a successful fetch, so a failed fetch is retried on the next
    // call.
    serial_ = serial;
    Take(data, points);
}

void GeneratorSpectrumSystem::Take(const unsigned char* bytes, int points) {
    if (!bytes || points <= 0) {
        return;
    }
    // A change in spectrum size clears the whole history, not just the newest slot.
    if (!allocated_ || frameBytes_ != points) {
        buffer_.assign((size_t)kDepth * (size_t)points, 0);
        frameBytes_ = points;
        allocated_ = true;
    }
    // memmove is needed because the regions overlap. It shifts every spectrum one slot older,
    // dropping the oldest, before the newest is written at the front.
    memmove(buffer_.data() + points, buffer_.data(), (size_t)(kDepth - 1) * (size_t)points);
    memcpy(buffer_.data(), bytes, (size_t)points);
    values_ = points;
}

float GeneratorSpectrumSystem::GetBufferValue(float x) const {
    if (!allocated_ || values_ <= 0) {
        return 0.0f;
    }
    // Unlike the waveform there is no -1 scaling, so x = 1 reaches the previous spectrum. Example:
    // 256 points with x = 1.5 gives position 384, which reads byte 128 of the spectrum one frame
    // old.
    const double position = (double)values_ * (double)x;
    if (!(position >= 0.0 && position < (double)values_ * kDepth)) {
        return 0.0f;
    }
    return (float)buffer_[(size_t)position] / 255.0f;
}

// ---- tools

void GeneratorTools::CartesianToPolar(const GPU::Vector2DF& p, GPU::Polar& polar) {
    // The angle is measured from the negative y axis, turning toward positive x: (0,-1) has angle
    // 0 and (1,0) has angle π/2. Radius: (1,1) gives sqrt(2 * 0.5) = 1.
    polar.angle = std::atan2(p.x, -p.y);
    polar.radius = std::sqrt((p.x * p.x + p.y * p.y) * 0.5f);
}

void GeneratorTools::PolarToCartesian(const GPU::Polar& polar, GPU::Vector2DF& p) {
    const float root2 = std::sqrt(2.0f);
    // This inverts CartesianToPolar. Example: radius 1 at 3π/4 gives x = √2·sin(3π/4) = 1 and y =
    // -√2·cos(3π/4) = 1.
    p.x = polar.radius * root2 * std::sin(polar.angle);
    p.y = -polar.radius * root2 * std::cos(polar.angle);
}

const uint32_t* GeneratorTools::initHSV_RGB_table(char code) {
    return code == 33 ? ColorTables::HSVToRGB32() : nullptr;
}

const uint32_t* GeneratorTools::initRGB_HSV_table(char code) {
    return code == 0 ? ColorTables::RGBToHSV32() : nullptr;
}
