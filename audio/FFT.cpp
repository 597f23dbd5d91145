/*
 * Computes a radix-2 complex FFT in place in the output arrays: the input is copied in
 * bit-reversed order, then butterflies join blocks of doubling size, with twiddle factors from a
 * recurrence rather than a sine call each. The inverse uses the opposite angle sign and divides by
 * n.
 */
#include "audio/FFT.h"

#include <cmath>

#include "foundation/Platform.h"

bool IsPowerOfTwo(unsigned n) {
    return n >= 2 && (n & (n - 1)) == 0;
}

unsigned NumberOfBitsNeeded(unsigned n) {
    if (n == 0) {
        return 0;
    }
    unsigned bits = 0;
    // Counts the zero bits below the lowest set bit, which is log2 of n for a power of two: 1024
    // gives 10.
    while (!(n & (1u << bits))) {
        ++bits;
    }
    return bits;
}

unsigned ReverseBits(unsigned index, unsigned bits) {
    unsigned rev = 0;
    for (unsigned i = 0; i < bits; ++i) {
        // Moves the low bit of index into rev each round: 6 (110) over 3 bits gives 3 (011).
        rev = (rev << 1) | (index & 1);
        index >>= 1;
    }
    return rev;
}

double Index_to_frequency(unsigned n, unsigned k) {
    if (k >= n) {
        return 0.0;
    }
    // Bins up to n/2 are positive fractions of the sample rate, the rest negative: n 8, k 6 gives
    // -0.25.
    if (k <= n / 2) {
        return static_cast<double>(k) / n;
    }
    return -static_cast<double>(n - k) / n;
}

bool fft_float(unsigned n, int inverse, const float* realIn, const float* imagIn, float* realOut,
               float* imagOut) {
    if (!IsPowerOfTwo(n)) {
        // A wrong size is the caller's fault, not a reason to end the program.
        Trace::UserLog("Error in fft():  NumSamples=%u is not power of two", n);
        return false;
    }
    const unsigned bits = NumberOfBitsNeeded(n);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned j = ReverseBits(i, bits);
        realOut[j] = realIn[i];
        // A null imaginary input counts as all zeros.
        imagOut[j] = imagIn ? imagIn[i] : 0.0f;
    }

    const double angleNumerator = inverse ? 2.0 * M_PI : -2.0 * M_PI;
    unsigned blockEnd = 1;
    for (unsigned blockSize = 2; blockSize <= n; blockSize <<= 1) {
        const double delta = angleNumerator / blockSize;
        const double sm2 = std::sin(-2.0 * delta);
        const double sm1 = std::sin(-delta);
        const double cm2 = std::cos(-2.0 * delta);
        const double cm1 = std::cos(-delta);
        const double w = 2.0 * cm1;
        for (unsigned i = 0; i < n; i += blockSize) {
            // Cosines and sines of successive angles by the three-term
            // recurrence, started two steps back.
            double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (unsigned j = i, m = 0; m < blockEnd; ++j, ++m) {
                // Starting two steps back makes the first value cos 0 = 1, so each block's first
                // butterfly uses the twiddle 1.
                const double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                const double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                // blockEnd is half the current block, so each butterfly pairs j with the element
                // half a block on.
                const unsigned k = j + blockEnd;
                const double tr = ar0 * realOut[k] - ai0 * imagOut[k];
                const double ti = ar0 * imagOut[k] + ai0 * realOut[k];
                realOut[k] = static_cast<float>(realOut[j] - tr);
                imagOut[k] = static_cast<float>(imagOut[j] - ti);
                realOut[j] = static_cast<float>(realOut[j] + tr);
                imagOut[j] = static_cast<float>(imagOut[j] + ti);
            }
        }
        blockEnd = blockSize;
    }

    if (inverse) {
        for (unsigned i = 0; i < n; ++i) {
            // Dividing by n makes a forward then inverse transform return the input.
            realOut[i] /= static_cast<float>(n);
            imagOut[i] /= static_cast<float>(n);
        }
    }
    return true;
}
