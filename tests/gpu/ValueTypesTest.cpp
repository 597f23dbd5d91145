// Value types and power-of-two helpers.
#include <cmath>
#include <gtest/gtest.h>

#include "gpu/GPUTypes.h"
#include "gpu/Transform.h"

using namespace GPU;

namespace {

TEST(ValueTypes, VectorArithmeticIsComponentWise) {
    Vector2DF a(1, 2), b(4, 8);
    EXPECT_EQ(a + b, Vector2DF(5, 10));
    EXPECT_EQ(b - a, Vector2DF(3, 6));
    EXPECT_EQ(a * b, Vector2DF(4, 16));
    EXPECT_EQ(b / a, Vector2DF(4, 4));
    EXPECT_EQ(b / 2.0f, Vector2DF(2, 4));
    EXPECT_EQ(Vector4DF(1, 2, 3, 4) * 2.0f, Vector4DF(2, 4, 6, 8));
    EXPECT_EQ(Vector3DF(1, 2, 3) - 1.0f, Vector3DF(0, 1, 2));
    // Row vector times matrix.
    EXPECT_EQ(Vector2DF(1, 2) * Matrix2x2(1, 2, 3, 4), Vector2DF(7, 10));
    const float m[4] = {0, 1, 1, 0};
    // Built from the array {0, 1, 1, 0}, the matrix swaps the two components.
    EXPECT_EQ(Vector2DF(3, 5) * Matrix2x2(m), Vector2DF(5, 3));
}

TEST(ValueTypes, NaNNeverComparesEqual) {
    float nan = std::nanf("");
    EXPECT_FALSE(Vector2DF(nan, 0) == Vector2DF(nan, 0));
    EXPECT_TRUE(Vector2DF(nan, 0) != Vector2DF(nan, 0));
    EXPECT_NE(Vector2DI(1, 2), Vector2DI(2, 1));
    EXPECT_EQ(Vector3DI(1, 2, 3), Vector3DI(1, 2, 3));
}

TEST(ValueTypes, NormalizeUsesTheEuclideanLength) {
    Vector3DF v(3, 0, 4);
    v.Normalize();
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    Vector3DF zero;
    // A zero vector has length 0, so normalising divides 0 by 0 and leaves NaN.
    zero.Normalize();
    EXPECT_TRUE(std::isnan(zero.x));
}

TEST(MathToolbox, PowerOfTwoHelpers) {
    // Nearest picks the closer power of two: 40 is 8 above 32 and 24 below 64, so it gives 32; 48
    // is 16 from each and goes up to 64.
    struct Case {
        unsigned long x, smaller, higher, nearest;
        bool pot;
    } cases[] = {
        {1, 1, 1, 1, true},
        {2, 2, 2, 2, true},
        {40, 32, 64, 32, false},
        {48, 32, 64, 64, false},
        {100, 64, 128, 128, false},
        {640, 512, 1024, 512, false},
        {1024, 1024, 1024, 1024, true},
        {3, 2, 4, 4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MathToolbox::IsPoweredByTwo(c.x), c.pot) << c.x;
        EXPECT_EQ(MathToolbox::GetJustSmallerPOTValue(c.x), c.smaller) << c.x;
        EXPECT_EQ(MathToolbox::GetJustHigherPOTValue(c.x), c.higher) << c.x;
        EXPECT_EQ(MathToolbox::GetNearestPOTValue(c.x), c.nearest) << c.x;
    }
    // Zero has no smaller power of two and gives 1.
    EXPECT_EQ(MathToolbox::GetJustSmallerPOTValue(0), 1u);
}

} // namespace
