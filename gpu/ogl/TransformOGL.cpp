/*
 * Drives OpenGL's fixed-function matrix stacks and light 0 for the platform-neutral transform and
 * light types. Each matrix operation selects its own stack, makes one GL call and then, through
 * done(), switches back to the modelview stack and turns any GL error into kErrAPI. Operations on
 * different matrices can therefore be interleaved in any order. The light writes its colour and
 * direction into light 0.
 */
#include "gpu/ogl/TransformOGL.h"

#include <cmath>

#include "gpu/ogl/RendererOGL.h"

namespace GPU {

TransformationMatrix* TransformationMatrix::Create(Renderer& renderer,
                                                   TransformationMatrixType type) {
    return new TransformationMatrixOGL(renderer, type);
}

DirectionnalLight* DirectionnalLight::Create(Renderer& renderer, const Vector3DF& direction,
                                             const Color& color) {
    return new DirectionnalLightOGL(renderer, direction, color);
}

TransformationMatrixOGL::TransformationMatrixOGL(Renderer& renderer, TransformationMatrixType type)
    : TransformationMatrix(renderer, type) {
    // The combined matrix exists only as a shader parameter; it has no stack.
    stack_ = type == kModelview ? GL_MODELVIEW : GL_PROJECTION;
    // Any other type is marked invalid with kErrConstruction. stack_ is then GL_PROJECTION, but
    // select() refuses it.
    if (type != kModelview && type != kProjection) {
        setInvalid(kErrConstruction);
    }
}

bool TransformationMatrixOGL::select() {
    if (invalid_) {
        return false;
    }
    glMatrixMode(stack_);
    return true;
}

namespace {
// Leaves the modelview stack selected, as the rest of the layer expects.
int done() {
    glMatrixMode(GL_MODELVIEW);
    return RendererOGL::CheckError() ? kErrAPI : 0;
}
} // namespace

// Reads without selecting a stack, since glGetFloatv names the matrix directly; the result is
// whatever the current context holds.
Matrix4x4 TransformationMatrixOGL::GetMatrix4x4() {
    float m[16];
    glGetFloatv(stack_ == GL_MODELVIEW ? GL_MODELVIEW_MATRIX : GL_PROJECTION_MATRIX, m);
    return Matrix4x4(m);
}

int TransformationMatrixOGL::Set(const Matrix4x4& m) {
    if (!select()) {
        return kErrAPI;
    }
    glLoadMatrixf(m.m);
    return done();
}

int TransformationMatrixOGL::LoadIdentity() {
    if (!select()) {
        return kErrAPI;
    }
    glLoadIdentity();
    return done();
}

int TransformationMatrixOGL::Translate(const Vector3DF& v) {
    if (!select()) {
        return kErrAPI;
    }
    glTranslatef(v.x, v.y, v.z);
    return done();
}

int TransformationMatrixOGL::Rotate(float degrees, const Vector3DF& axis) {
    if (!select()) {
        return kErrAPI;
    }
    glRotatef(degrees, axis.x, axis.y, axis.z);
    return done();
}

int TransformationMatrixOGL::Scale(const Vector3DF& v) {
    if (!select()) {
        return kErrAPI;
    }
    glScalef(v.x, v.y, v.z);
    return done();
}

int TransformationMatrixOGL::Multiply(const Matrix4x4& m) {
    if (!select()) {
        return kErrAPI;
    }
    glMultMatrixf(m.m);
    return done();
}

// The same matrix gluPerspective builds.
int TransformationMatrixOGL::Perspective(float fovy, float aspect, float zNear, float zFar) {
    if (!select()) {
        return kErrAPI;
    }
    // Example: fovy 90 gives π/4 and a cotangent of 1. With aspect 2, zNear 1 and zFar 3 this
    // yields m[0] 0.5, m[5] 1, m[10] -2 and m[14] -3, laid out column-major so m[11] is row 3 of
    // column 2.
    double radians = fovy / 2 * M_PI / 180;
    double deltaZ = zFar - zNear;
    double sine = sin(radians);
    // Equal planes, a zero sine or a zero aspect leave the matrix unchanged, but modelview is
    // still reselected.
    if (deltaZ == 0 || sine == 0 || aspect == 0) {
        return done();
    }
    double cotangent = cos(radians) / sine;
    float m[16] = {0};
    m[0] = (float)(cotangent / aspect);
    m[5] = (float)cotangent;
    m[10] = (float)(-(zFar + zNear) / deltaZ);
    m[11] = -1;
    m[14] = (float)(-2 * zNear * zFar / deltaZ);
    // Multiplies rather than loads, so a pure projection needs LoadIdentity first.
    glMultMatrixf(m);
    return done();
}

int TransformationMatrixOGL::Push() {
    if (!select()) {
        return kErrAPI;
    }
    // Pushes are not counted here, so matching each Push with a Pop is up to the caller.
    glPushMatrix();
    return done();
}

int TransformationMatrixOGL::Pop() {
    if (!select()) {
        return kErrAPI;
    }
    glPopMatrix();
    return done();
}

// A w of 0 makes GL treat the position as a direction, transformed by the modelview matrix current
// at this call. Every light writes light 0, so activating one replaces the settings of the last.
int DirectionnalLightOGL::Activate() {
    const float diffuse[4] = {color_.red, color_.green, color_.blue, color_.alpha};
    // A directional light, its z mirrored.
    const float position[4] = {direction_.x, direction_.y, -direction_.z, 0.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
    return RendererOGL::CheckError() ? kErrAPI : 0;
}

int DirectionnalLightOGL::Deactivate() {
    // Turns off whichever light was activated last.
    glDisable(GL_LIGHT0);
    return RendererOGL::CheckError() ? kErrAPI : 0;
}

} // namespace GPU
