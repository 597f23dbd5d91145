// The OpenGL back end of a mesh: client-side arrays drawn straight from the
// mesh's memory.
#pragma once

#include "gpu/Mesh.h"
#include "gpu/ogl/GLFunctions.h"

namespace GPU {

class MeshOGL : public Mesh {
public:
    MeshOGL(Renderer& renderer, bool indexed, int vertexCount, int indexCount,
            VertexCombinationMode mode, const MeshArraysConfiguration& config);
    int Draw() override;

    GLenum GetPrimitive() const { return primitive_; }
    GLenum GetIndexType() const { return indexType_; }

    // Generic attribute locations of the translated vertex shaders.
    enum { kAttribPosition = 0, kAttribNormal = 2, kAttribColor0 = 3, kAttribTexCoord0 = 8 };

private:
    GLenum primitive_;
    GLenum indexType_;
};

} // namespace GPU
