/*
 * Builds meshes for flat grids, closed curved surfaces, a cube and two screen quads, and draws
 * each through the renderer with its mapping. Each shape's constructor creates a mesh sized from
 * its resolution. It writes positions, normals and indexes into the mesh's arrays and uploads each
 * with the matching Update call. finishConstruction then sets texture coordinates for every
 * sampler and a white colour. Grids are row-major with columns + 1 vertices per row, so vertex (c,
 * r) is c + r * (columns + 1), and the file-local helpers fill indexes and texels from that
 * layout. The two screen quads build and own their mapping, and place their positions by the
 * renderer's pixel offset.
 */
#include "gpu/Shapes.h"

#include <cmath>

#include "gpu/Mapping.h"
#include "gpu/Renderer.h"

namespace GPU {

namespace {
// Angles below are fractions of it: theta over 2π for a full turn, phi over π or 2π.
const float kPi = 3.14159265358979323846f;

// The strip over a row-major grid: for each band, for each column, the
// vertex above then the one below; bands follow each other directly.
// One strip for the whole grid, row after row. Between two rows the strip
// repeats the last corner of one and the first of the next: the triangles
// that makes have no area, where without them two triangles would span the
// row from its right end back to its left, over the cells already drawn.
int gridIndexCount(int columns, int rows) {
    // Example: columns 2, rows 2 gives 6 per row times 2 rows plus 2 linking indexes, 14 in all.
    // That is exactly how many fillGridIndexes writes, and the mesh must be created with that
    // count.
    return (2 * columns + 2) * rows + 2 * (rows - 1);
}

// Trace for columns 2, rows 2, with 3 vertices per row: 0 3 1 4 2 5, then the link 5 3, then 3 6 4
// 7 5 8.
void fillGridIndexes(Mesh& mesh, int columns, int rows) {
    int k = 0;
    for (int r = 1; r <= rows; ++r) {
        if (r > 1) {
            mesh.SetIndex(k++, (uint32_t)((r - 1) * (columns + 1) + columns));
            mesh.SetIndex(k++, (uint32_t)((r - 1) * (columns + 1)));
        }
        for (int c = 0; c <= columns; ++c) {
            mesh.SetIndex(k++, (uint32_t)((r - 1) * (columns + 1) + c));
            mesh.SetIndex(k++, (uint32_t)(r * (columns + 1) + c));
        }
    }
    mesh.UpdateIndexesBuffer();
}

// One continuous strip of pairs k, k + stride.
void fillPairIndexes(Mesh& mesh, int count, int stride) {
    // Writes 2 * count indexes, so the mesh needs that many. Unlike fillGridIndexes it adds no
    // linking indexes: at each row change the strip goes from the last column to column 0 of the
    // next row. On the closed shapes that use it, those two columns sit at angles 2π and 0, so
    // they share a position up to float rounding and the wrap triangles have next to no area.
    for (int k = 0; k < count; ++k) {
        mesh.SetIndex(2 * k, (uint32_t)k);
        mesh.SetIndex(2 * k + 1, (uint32_t)(k + stride));
    }
    mesh.UpdateIndexesBuffer();
}

// Sets each normal to the unit vector from the origin toward its vertex. A mesh without a normal
// array is left untouched and nothing is uploaded.
void normalsFromPositions(Mesh& mesh) {
    float* n = mesh.GetNormals();
    if (!n) {
        return;
    }
    const float* p = mesh.GetPositions();
    for (int i = 0; i < mesh.GetVertexCount(); ++i) {
        Vector3DF v(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        v.Normalize();
        n[3 * i] = v.x;
        n[3 * i + 1] = v.y;
        n[3 * i + 2] = v.z;
    }
    mesh.UpdateNormalsBuffer();
}

// Every normal becomes +z, the facing of shapes laid in the z = 0 plane.
void flatNormals(Mesh& mesh) {
    float* n = mesh.GetNormals();
    if (!n) {
        return;
    }
    for (int i = 0; i < mesh.GetVertexCount(); ++i) {
        n[3 * i] = 0;
        n[3 * i + 1] = 0;
        n[3 * i + 2] = 1;
    }
    mesh.UpdateNormalsBuffer();
}

// Writes (u, v) into a texel array of 1 to 3 coordinates per vertex.
inline void putTexel(float* t, int type, int vertex, float u, float v) {
    // type is both the coordinate count and the stride: with type 2, vertex 5 writes t[10] and
    // t[11]. A third coordinate is forced to 0.
    t[vertex * type] = u;
    if (type > 1) {
        t[vertex * type + 1] = v;
    }
    if (type > 2) {
        t[vertex * type + 2] = 0;
    }
}

// (min + (max - min) * c / columns, min + (max - min) * r / rows) over a grid.
void gridTexels(Mesh& mesh, int sampler, int type, int columns, int rows, const Vector2DF& max,
                const Vector2DF& min) {
    // Row 0 gets min.y and the last row max.y; in Quad and GPUGrid row 0 is the top edge. Example:
    // columns 4, min.x 0, max.x 1 gives u 0, 0.25, 0.5, 0.75, 1. Callers check that columns and
    // rows are at least 1 before calling, so the divisions are never by zero.
    float* t = mesh.GetTexels((unsigned char)sampler);
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            putTexel(t, type, c + r * (columns + 1),
                     min.x + (max.x - min.x) * (float)c / (float)columns,
                     min.y + (max.y - min.y) * (float)r / (float)rows);
        }
    }
    mesh.UpdateTexelsBuffer((unsigned char)sampler);
}

// Texture running out and back around a closed shape.
void mirroredTexels(Mesh& mesh, int sampler, int type, int columns, int rows, const Vector2DF& max,
                    const Vector2DF& min) {
    float* t = mesh.GetTexels((unsigned char)sampler);
    // Along a row, u rises from min.x to max.x at the middle column and falls back to min.x at the
    // last, so both seam columns get the same u. Example: columns 4 gives half 2 and f = 0, 0.5,
    // 1, 0.5, 0.
    int half = (columns + 1) / 2;
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            float f = c <= half ? 2.0f * (float)c / (float)columns
                                : 2.0f - 2.0f * (float)c / (float)columns;
            putTexel(t, type, c + r * (columns + 1), min.x + (max.x - min.x) * f,
                     min.y + (max.y - min.y) * (float)r / (float)rows);
        }
    }
    mesh.UpdateTexelsBuffer((unsigned char)sampler);
}
} // namespace

// mapping may be null, and Display then draws without binding one. The mesh is created by each
// derived constructor, not here.
GraphicalObject::GraphicalObject(Renderer& renderer, Mapping* mapping,
                                 const MeshArraysConfiguration& config)
    : Object("GraphicalObject"), renderer_(renderer), mapping_(mapping), config_(config) {}

// The mesh always belongs to this object. The mapping is deleted only when ownsMapping_ is set, as
// GPUSurface and GPUGrid do for the mapping they build.
GraphicalObject::~GraphicalObject() {
    delete mesh_;
    if (ownsMapping_) {
        delete mapping_;
    }
}

// Reads the texel type from the mesh's own configuration and accepts only 1 to 3 coordinates per
// vertex, the range putTexel handles. A missing or invalid mesh rejects every sampler.
bool GraphicalObject::texelArrayUsable(int sampler) const {
    return mesh_ && !mesh_->IsInvalid() && sampler >= 0 && sampler < mesh_->GetTexelArrayCount() &&
           mesh_->GetConfiguration().GetTexelType((unsigned char)sampler) <= 3 &&
           mesh_->GetConfiguration().GetTexelType((unsigned char)sampler) >= 1;
}

// Called at the end of a derived constructor, so the virtual UpdateTexels runs the version of the
// class being constructed, not that of a further subclass. SymetricSphere and SymetricCylinder
// therefore repeat the fill themselves. An invalid mesh gets neither texels nor colour.
void GraphicalObject::finishConstruction() {
    if (!mesh_ || mesh_->IsInvalid()) {
        return;
    }
    for (int i = 0; i < mesh_->GetTexelArrayCount(); ++i) {
        UpdateTexels(i, Vector2DF(1, 1), Vector2DF(0, 0));
    }
    SetColor(Color(1, 1, 1, 1));
}

int GraphicalObject::Display() {
    if (mapping_) {
        renderer_.BindMapping(*mapping_);
    }
    return renderer_.DrawMesh(*mesh_);
}

void GraphicalObject::SetColor(const Color& c) {
    // Skipped when the configuration has no colours or the mesh has no colour array. Otherwise it
    // writes four floats, RGBA, per vertex, then does one upload.
    if (!config_.HasColors() || !mesh_ || !mesh_->GetColors()) {
        return;
    }
    float* col = mesh_->GetColors();
    for (int i = 0; i < mesh_->GetVertexCount(); ++i) {
        col[4 * i] = c.red;
        col[4 * i + 1] = c.green;
        col[4 * i + 2] = c.blue;
        col[4 * i + 3] = c.alpha;
    }
    mesh_->UpdateColorsBuffer();
}

// ---- Quad

Quad::Quad(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
           const Vector2DI& resolution, const Vector2DF& size)
    : GraphicalObject(renderer, &mapping, config), resolution_(resolution), size_(size) {
    int c = resolution.x, r = resolution.y;
    // Example: resolution (2, 2) needs 9 vertices and 14 indexes.
    mesh_ = Mesh::CreateIndexed(renderer, (c + 1) * (r + 1), gridIndexCount(c, r), kTriangleStrip,
                                config);
    // The mesh is created before the resolution is checked, so a resolution below 1 leaves an
    // allocated but unfilled mesh with no texels or colour.
    if (c < 1 || r < 1 || mesh_->IsInvalid()) {
        return;
    }
    fillData();
    finishConstruction();
}

void Quad::fillData() {
    int C = resolution_.x, R = resolution_.y;
    float* p = mesh_->GetPositions();
    for (int r = 0; r <= R; ++r) {
        for (int c = 0; c <= C; ++c) {
            int v = c + r * (C + 1);
            // x runs left to right and y top to bottom, centred on the origin. Example: size (2,
            // 1) and resolution (2, 1) give row 0 at x -1, 0, 1 with y 0.5, and row 1 at the same
            // x with y -0.5.
            p[3 * v] = -size_.x / 2 + size_.x * (float)c / (float)C;
            p[3 * v + 1] = size_.y / 2 - size_.y * (float)r / (float)R;
            p[3 * v + 2] = 0;
        }
    }
    mesh_->UpdateVertexBuffer();
    flatNormals(*mesh_);
    fillGridIndexes(*mesh_, C, R);
}

void Quad::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler) || resolution_.x < 1 || resolution_.y < 1) {
        return;
    }
    gridTexels(*mesh_, sampler, config_.GetTexelType((unsigned char)sampler), resolution_.x,
               resolution_.y, max, min);
}

// ---- Sphere

Sphere::Sphere(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
               const Vector3DF& radii, int resolution)
    : GraphicalObject(renderer, &mapping, config), radii_(radii), n_(resolution) {
    int n = resolution;
    // n bands of n + 1 pairs: n = 4 needs 25 vertices and 40 indexes.
    mesh_ =
        Mesh::CreateIndexed(renderer, (n + 1) * (n + 1), 2 * n * (n + 1), kTriangleStrip, config);
    if (n < 1 || mesh_->IsInvalid()) {
        return;
    }
    fillData();
    finishConstruction();
}

void Sphere::fillData() {
    int n = n_;
    float* p = mesh_->GetPositions();
    for (int r = 0; r <= n; ++r) {
        for (int c = 0; c <= n; ++c) {
            // theta turns a full circle across the columns and phi goes from 0 to π down the rows.
            // Row 0 therefore collapses to the point (0, 0, radii.z) and row n to (0, 0,
            // -radii.z), and columns 0 and n coincide.
            float theta = 2 * kPi * (float)c / (float)n;
            float phi = kPi * (float)r / (float)n;
            int v = c + r * (n + 1);
            p[3 * v] = radii_.x * cosf(theta) * sinf(phi);
            p[3 * v + 1] = radii_.y * sinf(theta) * sinf(phi);
            p[3 * v + 2] = radii_.z * cosf(phi);
        }
    }
    mesh_->UpdateVertexBuffer();
    normalsFromPositions(*mesh_);
    // count n * (n + 1) stops before the last row, whose vertices are reached only as the k +
    // stride half of the previous band.
    fillPairIndexes(*mesh_, n * (n + 1), n + 1);
}

void Sphere::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler) || n_ < 1) {
        return;
    }
    gridTexels(*mesh_, sampler, config_.GetTexelType((unsigned char)sampler), n_, n_, max, min);
}

SymetricSphere::SymetricSphere(Renderer& renderer, Mapping& mapping,
                               const MeshArraysConfiguration& config, const Vector3DF& radii,
                               int resolution)
    : Sphere(renderer, mapping, config, radii, resolution) {
    // The base constructor filled the plain pattern (virtual calls do not
    // reach this class yet): redo it mirrored.
    if (mesh_ && !mesh_->IsInvalid() && n_ >= 1) {
        for (int i = 0; i < mesh_->GetTexelArrayCount(); ++i) {
            UpdateTexels(i, Vector2DF(1, 1), Vector2DF(0, 0));
        }
    }
}

void SymetricSphere::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler) || n_ < 1) {
        return;
    }
    // Same range as Sphere, but mirrored, so u matches on columns 0 and n where theta wraps from
    // 2π back to 0.
    mirroredTexels(*mesh_, sampler, config_.GetTexelType((unsigned char)sampler), n_, n_, max, min);
}

// ---- Cylinder

Cylinder::Cylinder(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
                   const Vector3DF& size, const Vector2DI& resolution)
    : GraphicalObject(renderer, &mapping, config), size_(size), resolution_(resolution) {
    int a = resolution.x, b = resolution.y;
    // a columns around and b rows along z, strung in pairs as in Sphere: a = 8, b = 2 needs 27
    // vertices and 36 indexes.
    mesh_ =
        Mesh::CreateIndexed(renderer, (a + 1) * (b + 1), 2 * b * (a + 1), kTriangleStrip, config);
    if (a < 1 || b < 1 || mesh_->IsInvalid()) {
        return;
    }
    fillData();
    finishConstruction();
}

void Cylinder::fillData() {
    int a = resolution_.x, b = resolution_.y;
    float* p = mesh_->GetPositions();
    for (int r = 0; r <= b; ++r) {
        for (int c = 0; c <= a; ++c) {
            float theta = 2 * kPi * (float)c / (float)a;
            int v = c + r * (a + 1);
            // Each point mixes cos and sin of the angle, weighted by size.x and size.y. Example:
            // size (1, 1, 2) gives (1, 1) at theta 0 and (1, -1) at theta π/2, a circle of radius
            // √2.
            p[3 * v] = size_.x * cosf(theta) + size_.y * sinf(theta);
            p[3 * v + 1] = size_.x * cosf(theta) - size_.y * sinf(theta);
            // z runs from -size.z / 2 at row 0 to +size.z / 2 at row b: size.z 2 gives -1 to 1.
            p[3 * v + 2] = size_.z * (-0.5f + (float)r / (float)b);
        }
    }
    mesh_->UpdateVertexBuffer();
    normalsFromPositions(*mesh_);
    fillPairIndexes(*mesh_, b * (a + 1), a + 1);
}

void Cylinder::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler) || resolution_.x < 1 || resolution_.y < 1) {
        return;
    }
    gridTexels(*mesh_, sampler, config_.GetTexelType((unsigned char)sampler), resolution_.x,
               resolution_.y, max, min);
}

SymetricCylinder::SymetricCylinder(Renderer& renderer, Mapping& mapping,
                                   const MeshArraysConfiguration& config, const Vector3DF& size,
                                   const Vector2DI& resolution)
    : Cylinder(renderer, mapping, config, size, resolution) {
    // Cylinder's constructor ran its own UpdateTexels, so the mirrored pattern is written again
    // here under the same validity checks.
    if (mesh_ && !mesh_->IsInvalid() && resolution_.x >= 1 && resolution_.y >= 1) {
        for (int i = 0; i < mesh_->GetTexelArrayCount(); ++i) {
            UpdateTexels(i, Vector2DF(1, 1), Vector2DF(0, 0));
        }
    }
}

void SymetricCylinder::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler) || resolution_.x < 1 || resolution_.y < 1) {
        return;
    }
    mirroredTexels(*mesh_, sampler, config_.GetTexelType((unsigned char)sampler), resolution_.x,
                   resolution_.y, max, min);
}

// ---- Donut

Donut::Donut(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config,
             const Vector3DF& ringRadii, const Vector2DF& tubeRadii, const Vector2DI& resolution)
    : GraphicalObject(renderer, &mapping, config), ring_(ringRadii), tube_(tubeRadii),
      resolution_(resolution) {
    int a = resolution.x, b = resolution.y;
    mesh_ =
        Mesh::CreateIndexed(renderer, (a + 1) * (b + 1), 2 * b * (a + 1), kTriangleStrip, config);
    if (a < 1 || b < 1 || mesh_->IsInvalid()) {
        return;
    }
    fillData();
    finishConstruction();
}

void Donut::fillData() {
    int a = resolution_.x, b = resolution_.y;
    float* p = mesh_->GetPositions();
    for (int r = 0; r <= b; ++r) {
        for (int c = 0; c <= a; ++c) {
            // The ring lies in the y-z plane around the x axis: theta goes round the ring, phi
            // round the tube. Example at theta 0: phi 0 gives (0, 0, ring.x + tube.x) and phi π
            // gives (0, 0, ring.x - tube.x).
            float theta = 2 * kPi * (float)c / (float)a;
            float phi = 2 * kPi * (float)r / (float)b;
            int v = c + r * (a + 1);
            p[3 * v] = tube_.y * sinf(phi);
            p[3 * v + 1] = (tube_.x * cosf(phi) + ring_.y) * sinf(theta);
            p[3 * v + 2] = (tube_.x * cosf(phi) + ring_.x) * cosf(theta);
        }
    }
    mesh_->UpdateVertexBuffer();
    normalsFromPositions(*mesh_);
    fillPairIndexes(*mesh_, b * (a + 1), a + 1);
}

void Donut::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler) || resolution_.x < 1 || resolution_.y < 1) {
        return;
    }
    gridTexels(*mesh_, sampler, config_.GetTexelType((unsigned char)sampler), resolution_.x,
               resolution_.y, max, min);
}

// ---- Cube

Cube::Cube(Renderer& renderer, Mapping& mapping, const MeshArraysConfiguration& config, float edge)
    : GraphicalObject(renderer, &mapping, config), edge_(edge) {
    // 36 separate vertices drawn as plain triangles with no indexes, so each face has its own
    // corners and can carry its own normal and texture coordinates.
    mesh_ = Mesh::Create(renderer, 36, kTriangles, config);
    if (mesh_->IsInvalid()) {
        return;
    }
    fillData();
    // Calls SetColor instead of finishConstruction, because Cube's UpdateTexels does nothing and
    // fillData already wrote the texels.
    SetColor(Color(1, 1, 1, 1));
}

void Cube::fillData() {
    // Per face: TL, BL, BR, TR corners and the outward axis.
    static const float faces[6][5][3] = {
        {{-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {0, 0, 1}},
        {{1, 1, 1}, {1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 0, 0}},
        {{1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {0, 0, -1}},
        {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 0, 0}},
        {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {0, 1, 0}},
        {{1, -1, -1}, {1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {0, -1, 0}},
    };
    // Two triangles per face, from the corners TL, BL, BR and then BR, TR, TL. Row 4 of a face is
    // its normal and is never used as a corner.
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    // u, v for TL, BL, BR, TR: v grows downward, as in gridTexels.
    static const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    float* p = mesh_->GetPositions();
    float* n = mesh_->GetNormals();
    // Corners are ±1 scaled by half the edge: edge 2 puts them at ±1.
    float h = edge_ / 2;
    for (int f = 0; f < 6; ++f) {
        for (int k = 0; k < 6; ++k) {
            // Face f owns vertices 6f to 6f + 5; face 2, for example, holds 12 to 17.
            int v = f * 6 + k;
            const float* corner = faces[f][order[k]];
            for (int a = 0; a < 3; ++a) {
                p[3 * v + a] = corner[a] * h;
                if (n) {
                    n[3 * v + a] = faces[f][4][a];
                }
            }
            // The texel type comes from config_. Arrays of any type outside 1 to 3 are skipped and
            // keep whatever they held.
            for (unsigned char s = 0; s < mesh_->GetTexelArrayCount(); ++s) {
                int type = config_.GetTexelType(s);
                if (type >= 1 && type <= 3) {
                    putTexel(mesh_->GetTexels(s), type, v, uv[order[k]][0], uv[order[k]][1]);
                }
            }
        }
    }
    mesh_->UpdateVertexBuffer();
    mesh_->UpdateNormalsBuffer();
    for (unsigned char s = 0; s < mesh_->GetTexelArrayCount(); ++s) {
        mesh_->UpdateTexelsBuffer(s);
    }
}

} // namespace GPU

using namespace GPU;

namespace {
// Surfaces take their alpha from the vertex colour: effects fade a drawing
// with SetColor.
Mapping* surfaceMapping(Renderer& renderer, unsigned char samplers) {
    // An invalid mapping is returned as it is, and the surface still takes ownership of it.
    Mapping* m = Mapping::Create(renderer, samplers);
    if (!m->IsInvalid()) {
        for (unsigned char i = 0; i < samplers; ++i) {
            m->SetAlphaCombination(i,
                                   SamplerAlphaCombination(kAlphaReplace, kAlphaArgPreviousAlpha));
        }
    }
    return m;
}
} // namespace

GPUSurface::GPUSurface(Renderer& renderer, unsigned char samplers,
                       const MeshArraysConfiguration& config, const Vector2DF& scale)
    : GraphicalObject(renderer, surfaceMapping(renderer, samplers), config), scale_(scale) {
    // The base constructor leaves this false; setting it makes the destructor delete the mapping
    // built by surfaceMapping.
    ownsMapping_ = true;
    // The offset at construction is kept so that Display can tell when it changes.
    offset_ = renderer.GetPixelOffset();
    // Four vertices and no indexes: the strip order TL, BL, TR, BR makes two triangles covering
    // the rectangle.
    mesh_ = Mesh::Create(renderer, 4, kTriangleStrip, config);
    if (mesh_->IsInvalid()) {
        return;
    }
    fillPositions();
    flatNormals(*mesh_);
    finishConstruction();
}

void GPUSurface::fillPositions() {
    float* p = mesh_->GetPositions();
    const float sx = scale_.x, sy = scale_.y;
    // scale is a half extent: scale (1, 1) spans -1 to 1 on both axes before the offset is added.
    const float xy[4][2] = {{-sx, sy}, {-sx, -sy}, {sx, sy}, {sx, -sy}};
    for (int v = 0; v < 4; ++v) {
        p[3 * v] = xy[v][0] + offset_.x;
        p[3 * v + 1] = xy[v][1] + offset_.y;
        p[3 * v + 2] = 0;
    }
    mesh_->UpdateVertexBuffer();
}

int GPUSurface::Display() {
    Vector2DF offset = renderer_.GetPixelOffset();
    // Positions are rewritten only when the renderer's offset differs from the one they were built
    // with, so an unchanged offset costs no upload.
    if (offset != offset_ && mesh_ && !mesh_->IsInvalid()) {
        offset_ = offset;
        fillPositions();
    }
    return GraphicalObject::Display();
}

void GPUSurface::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler)) {
        return;
    }
    int type = config_.GetTexelType((unsigned char)sampler);
    float* t = mesh_->GetTexels((unsigned char)sampler);
    // TL takes (min.x, min.y) and BR takes (max.x, max.y), the same top-row-at-min rule as
    // gridTexels. The four corners are fixed, so no resolution check is needed.
    putTexel(t, type, 0, min.x, min.y);
    putTexel(t, type, 1, min.x, max.y);
    putTexel(t, type, 2, max.x, min.y);
    putTexel(t, type, 3, max.x, max.y);
    mesh_->UpdateTexelsBuffer((unsigned char)sampler);
}

int GPUSurface::SetTexture(unsigned char i, Texture& texture) {
    // Texture i goes to sampler i of the mapping this surface built, or of one set later with
    // SetMapping.
    return mapping_->SetSamplerTexture(i, texture);
}

GPUGrid::GPUGrid(Renderer& renderer, unsigned char samplers, const MeshArraysConfiguration& config,
                 const Vector2DI& resolution, const Vector2DF& halfSize)
    : GraphicalObject(renderer, surfaceMapping(renderer, samplers), config),
      resolution_(resolution), half_(halfSize) {
    ownsMapping_ = true;
    offset_ = renderer.GetPixelOffset();
    int C = resolution.x, R = resolution.y;
    // Same row-major grid and index strip as Quad, but placed by half size and pixel offset.
    mesh_ = Mesh::CreateIndexed(renderer, (C + 1) * (R + 1), gridIndexCount(C, R), kTriangleStrip,
                                config);
    if (C < 1 || R < 1 || mesh_->IsInvalid()) {
        return;
    }
    updateVertex();
    flatNormals(*mesh_);
    fillGridIndexes(*mesh_, C, R);
    finishConstruction();
}

void GPUGrid::updateVertex() {
    int C = resolution_.x, R = resolution_.y;
    // Returns without writing for a bad resolution or mesh, so it can be called at any time.
    if (C < 1 || R < 1 || !mesh_ || mesh_->IsInvalid()) {
        return;
    }
    float* p = mesh_->GetPositions();
    const float w = half_.x, h = half_.y;
    for (int r = 0; r <= R; ++r) {
        for (int c = 0; c <= C; ++c) {
            int v = c + r * (C + 1);
            // x spans -w to w and y spans h to -h, both shifted by the offset. Example: half (1,
            // 1) and resolution (2, 2) give x -1, 0, 1 and y 1, 0, -1.
            p[3 * v] = 2 * w * (float)c / (float)C - w + offset_.x;
            p[3 * v + 1] = h - 2 * h * (float)r / (float)R + offset_.y;
            p[3 * v + 2] = 0;
        }
    }
    mesh_->UpdateVertexBuffer();
}

int GPUGrid::Display() {
    // Only records the offset; the positions take it up the next time updateVertex runs, whereas
    // GPUSurface::Display rewrites them itself.
    offset_ = renderer_.GetPixelOffset();
    return GraphicalObject::Display();
}

void GPUGrid::UpdateTexels(int sampler, const Vector2DF& max, const Vector2DF& min) {
    if (!texelArrayUsable(sampler) || resolution_.x < 1 || resolution_.y < 1) {
        return;
    }
    gridTexels(*mesh_, sampler, config_.GetTexelType((unsigned char)sampler), resolution_.x,
               resolution_.y, max, min);
}

int GPUGrid::SetTexture(unsigned char i, Texture& texture) {
    return mapping_->SetSamplerTexture(i, texture);
}
