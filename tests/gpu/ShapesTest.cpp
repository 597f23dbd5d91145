// The shapes' vertex counts, positions, texture coordinates and indices.
#include <cmath>
#include <gtest/gtest.h>

#include "tests/gpu/GpuTestSupport.h"

using namespace GPU;
using namespace gputest;

namespace {

// Each test gets the renderer from GpuTest plus one Mapping, which the Quad and the sphere,
// cylinder, donut and cube shapes are built on.
class ShapesTest : public GpuTest {
protected:
    void SetUp() override {
        // The base SetUp must run first because the Mapping is created from renderer_.
        GpuTest::SetUp();
        mapping_.reset(Mapping::Create(*renderer_, 1));
    }
    // Every shape here gets one texel set of two coordinates; colours and normals are on unless a
    // test turns colours off, as SetColorOnlyWhereThereAreColours does.
    MeshArraysConfiguration withTexels(bool colors = true, bool normals = true) {
        return MeshArraysConfiguration(colors, normals, std::vector<TexelCoordType>{2});
    }
    std::unique_ptr<Mapping> mapping_;
};

// Copies the mesh's indices in order, so a whole strip can be compared in a single EXPECT_EQ.
std::vector<uint32_t> indexes(Mesh& m) {
    std::vector<uint32_t> out;
    for (int i = 0; i < m.GetIndexCount(); ++i) {
        out.push_back(m.GetIndex(i));
    }
    return out;
}

// A 2x2 grid has (2 + 1) x (2 + 1) = 9 vertices; each row of cells takes 2 x 3 = 6 strip indices,
// so two rows give 12, plus the 2 repeated indices that join them, 14 in all.
TEST_F(ShapesTest, GridOfTwoByTwoCells) {
    GPUGrid grid(*renderer_, 1, withTexels(), Vector2DI(2, 2), Vector2DF(1, 0.5f));
    Mesh& m = *grid.GetMesh();
    EXPECT_EQ(m.GetVertexCount(), 9);
    EXPECT_EQ(m.GetIndexCount(), 14);
    EXPECT_EQ(m.GetMode(), kTriangleStrip);
    // Row after row; the repeated 5 and 3 join the rows with empty triangles.
    EXPECT_EQ(indexes(m), (std::vector<uint32_t>{0, 3, 1, 4, 2, 5, 5, 3, 3, 6, 4, 7, 5, 8}));
    // Positions are three floats per vertex, so vertex 5 starts at 3 x 5 = 15; with size (1, 0.5)
    // the grid spans x from -1 to 1 and y from 0.5 down to -0.5, so vertex 0 is the top-left
    // corner (-1, 0.5).
    const float* p = m.GetPositions();
    // Vertex 5: column 2, row 1.
    EXPECT_FLOAT_EQ(p[15], 1);
    EXPECT_FLOAT_EQ(p[16], 0);
    EXPECT_FLOAT_EQ(p[0], -1);
    EXPECT_FLOAT_EQ(p[1], 0.5f);
    // Texels are two floats per vertex, so vertex 5 starts at 2 x 5 = 10.
    const float* t = m.GetTexels(0);
    EXPECT_FLOAT_EQ(t[10], 1); // vertex 5: (c/C, r/R) = (1, 0.5)
    EXPECT_FLOAT_EQ(t[11], 0.5f);
    // Displaced vertices come back with updateVertex.
    m.GetPositions()[0] = 42;
    grid.updateVertex();
    EXPECT_FLOAT_EQ(m.GetPositions()[0], -1);
    // Its mapping takes the alpha from the vertex colour.
    EXPECT_EQ(grid.GetMapping()->GetAlphaCombination(0).args[0], kAlphaArgPreviousAlpha);
}

TEST_F(ShapesTest, SurfaceCoversTheViewportWithTheTextureUpright) {
    GPUSurface s(*renderer_, 1, withTexels(), Vector2DF(1, 1));
    Mesh& m = *s.GetMesh();
    ASSERT_EQ(m.GetVertexCount(), 4);
    EXPECT_FALSE(m.IsIndexed());
    // The corners are listed top-left, bottom-left, top-right, bottom-right, with v = 0 on the top
    // row so the image is not flipped.
    const float expectedPos[] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0};
    const float expectedTex[] = {0, 0, 0, 1, 1, 0, 1, 1};
    for (int i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(m.GetPositions()[i], expectedPos[i]) << i;
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(m.GetTexels(0)[i], expectedTex[i]) << i;
    }
    // Index 2 is the z of the first normal, and index 3 is the alpha of the first colour.
    EXPECT_FLOAT_EQ(m.GetNormals()[2], 1);
    EXPECT_FLOAT_EQ(m.GetColors()[3], 1);
    // The expected numbers show that the first vector is the far texture corner and the second the
    // near one: u now runs from 0.25 at the left corners to 0.5 at the right ones.
    s.UpdateTexels(0, Vector2DF(0.5f, 1), Vector2DF(0.25f, 0));
    EXPECT_FLOAT_EQ(m.GetTexels(0)[0], 0.25f);
    EXPECT_FLOAT_EQ(m.GetTexels(0)[6], 0.5f);
}

TEST_F(ShapesTest, QuadShowsTheRequestedPartOfTheTexture) {
    Quad q(*renderer_, *mapping_, withTexels(), Vector2DI(4, 2), Vector2DF(2, 1));
    Mesh& m = *q.GetMesh();
    // 4x2 cells give 5 x 3 = 15 vertices and 2 x (2 x 5) + 2 = 22 strip indices; size (2, 1) is
    // the whole extent, so the corners are (-1, 0.5) and, for the last vertex 14, (1, -0.5).
    EXPECT_EQ(m.GetVertexCount(), 15);
    EXPECT_EQ(m.GetIndexCount(), 22);
    EXPECT_FLOAT_EQ(m.GetPositions()[0], -1);
    EXPECT_FLOAT_EQ(m.GetPositions()[1], 0.5f);
    EXPECT_FLOAT_EQ(m.GetPositions()[3 * 14], 1);
    EXPECT_FLOAT_EQ(m.GetPositions()[3 * 14 + 1], -0.5f);
    // This shows the left half of the texture: the five columns get u = 0, 0.125, 0.25, 0.375 and
    // 0.5, and the bottom row gets v = 1.
    q.UpdateTexels(0, Vector2DF(0.5f, 1), Vector2DF(0, 0));
    const float* t = m.GetTexels(0);
    EXPECT_FLOAT_EQ(t[2 * 4], 0.5f); // right column
    EXPECT_FLOAT_EQ(t[2 * 2], 0.25f);
    EXPECT_FLOAT_EQ(t[2 * 14 + 1], 1);
}

// Grids of several rows, drawn adding a faint colour: every pixel is
// covered exactly once (no triangle spans a row back over cells drawn).
TEST_F(ShapesTest, GridsCoverEachPixelOnce) {
    // Depth testing is off so that overlapping fragments all reach the blend instead of being
    // dropped by the depth test.
    renderer_->SetRenderState(kRenderStateDepthTest, false);
    auto once = [&](GraphicalObject& shape, const char* what) {
        SCOPED_TRACE(what);
        // Each covering adds 0.25 red, about 64 of 255, so a pixel hit twice reaches about 128;
        // counting red above 80 finds any such pixel, and a centre pixel near 64 shows it was
        // drawn once.
        shape.SetColor(Color(0.25f, 0, 0, 1));
        ASSERT_EQ(renderer_->BeginScene(), 0);
        renderer_->ClearColorBuffer(Color(0, 0, 0, 1));
        renderer_->SetRenderState(kRenderStateBlending, true);
        renderer_->SetBlending(Blending(kBlendAdd, kSrcOne, kDstOne));
        ASSERT_EQ(shape.Display(), 0);
        const std::vector<uint32_t> pixels = ReadAll(*renderer_);
        renderer_->SetRenderState(kRenderStateBlending, false);
        renderer_->EndScene();
        int twice = 0;
        for (uint32_t p : pixels) {
            twice += ((p >> 16) & 0xFF) > 80;
        }
        EXPECT_EQ(twice, 0);
        EXPECT_TRUE(PixelNear(pixels[(size_t)(kH / 2) * kW + kW / 2], ARGB(255, 64, 0, 0), 2));
    };
    // Both shapes use 5x4 cells, so several row joins are drawn; by the extents in the tests
    // above, quad size (2, 2) and grid size (1, 1) both fill the viewport.
    Quad quad(*renderer_, *mapping_, withTexels(), Vector2DI(5, 4), Vector2DF(2, 2));
    once(quad, "quad");
    GPUGrid grid(*renderer_, 1, withTexels(), Vector2DI(5, 4), Vector2DF(1, 1));
    once(grid, "grid");
}

TEST_F(ShapesTest, QuadDrawsTheLeftHalfStretched) {
    // The 2x1 texture is red on the left and blue on the right; with point filtering and only u in
    // 0..0.5 shown, even a pixel two from the right edge must be red, not a blend towards blue.
    auto bitmap = MakeBitmap(
        2, 1, [](int x, int) { return x ? ARGB(255, 0, 0, 255) : ARGB(255, 255, 0, 0); });
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    mapping_->SetSamplerTexture(0, *t);
    mapping_->SetSamplerFiltering(0, SamplerFiltering(kFilterPoint, kFilterPoint));
    Quad q(*renderer_, *mapping_, withTexels(), Vector2DI(1, 1), Vector2DF(2, 2));
    q.UpdateTexels(0, Vector2DF(0.5f, 1), Vector2DF(0, 0));
    ASSERT_EQ(renderer_->BeginScene(), 0);
    ASSERT_EQ(q.Display(), 0);
    EXPECT_TRUE(PixelNear(PixelAt(*renderer_, kW - 2, 5), ARGB(255, 255, 0, 0)));
    renderer_->EndScene();
}

TEST_F(ShapesTest, SymetricSphereTextureRunsOutAndBack) {
    SymetricSphere s(*renderer_, *mapping_, withTexels(), Vector3DF(1, 1, 1), 8);
    Mesh& m = *s.GetMesh();
    // 8 segments give 9 x 9 = 81 vertices, and 8 strips of 9 index pairs give 144 indices.
    EXPECT_EQ(m.GetVertexCount(), 81);
    EXPECT_EQ(m.GetIndexCount(), 2 * 8 * 9);
    // Row 3, columns 0 to 8: u climbs to 1 at the middle column and falls back to 0, so the far
    // half of the sphere shows the texture mirrored.
    const float expected[] = {0, 0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, 0};
    for (int c = 0; c < 9; ++c) {
        EXPECT_FLOAT_EQ(m.GetTexels(0)[2 * (c + 9 * 3)], expected[c]) << c;
    }
    // Row 0 is the pole (0, 0, rz); the strip pairs k with k + n + 1.
    EXPECT_FLOAT_EQ(m.GetPositions()[2], 1);
    EXPECT_EQ(m.GetIndex(0), 0u);
    EXPECT_EQ(m.GetIndex(1), 9u);
    // The last index, 143, is vertex 80, the final vertex.
    EXPECT_EQ(m.GetIndex(2 * 71 + 1), 80u);
    // Normals are the normalised positions.
    const float* p = m.GetPositions() + 3 * 20;
    double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    EXPECT_NEAR(m.GetNormals()[3 * 20], p[0] / len, 1e-6);
}

TEST_F(ShapesTest, SphereAndCylinderGeometry) {
    Sphere sphere(*renderer_, *mapping_, withTexels(), Vector3DF(1, 2, 3), 4);
    // Column 1 (theta = pi/2), row 2 (phi = pi/2): (0, ry, 0).
    const float* v = sphere.GetMesh()->GetPositions() + 3 * (1 + 2 * 5);
    EXPECT_NEAR(v[0], 0, 1e-6);
    EXPECT_NEAR(v[1], 2, 1e-6);
    EXPECT_NEAR(v[2], 0, 1e-6);
    // Column 4 of row 0 is the last column, at u = 1.
    EXPECT_FLOAT_EQ(sphere.GetMesh()->GetTexels(0)[2 * 4], 1);

    Cylinder c(*renderer_, *mapping_, withTexels(), Vector3DF(1, 1, 2), Vector2DI(16, 4));
    Mesh& m = *c.GetMesh();
    // 16x4 segments give 17 x 5 = 85 vertices and 4 strips of 17 pairs, 136 indices; a z size of 2
    // gives heights from -1 to 1.
    EXPECT_EQ(m.GetVertexCount(), 17 * 5);
    EXPECT_EQ(m.GetIndexCount(), 2 * 4 * 17);
    float zmin = 1e9f, zmax = -1e9f;
    for (int i = 0; i < m.GetVertexCount(); ++i) {
        zmin = std::min(zmin, m.GetPositions()[3 * i + 2]);
        zmax = std::max(zmax, m.GetPositions()[3 * i + 2]);
    }
    EXPECT_FLOAT_EQ(zmin, -1);
    EXPECT_FLOAT_EQ(zmax, 1);
    // theta = 0: x = sx, y = sx.
    EXPECT_FLOAT_EQ(m.GetPositions()[0], 1);
    EXPECT_FLOAT_EQ(m.GetPositions()[1], 1);

    SymetricCylinder sc(*renderer_, *mapping_, withTexels(), Vector3DF(1, 1, 2), Vector2DI(4, 1));
    // 4 columns: u reaches 1 at column 2 and comes back to 0.
    const float expected[] = {0, 0.5f, 1, 0.5f, 0};
    for (int col = 0; col < 5; ++col) {
        EXPECT_FLOAT_EQ(sc.GetMesh()->GetTexels(0)[2 * col], expected[col]) << col;
    }
}

TEST_F(ShapesTest, DonutGeometry) {
    Donut d(*renderer_, *mapping_, withTexels(), Vector3DF(3, 2, 99), Vector2DF(1, 0.5f),
            Vector2DI(8, 4));
    Mesh& m = *d.GetMesh();
    // 8x4 segments give rows of 9 vertices over 5 rows, 45 vertices, and 4 strips of 9 pairs, 72
    // indices.
    EXPECT_EQ(m.GetVertexCount(), 9 * 5);
    EXPECT_EQ(m.GetIndexCount(), 2 * 4 * 9);
    // c = 0, r = 0: (0, 0, tx + Rx).
    EXPECT_FLOAT_EQ(m.GetPositions()[0], 0);
    EXPECT_FLOAT_EQ(m.GetPositions()[1], 0);
    EXPECT_FLOAT_EQ(m.GetPositions()[2], 4);
    // c = 2 (theta = pi/2), r = 1 (phi = pi/2): (ty, Ry, 0).
    const float* v = m.GetPositions() + 3 * (2 + 1 * 9);
    EXPECT_NEAR(v[0], 0.5f, 1e-6);
    EXPECT_NEAR(v[1], 2, 1e-6);
    EXPECT_NEAR(v[2], 0, 1e-6);
}

TEST_F(ShapesTest, CubeFacesInOrderWithOutwardNormals) {
    Cube cube(*renderer_, *mapping_, withTexels(), 4);
    Mesh& m = *cube.GetMesh();
    // Size 4 puts the corners at plus or minus 2; six faces of two triangles, six unindexed
    // vertices each, make 36.
    EXPECT_EQ(m.GetVertexCount(), 36);
    EXPECT_EQ(m.GetMode(), kTriangles);
    EXPECT_FALSE(m.IsIndexed());
    // +z face: TL, BL, BR, BR, TR, TL.
    const float face[6][3] = {{-2, 2, 2}, {-2, -2, 2}, {2, -2, 2},
                              {2, -2, 2}, {2, 2, 2},   {-2, 2, 2}};
    const float uv[6][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int k = 0; k < 6; ++k) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(m.GetPositions()[3 * k + a], face[k][a]);
        }
        EXPECT_FLOAT_EQ(m.GetTexels(0)[2 * k], uv[k][0]);
        EXPECT_FLOAT_EQ(m.GetTexels(0)[2 * k + 1], uv[k][1]);
    }
    // Face 5 (-y): normal (0, -1, 0); its first corner TL (1, -1, -1).
    EXPECT_FLOAT_EQ(m.GetNormals()[3 * 30 + 1], -1);
    EXPECT_FLOAT_EQ(m.GetPositions()[3 * 30], 2);
    EXPECT_FLOAT_EQ(m.GetPositions()[3 * 30 + 2], -2);
}

TEST_F(ShapesTest, SetColorOnlyWhereThereAreColours) {
    Quad plain(*renderer_, *mapping_, withTexels(false), Vector2DI(1, 1), Vector2DF(1, 1));
    // Without a colour array SetColor leaves the colour pointer null rather than creating one.
    plain.SetColor(Color(1, 0, 0, 1));
    EXPECT_EQ(plain.GetMesh()->GetColors(), nullptr);
    Quad coloured(*renderer_, *mapping_, withTexels(true), Vector2DI(1, 1), Vector2DF(1, 1));
    coloured.SetColor(Color(0.1f, 0.2f, 0.3f, 0.4f));
    // With 4 floats per colour, index 15 is the alpha of vertex 3, the last of the 1x1 quad's four
    // vertices.
    EXPECT_FLOAT_EQ(coloured.GetMesh()->GetColors()[4 * 3 + 3], 0.4f);
}

TEST_F(ShapesTest, AShapeWithAnInvalidMeshDisplaysNothing) {
    // A negative cell count still constructs a Quad; the failure shows only when Display refuses
    // the mesh.
    Quad broken(*renderer_, *mapping_, withTexels(), Vector2DI(-2, 1), Vector2DF(1, 1));
    ASSERT_EQ(renderer_->BeginScene(), 0);
    EXPECT_EQ(broken.Display(), kErrMeshInvalid);
    renderer_->EndScene();
}

} // namespace
