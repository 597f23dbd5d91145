/*
 * Draws a mesh by pointing OpenGL's client-side arrays at its position, normal, colour and
 * texture-coordinate memory, then issuing one draw call. The primitive and index type are fixed at
 * construction. When the bound program has a vertex shader, the same memory is also given as
 * generic vertex attributes. All of this array state is undone after the draw.
 */
#include "gpu/ogl/MeshOGL.h"

#include "gpu/Renderer.h"
#include "gpu/Shader.h"
#include "gpu/ogl/RendererOGL.h"

namespace GPU {

Mesh* Mesh::Create(Renderer& renderer, int vertexCount, VertexCombinationMode mode,
                   const MeshArraysConfiguration& config) {
    return new MeshOGL(renderer, false, vertexCount, 0, mode, config);
}

Mesh* Mesh::CreateIndexed(Renderer& renderer, int vertexCount, int indexCount,
                          VertexCombinationMode mode, const MeshArraysConfiguration& config) {
    return new MeshOGL(renderer, true, vertexCount, indexCount, mode, config);
}

MeshOGL::MeshOGL(Renderer& renderer, bool indexed, int vertexCount, int indexCount,
                 VertexCombinationMode mode, const MeshArraysConfiguration& config)
    : Mesh(renderer, indexed, vertexCount, indexCount, mode, config) {
    static const GLenum primitives[] = {GL_POINTS,    GL_LINES,          GL_LINE_STRIP,
                                        GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    // The table is indexed by the mode's value, so its order must follow the enum. A mode beyond
    // kTriangleFan falls back to GL_POINTS.
    primitive_ = (unsigned)mode <= kTriangleFan ? primitives[mode] : GL_POINTS;
    // Indices are 32-bit when the base mesh uses long indices, else 16-bit.
    indexType_ = UsesLongIndices() ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
}

int MeshOGL::Draw() {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Saves the vertex-array client state; glPopClientAttrib restores it after the draw.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);

    // A translated vertex shader reads generic attributes; the built-in one
    // and the fixed-function path read the conventional arrays.
    ShaderProgram* program = renderer_.GetShaderProgram();
    bool generic = program && program->GetVertexShader();

    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions_);
    if (normals_) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, normals_);
    }
    if (colors_) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_FLOAT, 0, colors_);
    }
    // Only sets whose configured type is 1 to 3 and whose memory exists are enabled. The type is
    // the component count, so type 2 gives two floats per vertex.
    for (int i = (int)texelArrayCount_ - 1; i >= 0; --i) {
        TexelCoordType type = config_.GetTexelType((unsigned char)i);
        if (type < 1 || type > 3 || !texels_[i]) {
            continue;
        }
        gl.ClientActiveTexture(GL_TEXTURE0 + (GLenum)i);
        glTexCoordPointer(type, GL_FLOAT, 0, texels_[i]);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    // Leaves unit 0 as the client-active unit for the code that follows.
    gl.ClientActiveTexture(GL_TEXTURE0);
    // Generic locations follow the enum in the header. Texture set i goes to kAttribTexCoord0 + i,
    // for at most eight sets.
    if (generic) {
        if (normals_) {
            gl.VertexAttribPointer(kAttribNormal, 3, GL_FLOAT, GL_FALSE, 0, normals_);
            gl.EnableVertexAttribArray(kAttribNormal);
        }
        if (colors_) {
            gl.VertexAttribPointer(kAttribColor0, 4, GL_FLOAT, GL_FALSE, 0, colors_);
            gl.EnableVertexAttribArray(kAttribColor0);
        }
        for (int i = 0; i < (int)texelArrayCount_ && i < 8; ++i) {
            TexelCoordType type = config_.GetTexelType((unsigned char)i);
            if (type >= 1 && type <= 3 && texels_[i]) {
                gl.VertexAttribPointer(kAttribTexCoord0 + i, type, GL_FLOAT, GL_FALSE, 0,
                                       texels_[i]);
                gl.EnableVertexAttribArray(kAttribTexCoord0 + i);
            }
        }
    }

    if (indexed_) {
        glDrawElements(primitive_, indexCount_, indexType_, indexes_);
    } else {
        glDrawArrays(primitive_, 0, vertexCount_);
    }

    // Every generic array that might have been enabled is disabled, used or not, so the next draw
    // starts without them.
    if (generic) {
        gl.DisableVertexAttribArray(kAttribNormal);
        gl.DisableVertexAttribArray(kAttribColor0);
        for (int i = 0; i < 8; ++i) {
            gl.DisableVertexAttribArray(kAttribTexCoord0 + i);
        }
    }
    glPopClientAttrib();
    // Any GL error pending after the draw yields kErrAPI.
    return RendererOGL::CheckError() ? kErrAPI : 0;
}

} // namespace GPU
