// Radix-2 fast Fourier transform on single-precision data.
#pragma once

bool IsPowerOfTwo(unsigned n);
// The number of trailing zero bits of n (log2 of a power of two).
unsigned NumberOfBitsNeeded(unsigned n);
// The lowest `bits` bits of index, reversed.
unsigned ReverseBits(unsigned index, unsigned bits);
// Bin k of an n-point transform as a fraction of the sample rate: k / n up to
// n / 2, negative above, 0 outside the transform.
double Index_to_frequency(unsigned n, unsigned k);

// Forward (inverse = 0) X[k] = sum x[n] e^(-2 pi i k n / N); the inverse uses
// the opposite sign and divides by n. imagIn may be null (zeros). n must be a
// power of two of at least 2: any other size is refused with a log line and
// the outputs are left untouched.
bool fft_float(unsigned n, int inverse, const float* realIn, const float* imagIn, float* realOut,
               float* imagOut);
