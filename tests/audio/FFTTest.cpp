/*
 * Checks fft_float against a direct double-precision transform for every power-of-two size from 2
 * to 1024, on each generated signal, in both directions. It also checks that the inverse undoes
 * the forward transform, and that sizes which are not powers of two are refused without any output
 * being written. The last test covers the helpers for power-of-two checks, bit counts, bit
 * reversal and point frequencies. Each signal is a pair of functions of index and size, so each
 * size gets its own samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/FFT.h"

namespace {

// A generated input: re and im give sample i of n; when complexInput is false, fft_float gets null
// for the imaginary part and im only feeds the reference transform.
struct Signal {
    const char* name;
    bool complexInput;
    float (*re)(unsigned i, unsigned n);
    float (*im)(unsigned i, unsigned n);
};

float zero(unsigned, unsigned) {
    return 0.0f;
}
float impulse(unsigned i, unsigned) {
    return i == 0 ? 1.0f : 0.0f;
}
// Puts the impulse just past the middle so its transform has a nonzero phase ramp: n=8 gives index
// 5, while n=2 gives index 1.
float shiftedImpulse(unsigned i, unsigned n) {
    return i == n / 2 + (n > 2 ? 1 : 0) ? 1.0f : 0.0f;
}
float constant(unsigned, unsigned) {
    return 0.75f;
}
// Exactly three periods over n samples, so from n=8 up all energy lands in points 3 and n-3;
// smaller sizes alias it.
float sineBin3(unsigned i, unsigned n) {
    return static_cast<float>(std::sin(2.0 * M_PI * 3.0 * i / n));
}
// 2.37 periods, not a whole number, so energy leaks into every point; the 0.4 rad offset avoids a
// symmetric start.
float cosineOffBin(unsigned i, unsigned n) {
    return static_cast<float>(std::cos(2.0 * M_PI * 2.37 * i / n + 0.4));
}
// A repeatable hash of i and n (multiplication binds before xor, unsigned wraparound) mapped to
// -1..1 in steps of 0.0001: (x >> 8) % 20001 gives 0..20000.
float noise(unsigned i, unsigned n) {
    unsigned x = (i + 1) * 2654435761u ^ (n * 40503u);
    return static_cast<float>((x >> 8) % 20001) / 10000.0f - 1.0f;
}
// The same hash at shifted arguments, giving a second sequence for the imaginary part.
float noise2(unsigned i, unsigned n) {
    return noise(i * 7 + 3, n + 1);
}

const Signal kSignals[] = {
    {"impulse", false, impulse, zero},
    {"shifted impulse", false, shiftedImpulse, zero},
    {"constant", false, constant, zero},
    {"sine on bin 3", false, sineBin3, zero},
    {"cosine between bins", false, cosineOffBin, zero},
    {"noise", false, noise, zero},
    {"complex noise", true, noise, noise2},
};

// The transform by its definition, in double precision.
std::vector<std::complex<double>> dft(const std::vector<float>& re, const std::vector<float>& im,
                                      bool inverse) {
    // Forward uses exp(-i·2π·kt/n), inverse exp(+i·…) with the sum divided by n. Reducing k·t
    // modulo n first keeps the angle below 2π: n=8, k=3, t=5 gives 15 % 8 = 7, angle -2π·7/8.
    const size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < n; ++t) {
            const double a = sign * 2.0 * M_PI * static_cast<double>(k * t % n) / n;
            sum += std::complex<double>(re[t], im[t]) * std::polar(1.0, a);
        }
        out[k] = inverse ? sum / static_cast<double>(n) : sum;
    }
    return out;
}

TEST(FFT, MatchesTheDirectTransformForEverySizeAndSignal) {
    for (unsigned n = 2; n <= 1024; n *= 2) {
        for (const Signal& s : kSignals) {
            for (int inverse = 0; inverse <= 1; ++inverse) {
                SCOPED_TRACE(std::string(s.name) + " n=" + std::to_string(n) +
                             (inverse ? " inverse" : " forward"));
                // Outputs start at 99 so a point the transform leaves unwritten fails the
                // comparison.
                std::vector<float> re(n), im(n), outRe(n, 99.0f), outIm(n, 99.0f);
                double scale = 0.0;
                for (unsigned i = 0; i < n; ++i) {
                    re[i] = s.re(i, n);
                    im[i] = s.im(i, n);
                    // The sum of absolute input values bounds the magnitude of every forward
                    // output point, so it scales the allowed error.
                    scale += std::fabs(re[i]) + std::fabs(im[i]);
                }
                // Real signals pass null as the imaginary input; the reference still reads im,
                // which zero fills for them.
                ASSERT_TRUE(fft_float(n, inverse, re.data(), s.complexInput ? im.data() : nullptr,
                                      outRe.data(), outIm.data()));
                const auto expected = dft(re, im, inverse != 0);
                // Single-precision data: the error grows with the sum of the
                // input and log2 n.
                const double tolerance = 1e-5 * (scale + 1.0) * std::log2(n) / (inverse ? n : 1);
                // For the impulse at n=1024, scale is 1 and the forward tolerance is 1e-5·2·10 =
                // 2e-4; the inverse divides this by 1024 because its result is scaled by 1/n.
                for (unsigned k = 0; k < n; ++k) {
                    ASSERT_NEAR(outRe[k], expected[k].real(), tolerance) << "bin " << k;
                    ASSERT_NEAR(outIm[k], expected[k].imag(), tolerance) << "bin " << k;
                }
            }
        }
    }
}

// A complex round trip at n=256 must return every sample to within 1e-5.
TEST(FFT, InverseUndoesForward) {
    const unsigned n = 256;
    std::vector<float> re(n), im(n), fRe(n), fIm(n), bRe(n), bIm(n);
    for (unsigned i = 0; i < n; ++i) {
        re[i] = noise(i, n);
        im[i] = noise2(i, n);
    }
    ASSERT_TRUE(fft_float(n, 0, re.data(), im.data(), fRe.data(), fIm.data()));
    ASSERT_TRUE(fft_float(n, 1, fRe.data(), fIm.data(), bRe.data(), bIm.data()));
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_NEAR(bRe[i], re[i], 1e-5);
        EXPECT_NEAR(bIm[i], im[i], 1e-5);
    }
}

// Buffers are one longer than n, so n=0 still has valid pointers and a write just past n would
// show; every value must still be 7 afterwards.
TEST(FFT, RefusesSizesThatAreNotPowersOfTwo) {
    for (unsigned n : {0u, 1u, 3u, 6u, 12u, 100u, 187u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<float> in(n + 1, 1.0f), outRe(n + 1, 7.0f), outIm(n + 1, 7.0f);
        EXPECT_FALSE(fft_float(n, 0, in.data(), nullptr, outRe.data(), outIm.data()));
        for (unsigned i = 0; i <= n; ++i) {
            ASSERT_EQ(outRe[i], 7.0f);
            ASSERT_EQ(outIm[i], 7.0f);
        }
    }
}

// The table expects no power of two for 0 and 1, and bit counts of 0 for sizes below 2 and for 3,
// but 2 for 12.
TEST(FFT, Helpers) {
    struct {
        unsigned n;
        bool power;
        unsigned bits;
    } sizes[] = {{0, false, 0}, {1, false, 0},  {2, true, 1},   {3, false, 0},
                 {8, true, 3},  {12, false, 2}, {256, true, 8}, {1u << 20, true, 20}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.n);
        EXPECT_EQ(IsPowerOfTwo(s.n), s.power);
        EXPECT_EQ(NumberOfBitsNeeded(s.n), s.bits);
    }

    struct {
        unsigned index, bits, reversed;
    } reverse[] = {{0, 3, 0},   {1, 3, 4},       {3, 3, 6}, {6, 3, 3},
                   {1, 8, 128}, {0xF0, 8, 0x0F}, {5, 1, 1}};
    // ReverseBits mirrors the low `bits` bits: 1 in three bits (001) becomes 100 = 4, 3 (011)
    // becomes 110 = 6, and 0xF0 in eight bits becomes 0x0F.
    for (const auto& r : reverse) {
        EXPECT_EQ(ReverseBits(r.index, r.bits), r.reversed) << r.index << "/" << r.bits;
    }

    struct {
        unsigned n, k;
        double f;
    } frequencies[] = {{8, 0, 0.0},    {8, 1, 0.125}, {8, 4, 0.5}, {8, 5, -0.375},
                       {8, 7, -0.125}, {8, 8, 0.0},   {8, 9, 0.0}};
    // Frequency as a fraction of the sample rate: points up to n/2 are k/n, those above are
    // (k-n)/n, so k=5 of 8 gives -0.375; k of n or more gives 0.
    for (const auto& f : frequencies) {
        EXPECT_DOUBLE_EQ(Index_to_frequency(f.n, f.k), f.f) << f.n << "/" << f.k;
    }
}

} // namespace
