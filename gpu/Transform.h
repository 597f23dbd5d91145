// Transformation matrices, the directional light and power-of-two helpers.
#pragma once

#include "gpu/GPUObject.h"
#include "gpu/GPUTypes.h"

namespace GPU {

class Renderer;

// The matrix a TransformationMatrix object acts on; GetType returns the value given at
// construction.
enum TransformationMatrixType { kModelview = 0, kProjection = 1, kModelviewProjection = 2 };

// An abstract matrix tied to one renderer and one type; every operation is pure virtual, so each
// back end supplies it and reports an int status.
class TransformationMatrix : public Object {
public:
    static TransformationMatrix* Create(Renderer& renderer, TransformationMatrixType type);

    virtual Matrix4x4 GetMatrix4x4() = 0;
    virtual int Set(const Matrix4x4& m) = 0;
    virtual int LoadIdentity() = 0;
    virtual int Translate(const Vector3DF& v) = 0;
    virtual int Rotate(float degrees, const Vector3DF& axis) = 0;
    virtual int Scale(const Vector3DF& v) = 0;
    virtual int Multiply(const Matrix4x4& m) = 0;
    virtual int Perspective(float fovy, float aspect, float zNear, float zFar) = 0;
    virtual int Push() = 0;
    virtual int Pop() = 0;

    Renderer& GetRenderer() const { return renderer_; }
    TransformationMatrixType GetType() const { return type_; }

protected:
    // Protected, so objects come only from Create or a subclass; the Object base is always named
    // "TransformationMatrix".
    TransformationMatrix(Renderer& renderer, TransformationMatrixType type)
        : Object("TransformationMatrix"), renderer_(renderer), type_(type) {}
    Renderer& renderer_;
    TransformationMatrixType type_;
};

// An abstract light that a back end switches through Activate and Deactivate; the Object base is
// named "Light".
class Light : public Object {
public:
    virtual int Activate() = 0;
    virtual int Deactivate() = 0;
    Renderer& GetRenderer() const { return renderer_; }

protected:
    explicit Light(Renderer& renderer) : Object("Light"), renderer_(renderer) {}
    Renderer& renderer_;
};

// A light with a direction and a colour, both copied into members at construction and read back by
// reference; only Create or a subclass builds one.
class DirectionnalLight : public Light {
public:
    static DirectionnalLight* Create(Renderer& renderer, const Vector3DF& direction,
                                     const Color& color);
    const Vector3DF& GetDirection() const { return direction_; }
    const Color& GetColor() const { return color_; }

protected:
    DirectionnalLight(Renderer& renderer, const Vector3DF& direction, const Color& color)
        : Light(renderer), direction_(direction), color_(color) {}
    Vector3DF direction_;
    Color color_;
};

// Static helpers only, with no state; 0 is never treated as a power of two.
class MathToolbox {
public:
    static bool IsPoweredByTwo(unsigned long x);
    static unsigned long GetJustSmallerPOTValue(unsigned long x);
    static unsigned long GetJustHigherPOTValue(unsigned long x);
    static unsigned long GetNearestPOTValue(unsigned long x);
};

} // namespace GPU
