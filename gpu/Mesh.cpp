/*
 * Builds the per-vertex layout of a mesh and allocates the mesh's client-side arrays from it. A
 * MeshArraysConfiguration records whether colors and normals exist and, per sampler, how many
 * texture coordinates a vertex carries; Mesh copies it and allocates zero-filled position, normal,
 * color, texel and index arrays sized by its counts. A bad argument or a failed allocation marks
 * the mesh invalid instead of throwing. The destructor frees the index array with the same width
 * rule used to allocate it.
 */
#include "gpu/Mesh.h"

#include <new>

#include "gpu/Mapping.h"
#include "gpu/Texture.h"

namespace GPU {

MeshArraysConfiguration::MeshArraysConfiguration(bool colors, bool normals, const Mapping& mapping)
    : colors_(colors), normals_(normals) {
    for (unsigned char i = 0; i < mapping.GetSamplerCount(); ++i) {
        const Texture* t = mapping.GetSamplerTexture(i);
        // A sampler with no texture gets 2 coordinates; 1D and cube textures get 1, 3D textures 3,
        // any other type 2.
        TexelCoordType type = 2;
        if (t) {
            switch (t->GetType()) {
            case kTexture1D:
            case kTextureCube:
                type = 1;
                break;
            case kTexture3D:
                type = 3;
                break;
            default:
                type = 2;
                break;
            }
        }
        texels_.push_back(type);
    }
}

Mesh::Mesh(Renderer& renderer, bool indexed, int vertexCount, int indexCount,
           VertexCombinationMode mode, const MeshArraysConfiguration& config)
    : Object("Mesh"), renderer_(renderer), indexed_(indexed),
      texelArrayCount_(config.GetTexelArrayCount()), vertexCount_(vertexCount),
      indexCount_(indexed ? indexCount : 0), mode_(mode), config_(config) {
    countAs(kObjectMesh);
    // Negative counts or a mode past kTriangleFan zero every count, so the getters then report an
    // empty mesh with no texel arrays.
    if (vertexCount < 0 || indexCount_ < 0 || (unsigned)mode > kTriangleFan) {
        vertexCount_ = 0;
        indexCount_ = 0;
        texelArrayCount_ = 0;
        setInvalid(kErrConstruction);
        return;
    }
    size_t n = (size_t)vertexCount;
    positions_ = new (std::nothrow) float[n * 3 + 1]();
    if (config.HasNormals()) {
        normals_ = new (std::nothrow) float[n * 3 + 1]();
    }
    if (config.HasColors()) {
        colors_ = new (std::nothrow) float[n * 4 + 1]();
    }
    bool ok = positions_ && (!config.HasNormals() || normals_) && (!config.HasColors() || colors_);
    for (unsigned char i = 0; i < texelArrayCount_; ++i) {
        TexelCoordType type = config.GetTexelType(i);
        float* a = nullptr;
        // A type outside 1..3 pushes a null entry, which keeps texels_ indexed by sampler.
        if (type >= 1 && type <= 3) {
            a = new (std::nothrow) float[n * type + 1]();
            ok = ok && a;
        }
        texels_.push_back(a);
    }
    if (indexed_) {
        // Above 65534 indexes the entries are 32-bit: 65535 indexes take uint32_t, 65534 take
        // uint16_t. UsesLongIndices applies the same test.
        if (indexCount_ > 65534) {
            indexes_ = new (std::nothrow) uint32_t[(size_t)indexCount_ + 1]();
        } else {
            indexes_ = new (std::nothrow) uint16_t[(size_t)indexCount_ + 1]();
        }
        ok = ok && indexes_;
    }
    if (!ok) {
        setInvalid(kErrConstruction);
    }
}

Mesh::~Mesh() {
    delete[] positions_;
    delete[] normals_;
    delete[] colors_;
    for (float* t : texels_) {
        delete[] t;
    }
    // The cast must match the width chosen at construction, which UsesLongIndices recomputes from
    // the unchanged indexed_ and indexCount_.
    if (UsesLongIndices()) {
        delete[] static_cast<uint32_t*>(indexes_);
    } else {
        delete[] static_cast<uint16_t*>(indexes_);
    }
}

} // namespace GPU
