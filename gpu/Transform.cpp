/*
 * Rounds unsigned integers to powers of two: a test, rounding down, rounding up, and rounding to
 * the nearest, which compares the distances to the other two results. Zero counts as no power of
 * two, and 0 rounds up to 1.
 */
#include "gpu/Transform.h"

#include <cmath>

namespace GPU {

bool MathToolbox::IsPoweredByTwo(unsigned long x) {
    if (x == 0) {
        return false;
    }
    float l = logf((float)x) / logf(2.0f);
    return l == floorf(l);
}

unsigned long MathToolbox::GetJustSmallerPOTValue(unsigned long x) {
    if (x <= 1) {
        return 1;
    }
    if (IsPoweredByTwo(x)) {
        return x;
    }
    unsigned long p = 1;
    while (p * 2 <= x) {
        p *= 2;
    }
    return p;
}

unsigned long MathToolbox::GetJustHigherPOTValue(unsigned long x) {
    if (IsPoweredByTwo(x)) {
        return x;
    }
    unsigned long p = 1;
    while (p < x) {
        p *= 2;
    }
    return p;
}

unsigned long MathToolbox::GetNearestPOTValue(unsigned long x) {
    if (IsPoweredByTwo(x)) {
        return x;
    }
    unsigned long d = GetJustSmallerPOTValue(x);
    unsigned long c = GetJustHigherPOTValue(x);
    // Ties go up: for 6, d = 4 and c = 8, and 2 < 2 fails, so the result is 8; for 5 the result is
    // 4.
    return (x - d < c - x) ? d : c;
}

} // namespace GPU
