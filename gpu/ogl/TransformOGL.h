// The OpenGL back ends of transformation matrices and of the directional
// light.
#pragma once

#include "gpu/Transform.h"
#include "gpu/ogl/GLFunctions.h"

namespace GPU {

class TransformationMatrixOGL : public TransformationMatrix {
public:
    TransformationMatrixOGL(Renderer& renderer, TransformationMatrixType type);

    Matrix4x4 GetMatrix4x4() override;
    int Set(const Matrix4x4& m) override;
    int LoadIdentity() override;
    int Translate(const Vector3DF& v) override;
    int Rotate(float degrees, const Vector3DF& axis) override;
    int Scale(const Vector3DF& v) override;
    int Multiply(const Matrix4x4& m) override;
    int Perspective(float fovy, float aspect, float zNear, float zFar) override;
    int Push() override;
    int Pop() override;

private:
    // Selects this matrix's stack; false for a type without one.
    bool select();
    GLenum stack_;
};

class DirectionnalLightOGL : public DirectionnalLight {
public:
    DirectionnalLightOGL(Renderer& renderer, const Vector3DF& direction, const Color& color)
        : DirectionnalLight(renderer, direction, color) {}
    int Activate() override;
    int Deactivate() override;
    GLenum GetLight() const { return GL_LIGHT0; }
};

} // namespace GPU
