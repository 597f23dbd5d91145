// Meshes: vertex arrays in client memory, written in place by their owner
// and drawn straight from there.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/GPUObject.h"

namespace GPU {

class Renderer;
class Mapping;

// How the vertex stream is assembled into primitives; the Mesh constructor rejects any value above
// kTriangleFan.
enum VertexCombinationMode {
    kPoints = 0,
    kLines = 1,
    kLineStrip = 2,
    kTriangles = 3,
    kTriangleStrip = 4,
    kTriangleFan = 5
};

// Texture coordinates per vertex for one sampler; above 3: no array.
typedef unsigned char TexelCoordType;

// The layout a mesh's arrays follow: optional colors and normals plus one texel-coordinate count
// per sampler, in sampler order.
class MeshArraysConfiguration {
public:
    MeshArraysConfiguration(bool colors = false, bool normals = false)
        : colors_(colors), normals_(normals) {}
    MeshArraysConfiguration(bool colors, bool normals, const std::vector<TexelCoordType>& texels)
        : colors_(colors), normals_(normals), texels_(texels) {
        // The count is reported as an unsigned char, so entries past 255 are dropped.
        if (texels_.size() > 255) {
            texels_.resize(255);
        }
    }
    // One entry per sampler of the mapping, from its texture's type; every
    // sampler must have its texture set.
    MeshArraysConfiguration(bool colors, bool normals, const Mapping& mapping);

    bool HasColors() const { return colors_; }
    bool HasNormals() const { return normals_; }
    unsigned char GetTexelArrayCount() const { return (unsigned char)texels_.size(); }
    TexelCoordType GetTexelType(unsigned char i) const { return texels_[i]; }

private:
    bool colors_;
    bool normals_;
    std::vector<TexelCoordType> texels_;
};

// A mesh owns its client arrays, allocated at construction from the configuration and freed on
// destruction; callers write vertex data in place through the getters.
class Mesh : public Object {
public:
    // Returned even when invalid (-2).
    static Mesh* Create(Renderer& renderer, int vertexCount, VertexCombinationMode mode,
                        const MeshArraysConfiguration& config);
    static Mesh* CreateIndexed(Renderer& renderer, int vertexCount, int indexCount,
                               VertexCombinationMode mode, const MeshArraysConfiguration& config);
    ~Mesh() override;

    // The base versions do nothing and return 0.
    virtual int UpdateVertexBuffer() { return 0; }
    virtual int UpdateColorsBuffer() { return 0; }
    virtual int UpdateNormalsBuffer() { return 0; }
    virtual int UpdateIndexesBuffer() { return 0; }
    virtual int UpdateTexelsBuffer(unsigned char /*sampler*/) { return 0; }
    virtual int UpdateInterwinedArray() { return 0; }
    // Reached through Renderer::DrawMesh.
    virtual int Draw() = 0;

    Renderer& GetRenderer() const { return renderer_; }
    bool IsIndexed() const { return indexed_; }
    int GetVertexCount() const { return vertexCount_; }
    int GetIndexCount() const { return indexCount_; }
    VertexCombinationMode GetMode() const { return mode_; }
    const MeshArraysConfiguration& GetConfiguration() const { return config_; }
    unsigned char GetTexelArrayCount() const { return texelArrayCount_; }
    // The same 65534 threshold the constructor uses to pick the index width; false for a mesh
    // without indexes.
    bool UsesLongIndices() const { return indexed_ && indexCount_ > 65534; }

    // Positions and normals hold three floats per vertex, colors four; normals and colors are null
    // when the configuration omits them.
    float* GetPositions() { return positions_; }
    float* GetNormals() { return normals_; }
    float* GetColors() { return colors_; }
    float* GetTexels(unsigned char sampler) {
        // Null for a sampler past the array count, or for one whose coordinate type is outside
        // 1..3.
        return sampler < texelArrayCount_ ? texels_[sampler] : nullptr;
    }
    // The index array (uint16_t or uint32_t, see UsesLongIndices).
    void* GetIndexes() { return indexes_; }
    // Writes index i whatever the index width.
    void SetIndex(int i, uint32_t value) {
        // There is no check against the index count. With 16-bit indexes the value is truncated:
        // 70000 is stored as 4464.
        if (UsesLongIndices()) {
            static_cast<uint32_t*>(indexes_)[i] = value;
        } else {
            static_cast<uint16_t*>(indexes_)[i] = (uint16_t)value;
        }
    }
    // The stored index is widened to uint32_t whatever its width.
    uint32_t GetIndex(int i) const {
        return UsesLongIndices() ? static_cast<uint32_t*>(indexes_)[i]
                                 : static_cast<uint16_t*>(indexes_)[i];
    }

protected:
    Mesh(Renderer& renderer, bool indexed, int vertexCount, int indexCount,
         VertexCombinationMode mode, const MeshArraysConfiguration& config);

    Renderer& renderer_;
    bool indexed_;
    // Zero when construction failed, so GetTexels then returns null for every sampler.
    unsigned char texelArrayCount_;
    int vertexCount_;
    // Zero for a non-indexed mesh, whatever count was passed.
    int indexCount_;
    VertexCombinationMode mode_;
    MeshArraysConfiguration config_;
    float* positions_ = nullptr;
    float* normals_ = nullptr;
    float* colors_ = nullptr;
    // One pointer per texel array, in sampler order; an entry may be null.
    std::vector<float*> texels_;
    void* indexes_ = nullptr;
};

} // namespace GPU
