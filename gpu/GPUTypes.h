// Small value types, enumerations, display properties and the capability
// record of the GPU layer.
#pragma once

#include <cmath>

namespace GPU {

struct Vector2DI {
    int x = 0, y = 0;
    Vector2DI() = default;
    Vector2DI(int x_, int y_) : x(x_), y(y_) {}
    bool operator==(const Vector2DI& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vector2DI& o) const { return !(*this == o); }
};

// Integer triple with the same exact equality as Vector2DI and no arithmetic.
struct Vector3DI {
    int x = 0, y = 0, z = 0;
    Vector3DI() = default;
    Vector3DI(int x_, int y_, int z_) : x(x_), y(y_), z(z_) {}
    bool operator==(const Vector3DI& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vector3DI& o) const { return !(*this == o); }
};

// Defaults to identity (a = d = 1). Vector2DF multiplies a row vector by it, so a, b are the first
// row and c, d the second: (1, 2) times {0, 1, -1, 0} gives (1*0 + 2*-1, 1*1 + 2*0) = (-2, 1), a
// quarter turn.
struct Matrix2x2 {
    float a = 1, b = 0, c = 0, d = 1;
    Matrix2x2() = default;
    Matrix2x2(float a_, float b_, float c_, float d_) : a(a_), b(b_), c(c_), d(d_) {}
    // Reads v[0] to v[3] into a, b, c, d in that order, so v must hold at least four floats.
    explicit Matrix2x2(const float* v) : a(v[0]), b(v[1]), c(v[2]), d(v[3]) {}
};

// Component-wise arithmetic; equality is exact, so NaN never compares equal.
struct Vector2DF {
    float x = 0, y = 0;
    Vector2DF() = default;
    Vector2DF(float x_, float y_) : x(x_), y(y_) {}
    bool operator==(const Vector2DF& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vector2DF& o) const { return !(*this == o); }
    Vector2DF operator+(const Vector2DF& o) const { return {x + o.x, y + o.y}; }
    Vector2DF operator-(const Vector2DF& o) const { return {x - o.x, y - o.y}; }
    Vector2DF operator*(const Vector2DF& o) const { return {x * o.x, y * o.y}; }
    // There is no check for zero: a zero component divides to infinity or NaN under IEEE float
    // rules, as with the scalar form below.
    Vector2DF operator/(const Vector2DF& o) const { return {x / o.x, y / o.y}; }
    Vector2DF operator+(float s) const { return {x + s, y + s}; }
    Vector2DF operator-(float s) const { return {x - s, y - s}; }
    Vector2DF operator*(float s) const { return {x * s, y * s}; }
    Vector2DF operator/(float s) const { return {x / s, y / s}; }
    // Row vector times matrix.
    Vector2DF operator*(const Matrix2x2& m) const { return {x * m.a + y * m.c, x * m.b + y * m.d}; }
};

// The same component-wise operators as Vector2DF in three components, plus Normalize.
struct Vector3DF {
    float x = 0, y = 0, z = 0;
    Vector3DF() = default;
    Vector3DF(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    bool operator==(const Vector3DF& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vector3DF& o) const { return !(*this == o); }
    Vector3DF operator+(const Vector3DF& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3DF operator-(const Vector3DF& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3DF operator*(const Vector3DF& o) const { return {x * o.x, y * o.y, z * o.z}; }
    Vector3DF operator/(const Vector3DF& o) const { return {x / o.x, y / o.y, z / o.z}; }
    Vector3DF operator+(float s) const { return {x + s, y + s, z + s}; }
    Vector3DF operator-(float s) const { return {x - s, y - s, z - s}; }
    Vector3DF operator*(float s) const { return {x * s, y * s, z * s}; }
    Vector3DF operator/(float s) const { return {x / s, y / s, z / s}; }
    // The length is taken in double precision; a zero vector yields NaNs.
    void Normalize() {
        // Squaring in double keeps large components from overflowing: 1e20f squared is 1e40,
        // beyond float's range but fine as a double.
        double len = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
        // Each component is divided in double and narrowed back to float, so (3, 0, 4) becomes
        // (0.6, 0, 0.8).
        x = float(x / len);
        y = float(y / len);
        z = float(z / len);
    }
};

// Four components with exact equality and component-wise operators that act on w like the others,
// with no Normalize.
struct Vector4DF {
    float x = 0, y = 0, z = 0, w = 0;
    Vector4DF() = default;
    Vector4DF(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    bool operator==(const Vector4DF& o) const {
        return x == o.x && y == o.y && z == o.z && w == o.w;
    }
    bool operator!=(const Vector4DF& o) const { return !(*this == o); }
    Vector4DF operator+(const Vector4DF& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    Vector4DF operator-(const Vector4DF& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    Vector4DF operator*(const Vector4DF& o) const { return {x * o.x, y * o.y, z * o.z, w * o.w}; }
    Vector4DF operator/(const Vector4DF& o) const { return {x / o.x, y / o.y, z / o.z, w / o.w}; }
    Vector4DF operator+(float s) const { return {x + s, y + s, z + s, w + s}; }
    Vector4DF operator-(float s) const { return {x - s, y - s, z - s, w - s}; }
    Vector4DF operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    Vector4DF operator/(float s) const { return {x / s, y / s, z / s, w / s}; }
};

// 16 floats in OpenGL's column-major order.
struct Matrix4x4 {
    // Starts as identity. In column-major order each run of four floats is one column, so a
    // translation sits in m[12], m[13] and m[14].
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix4x4() = default;
    // Copies the 16 floats as given, with no transposing, so the caller must already have them in
    // column-major order.
    explicit Matrix4x4(const float* v) {
        for (int i = 0; i < 16; ++i) {
            m[i] = v[i];
        }
    }
};

// Defaults to all zero, which is transparent black; the floats are not clamped here.
struct Color {
    float red = 0, green = 0, blue = 0, alpha = 0;
    Color() = default;
    Color(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
};

enum RenderStateType {
    kRenderStateBlending = 0,
    kRenderStateDepthTest = 1,
    kRenderStateLighting = 2
};
enum RasterizationMode { kRasterFilled = 0, kRasterLines = 1, kRasterPoints = 2 };
enum Face { kFaceFront = 0, kFaceBack = 1, kFaceBoth = 2 };
enum BlendingFunction {
    kBlendAdd = 0,
    kBlendSubtract = 1,
    kBlendReverseSubtract = 2,
    kBlendMin = 3,
    kBlendMax = 4
};
enum BlendingSrcFactor {
    kSrcZero = 0,
    kSrcOne = 1,
    kSrcDstColor = 2,
    kSrcOneMinusDstColor = 3,
    kSrcSrcAlpha = 4,
    kSrcOneMinusSrcAlpha = 5,
    kSrcDstAlpha = 6,
    kSrcOneMinusDstAlpha = 7
};
enum BlendingDstFactor {
    kDstZero = 0,
    kDstOne = 1,
    kDstSrcColor = 2,
    kDstOneMinusSrcColor = 3,
    kDstSrcAlpha = 4,
    kDstOneMinusSrcAlpha = 5,
    kDstDstAlpha = 6,
    kDstOneMinusDstAlpha = 7
};

// The default (add, source one, destination zero) gives source * 1 + destination * 0, so the drawn
// colour replaces what was there: 0.3 drawn over 0.8 stays 0.3.
struct Blending {
    BlendingFunction function = kBlendAdd;
    BlendingSrcFactor srcFactor = kSrcOne;
    BlendingDstFactor dstFactor = kDstZero;
    Blending() = default;
    Blending(BlendingFunction f, BlendingSrcFactor s, BlendingDstFactor d)
        : function(f), srcFactor(s), dstFactor(d) {}
};

struct RendererParameters {
    // Stays on unless the caller clears it; Stage passes the default.
    bool doubleBuffered = true;
};

// Made by the monitor service; the renderer keeps a pointer and never owns
// it. The platform subclass says where the context draws.
class DisplayProperties {
public:
    // A default-made one is 0 x 0 and windowed.
    DisplayProperties() = default;
    DisplayProperties(int w, int h, bool fullScreen = false)
        : width(w), height(h), fullScreen(fullScreen) {}
    // Virtual so that a platform subclass is destroyed fully through a base pointer.
    virtual ~DisplayProperties() = default;
    int width = 0;
    int height = 0;
    bool fullScreen = false;
};

// Every field starts false or zero, so any field a renderer leaves unfilled reads as not
// supported.
struct GPUCapabilities {
    bool RenderTargetSupport = false;
    int TextureSizeMax = 0;
    bool NpotTextureSupport = false;
    bool VolumeTextureSupport = false;
    int MultitextureUnits = 0;
    bool MultitextureAddSupport = false;
    bool MultitextureDot3Support = false;
    bool BlendSubtractSupport = false;
    bool BlendMinMaxSupport = false;
    // Each shader version is held as a minor and a major number in two separate ints.
    int PixelShaderMinorVersion = 0;
    int PixelShaderMajorVersion = 0;
    int PixelShader20NumInstruction = 0;
    int VertexShaderMinorVersion = 0;
    int VertexShaderMajorVersion = 0;
    int VertexShaderConstantBoolCount = 0;
    int VertexShaderConstantFloatCount = 0;
    int VertexShaderConstantIntCount = 0;
    int PixelShaderConstantBoolCount = 0;
    int PixelShaderConstantFloatCount = 0;
    int PixelShaderConstantIntCount = 0;
    int reserved = 0;
};

} // namespace GPU
