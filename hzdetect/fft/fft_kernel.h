// The transform and the peak search behind CSpectrumAnalyzer. One family of
// kernels implements them per target (chosen in CMakeLists.txt); every family
// gives the same bits as the plain transcription of the algorithm.
#pragma once

#include <cstddef>
#include <cstdint>

// a: 2*size floats, not initialised. Leaves the transform of samples[0..count)
// zero-extended to size points (count <= size).
void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction);

// The even float index (0..size) of the strongest bin by the peak-search rule
// (pow(x,2.0) squares, strict >, lower bin wins).
size_t FftStrongestFloatIndex(const float* a, size_t size);
