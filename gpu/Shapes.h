// Graphical objects: a mesh plus a mapping that draws itself, and the
// ready-made shapes with their exact geometry.
#pragma once

#include "gpu/GPUObject.h"
#include "gpu/GPUTypes.h"
#include "gpu/Mesh.h"

namespace GPU {

class Renderer;
class Mapping;
class Texture;

// Base of every drawable shape: derived constructors create mesh_ and fill it. This class always
// owns mesh_, and owns mapping_ only when ownsMapping_ is set.
class GraphicalObject : public Object {
public:
    ~GraphicalObject() override;

    // Binds the mapping (its result ignored) and draws the mesh.
    virtual int Display();
    // Rewrites one sampler's texture coordinates to span min to max. Samplers that
    // texelArrayUsable rejects are left alone.
    virtual void UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) = 0;

    Mesh* GetMesh() const { return mesh_; }
    Mapping* GetMapping() const { return mapping_; }
    // Leaves ownsMapping_ unchanged, and the destructor acts on whichever mapping is current.
    void SetMapping(Mapping& mapping) { mapping_ = &mapping; }
    // Every vertex colour becomes c when the mesh has colours.
    void SetColor(const Color& c);

protected:
    GraphicalObject(Renderer& renderer, Mapping* mapping, const MeshArraysConfiguration& config);
    // Texture coordinates of every sampler over the whole texture, and white.
    void finishConstruction();
    // True when mesh_ is valid and sampler indexes a texel array of 1 to 3 coordinates.
    bool texelArrayUsable(int sampler) const;

    Renderer& renderer_;
    Mapping* mapping_;
    // Set by the classes that build their own mapping.
    bool ownsMapping_ = false;
    // Created by each derived constructor and possibly invalid, which the fill methods check
    // before writing.
    Mesh* mesh_ = nullptr;
    // Configuration the mesh was created with; its texel types decide how putTexel writes.
    MeshArraysConfiguration config_;
};

class Quad : public GraphicalObject {
public:
    Quad(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
         const Vector2DI& resolution, const Vector2DF& size);
    void UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) override;
    // Virtual, but called from Quad's constructor, where an override does not yet run.
    virtual void fillData();

protected:
    // Cells across and down; each must be at least 1 for the mesh to be filled.
    Vector2DI resolution_;
    // Full width and height, centred on the origin.
    Vector2DF size_;
};

class Sphere : public GraphicalObject {
public:
    Sphere(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
           const Vector3DF& radii, int resolution);
    void UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) override;
    void fillData();

protected:
    Vector3DF radii_;
    // Cells per full turn and per half turn alike, giving an n by n grid.
    int n_;
};

class SymetricSphere : public Sphere {
public:
    SymetricSphere(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
                   const Vector3DF& radii, int resolution);
    void UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) override;
};

class Cylinder : public GraphicalObject {
public:
    Cylinder(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
             const Vector3DF& size, const Vector2DI& resolution);
    void UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) override;
    void fillData();

protected:
    // x and y weight the cos and sin of the angle; z is the full length along z.
    Vector3DF size_;
    Vector2DI resolution_;
};

class SymetricCylinder : public Cylinder {
public:
    SymetricCylinder(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
                     const Vector3DF& size, const Vector2DI& resolution);
    void UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) override;
};

class Donut : public GraphicalObject {
public:
    Donut(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
          const Vector3DF& ringRadii, const Vector2DF& tubeRadii, const Vector2DI& resolution);
    void UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) override;
    void fillData();

protected:
    // x is the ring radius along z, y the ring radius along y.
    Vector3DF ring_;
    // x is the tube's radial reach, y its extent along x.
    Vector2DF tube_;
    Vector2DI resolution_;
};

class Cube : public GraphicalObject {
public:
    Cube(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config, float edge);
    // A cube keeps its fixed texture coordinates.
    void UpdateTexels(int, const Vector2DF&, const Vector2DF&) override {}
    virtual void fillData();

protected:
    // Full edge length; the corners sit at plus or minus half of it.
    float edge_;
};

} // namespace GPU

// Full-viewport surface and subdivided grid; both own their mapping and
// follow the renderer's pixel offset.
class GPUSurface : public GPU::GraphicalObject {
public:
    GPUSurface(GPU::Renderer& renderer, unsigned char samplers,
               const GPU::MeshArraysConfiguration& config, const GPU::Vector2DF& scale);
    int Display() override;
    void UpdateTexels(int sampler, const GPU::Vector2DF& max, const GPU::Vector2DF& min) override;
    int SetTexture(unsigned char i, GPU::Texture& texture);

private:
    void fillPositions();
    // Half width and half height of the quad.
    GPU::Vector2DF scale_;
    // Renderer pixel offset that the current positions were built with.
    GPU::Vector2DF offset_;
};

class GPUGrid : public GPU::GraphicalObject {
public:
    GPUGrid(GPU::Renderer& renderer, unsigned char samplers,
            const GPU::MeshArraysConfiguration& config, const GPU::Vector2DI& resolution,
            const GPU::Vector2DF& halfSize);
    int Display() override;
    void UpdateTexels(int sampler, const GPU::Vector2DF& max, const GPU::Vector2DF& min) override;
    int SetTexture(unsigned char i, GPU::Texture& texture);
    // Positions back from the half size, resolution and pixel offset.
    void updateVertex();
    const GPU::Vector2DI& GetResolution() const { return resolution_; }

private:
    GPU::Vector2DI resolution_;
    // Half width and half height of the grid.
    GPU::Vector2DF half_;
    // Last renderer offset seen; updateVertex applies it.
    GPU::Vector2DF offset_;
};
