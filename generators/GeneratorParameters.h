// The typed parameter values of generator modules and cameras (numbers,
// vectors, colours that may cycle, strings), the parsing of a parameter
// element into a name and a value, the lookup of a generator's textures and
// cameras by name, the two audio histories the audio-driven modules read,
// polar coordinates and the colour-conversion tables. Everything here runs
// on the engine thread except parsing, which runs where generators load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Containers.h"
#include "foundation/Singleton.h"
#include "gpu/GPUTypes.h"

class TiXmlElement;
class GeneratorTexture;
class GeneratorPicture2D;
class GeneratorRenderTarget;
class GeneratorCamera;

namespace GPU {
// A radius and an angle (radians).
struct Polar {
    float radius = 0, angle = 0;
    Polar() = default;
    Polar(float r, float a) : radius(r), angle(a) {}
};
} // namespace GPU

// The clock the generators animate by: the platform's millisecond counter
// by default. Tests put a fixed clock here; null restores the default.
namespace GeneratorClock {
using Source = int64_t (*)();
void Set(Source source);
int64_t Milliseconds();
// Milliseconds() / 1000.
double Seconds();
} // namespace GeneratorClock

// Numbers as the files write them: blanks before a number are skipped, a
// number ends at the first character that cannot continue it (so "2.5x"
// reads 2.5), numbers are separated by exactly one comma, and only finite
// numbers count. The decimal point is '.' whatever the locale. True when
// `count` numbers were read.
bool GeneratorScanFloats(const std::string& text, float* values, int count);
// Whole numbers the same way ("%d"); false for a number of more than nine
// digits.
bool GeneratorScanInt(const char*& text, int& value);

enum GeneratorParameterType : int {
    kGenParamValue = 0,
    kGenParamVector2D = 1,
    kGenParamVector3D = 2,
    kGenParamVector4D = 3,
    kGenParamColor = 4,
    kGenParamString = 5,
};

class GeneratorParameter {
public:
    explicit GeneratorParameter(GeneratorParameterType type) : type_(type) {}
    virtual ~GeneratorParameter() = default;
    // True when the text was understood; the previous value stays otherwise.
    virtual bool InitFromString(const std::string& text) = 0;
    GeneratorParameterType GetType() const { return type_; }

private:
    GeneratorParameterType type_;
};

class GeneratorValue : public GeneratorParameter {
public:
    explicit GeneratorValue(float value = 0) : GeneratorParameter(kGenParamValue), value_(value) {}
    bool InitFromString(const std::string& text) override;
    float GetValue() const { return value_; }
    void SetValue(float value) { value_ = value; }

private:
    float value_;
};

class GeneratorVector2D : public GeneratorParameter {
public:
    GeneratorVector2D(float x = 0, float y = 0) : GeneratorParameter(kGenParamVector2D), v_(x, y) {}
    bool InitFromString(const std::string& text) override;
    const GPU::Vector2DF& GetValue() const { return v_; }

private:
    GPU::Vector2DF v_;
};

class GeneratorVector3D : public GeneratorParameter {
public:
    GeneratorVector3D(float x = 0, float y = 0, float z = 0)
        : GeneratorParameter(kGenParamVector3D), v_(x, y, z) {}
    bool InitFromString(const std::string& text) override;
    const GPU::Vector3DF& GetValue() const { return v_; }
    // The cameras keep a vector's length beside its direction.
    void Normalize();
    float GetLength() const { return length_; }
    void SetLength(float length) { length_ = length; }

private:
    GPU::Vector3DF v_;
    float length_ = 0;
};

class GeneratorVector4D : public GeneratorParameter {
public:
    GeneratorVector4D(float x = 0, float y = 0, float z = 0, float w = 0)
        : GeneratorParameter(kGenParamVector4D), v_(x, y, z, w) {}
    bool InitFromString(const std::string& text) override;
    const GPU::Vector4DF& GetValue() const { return v_; }

private:
    GPU::Vector4DF v_;
};

enum GeneratorColorMode : int {
    kColorFixed = 0,
    kColorFastRainbow = 1,
    kColorRainbow = 2,
    kColorBlue = 3,
    kColorRed = 4,
    kColorGreen = 5,
};

// A fixed colour, or one of five colours that change with time.
class GeneratorColor : public GeneratorParameter {
public:
    GeneratorColor(float r = 1, float g = 1, float b = 1, float a = 1);
    // "r,g,b,a", "r,g,b" (alpha 1) or one of the words FastRainbow, Rainbow,
    // Blue, Red, Green. Numbers keep the animation as it was.
    bool InitFromString(const std::string& text) override;
    // The colour to use now.
    GPU::Color GetValue();
    // True for an animated colour.
    bool HasChanged() const { return mode_ != kColorFixed; }
    GeneratorColorMode GetMode() const { return mode_; }
    // The animated colour at `seconds` (clock time plus phase).
    static GPU::Color Animated(GeneratorColorMode mode, double seconds);
    float GetPhase() const { return phase_; }
    void SetPhase(float phase) { phase_ = phase; }

private:
    GPU::Color color_;
    GeneratorColorMode mode_ = kColorFixed;
    unsigned lastEvaluation_ = 0;
    float phase_;
};

class GeneratorString : public GeneratorParameter {
public:
    explicit GeneratorString(const std::string& text = std::string())
        : GeneratorParameter(kGenParamString), text_(text) {}
    bool InitFromString(const std::string& text) override {
        text_ = text;
        return true;
    }
    const std::string& GetValue() const { return text_; }

private:
    std::string text_;
};

// How a generator module reads one of its parameters (GeneratorModules.h).
enum class GeneratorParameterRule {
    kStrict,   // a value that does not read refuses the pass
    kLenient,  // a value that does not read is ignored; the one before stays
    kOptional, // a texture naming nothing is taken; the pass then fails to start
};

// What a parameter holds, in the order of GeneratorParameterRow's fields.
enum class GeneratorParameterKind { kTexture, kCamera, kWord, kNumber, kPair, kColor, kText };

struct GeneratorParameterInfo {
    const char* name;
    const char* example; // a value the module takes
    GeneratorParameterRule rule = GeneratorParameterRule::kStrict;
    const char* words = nullptr; // a word among these, '|' between them
    float least = 0, most = 0;   // when most > 0: a number, or both halves of a pair, within
    GeneratorParameterKind kind = GeneratorParameterKind::kNumber; // set from the row's field
};

class GeneratorParameterService : public T_Singleton<GeneratorParameterService> {
public:
    // Reads "exp" as name = value, cut at the first "=" (up to a second one),
    // blanks trimmed. False without "exp" (both strings empty) or when the
    // text has no "=" (a parameter needs both halves).
    bool ParseNode(TiXmlElement& element, std::string& name, std::string& value);
    // The same on the text of "exp".
    static bool ParseExpression(const std::string& text, std::string& name, std::string& value);

    // The first picture of that name, else the first render target of it.
    static bool FindTextureByName(const std::string& name,
                                  T_SimpleList<GeneratorPicture2D>& pictures,
                                  T_SimpleList<GeneratorRenderTarget>& targets,
                                  GeneratorTexture*& result);
    static bool FindRenderTargetByName(const std::string& name,
                                       T_SimpleList<GeneratorRenderTarget>& targets,
                                       GeneratorRenderTarget*& result);
    static bool FindCameraByName(const std::string& name, T_SimpleList<GeneratorCamera>& cameras,
                                 GeneratorCamera*& result);

private:
    friend class T_Singleton<GeneratorParameterService>;
    GeneratorParameterService() = default;
};

// A history of audio frames read from the analyser once per generator
// frame (engine thread). Without an analyser (none made at start-up) the
// history stays as it is.
class GeneratorAudioSystem {
public:
    static constexpr int kDepth = 10;
    virtual ~GeneratorAudioSystem() = default;
    virtual void ProcessAudio() = 0;
    virtual float GetBufferValue(float x) const = 0;
    int GetValueCount() const { return values_; }
    bool IsAllocated() const { return allocated_; }

protected:
    std::vector<unsigned char> buffer_;
    int values_ = 0;
    int bits_ = 0;
    int frameBytes_ = 0;
    bool allocated_ = false;
};

// The last raw sample buffer.
class GeneratorWaveformSystem : public GeneratorAudioSystem,
                                public T_Singleton<GeneratorWaveformSystem> {
public:
    void ProcessAudio() override;
    // Sample number (values - 1) * x over 16384, 0 outside or before audio.
    float GetBufferValue(float x) const override;
    // One buffer of 16-bit samples, as if the analyser had handed it.
    void Take(const char* bytes, int size, int bits);

private:
    friend class T_Singleton<GeneratorWaveformSystem>;
    GeneratorWaveformSystem() = default;
};

// The last ten spectra, newest first.
class GeneratorSpectrumSystem : public GeneratorAudioSystem,
                                public T_Singleton<GeneratorSpectrumSystem> {
public:
    // Takes the analyser's spectrum when it was made from a new buffer.
    void ProcessAudio() override;
    // Byte N * x over 255 of the history (x in [k, k + 1) reads the spectrum
    // k frames old); 0 outside or before audio.
    float GetBufferValue(float x) const override;
    // One spectrum of `points` bytes, as if the analyser had handed it.
    void Take(const unsigned char* bytes, int points);

private:
    friend class T_Singleton<GeneratorSpectrumSystem>;
    GeneratorSpectrumSystem() = default;
    unsigned serial_ = 0; // the analyser's spectrum taken last
};

class GeneratorTools : public T_Singleton<GeneratorTools> {
public:
    // Radii scaled so the corners of the unit square lie at 1.
    void CartesianToPolar(const GPU::Vector2DF& point, GPU::Polar& polar);
    void PolarToCartesian(const GPU::Polar& polar, GPU::Vector2DF& point);

    // The HSV-to-RGB table of a pixel-format code (33: 32 levels, entries
    // 0x00RRGGBB) and the RGB-to-HSV table (0: 32 levels, 0x00HHSSVV);
    // null for the codes the system does not use.
    static const uint32_t* initHSV_RGB_table(char code);
    static const uint32_t* initRGB_HSV_table(char code);
    static void initColorConversionService() {}
    static void freeColorsConversionService() {}

private:
    friend class T_Singleton<GeneratorTools>;
    GeneratorTools() = default;
};
