#include "spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUENLO_NO_AVX)
#include <immintrin.h>  // AVX, used only where the processor has it
#endif

CSpectrumAnalyzer::CSpectrumAnalyzer() : m_pi(std::atan(1.0) * 4.0), m_spectrum(nullptr) {}

CSpectrumAnalyzer::~CSpectrumAnalyzer() { delete[] m_spectrum; }

namespace {
// A complex element moves as one 64-bit unit: the same bits, half the moves.
inline void SwapPair(float* a, size_t x, size_t y) {
  uint64_t px, py;
  std::memcpy(&px, a + x, sizeof px);
  std::memcpy(&py, a + y, sizeof py);
  std::memcpy(a + x, &py, sizeof py);
  std::memcpy(a + y, &px, sizeof px);
}
}  // namespace

// Bit-reversal permutation in one pass over the first half; each exchange there
// brings its mirror exchange in the second half.
void SpectrumReorder(float* a, size_t n) {
  size_t j = 0;
  for (size_t i = 0; i < n / 2; i += 2) {
    if (j > i) {
      SwapPair(a, j, i);
      if (j / 2 < n / 4) SwapPair(a, n - i - 2, n - j - 2);
    }
    size_t m = n / 2;
    while (m >= 2 && j >= m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
}

namespace {

bool IsPowerOfTwo(uint32_t v) { return v >= 2 && (v & (v - 1)) == 0; }

// The twiddle factors of one stage: two sines, then one step per factor.
struct Recurrence {
  double wpr, wpi;
  Recurrence(double pi, size_t mmax, int32_t direction) {
    double theta = ((pi * 2.0) / static_cast<double>(mmax)) * static_cast<double>(direction);
    double wtemp = std::sin(theta * 0.5);
    wpr = (wtemp * wtemp) * -2.0;
    wpi = std::sin(theta);
  }
  // Uses wr from before the step for wi.
  void Advance(double* wr, double* wi) const {
    double wtemp = *wr;
    *wr = (*wr * wpr - *wi * wpi) + *wr;
    *wi = *wi * (wpr + 1.0) + wpi * wtemp;
  }
};

#if defined(__SSE2__) && !defined(QUENLO_PORTABLE_FFT)
// The same arithmetic as the portable code below, one complex element per SSE2
// register: each lane does what the scalar code does to its part, in the same
// order, so the bits are the same. Stages with small blocks would sweep the whole
// array once per twiddle factor; they are done an L1-sized chunk at a time
// instead, and the twiddle recurrence restarts for each chunk, which gives the
// same factors. Stages with large blocks do four blocks at a time, so one step of
// the recurrence (a chain of dependent operations) serves four butterflies.
constexpr size_t kChunkFloats = 4096;
// Blocks done together with large blocks: more would put the i and j streams of
// all of them in one cache set (blocks are powers of two apart) and thrash L1.
constexpr size_t kBlocksPerChunk = 4;

// How many floats of the array one pass of a stage's recurrence covers.
size_t ChunkFloats(size_t n, size_t istep) { return std::min(n, std::max(kChunkFloats, kBlocksPerChunk * istep)); }

inline void ButterflySse2(float* ei, size_t mmax, __m128d wr, __m128d wi) {
  float* ej = ei + mmax;
  __m128d xj = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ej))));
  __m128d xi = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ei))));
  __m128d p1 = _mm_mul_pd(wr, xj);                                   // wr*re, wr*im
  __m128d p2 = _mm_mul_pd(wi, _mm_shuffle_pd(xj, xj, 1));            // wi*im, wi*re
  __m128d t = _mm_move_sd(_mm_add_pd(p1, p2), _mm_sub_pd(p1, p2));  // tempr, tempi
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ej), _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(xi, t))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ei), _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(xi, t))));
}

void ButterfliesSse2(float* a, size_t n, double pi, int32_t direction) {
  for (size_t mmax = 2; n > mmax; mmax *= 2) {
    size_t istep = 2 * mmax;
    const Recurrence w(pi, mmax, direction);
    size_t chunk = ChunkFloats(n, istep);
    for (size_t base = 0; base < n; base += chunk) {
      double wr = 1.0, wi = 0.0;
      for (size_t m = 1; m < mmax; m += 2) {
        const __m128d vwr = _mm_set1_pd(wr), vwi = _mm_set1_pd(wi);
        for (size_t off = base + m - 1; off < base + chunk; off += istep) ButterflySse2(a + off, mmax, vwr, vwi);
        w.Advance(&wr, &wi);
      }
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUENLO_NO_AVX)
// With AVX, two neighbouring elements of a block (two successive twiddle
// factors) share a 256-bit register, and addsub gives tempr and tempi at once.
__attribute__((target("avx"))) void ButterfliesAvx(float* a, size_t n, double pi, int32_t direction) {
  for (size_t mmax = 2; n > mmax; mmax *= 2) {
    size_t istep = 2 * mmax;
    const Recurrence w(pi, mmax, direction);
    size_t chunk = ChunkFloats(n, istep);
    for (size_t base = 0; base < n; base += chunk) {
      double wr = 1.0, wi = 0.0;
      if (mmax == 2) {  // a single twiddle factor: one element at a time
        const __m128d vwr = _mm_set1_pd(wr), vwi = _mm_set1_pd(wi);
        for (size_t off = base; off < base + chunk; off += istep) ButterflySse2(a + off, mmax, vwr, vwi);
        continue;
      }
      for (size_t m = 1; m < mmax; m += 4) {
        double wr0 = wr, wi0 = wi;
        w.Advance(&wr, &wi);
        const __m256d vwr = _mm256_setr_pd(wr0, wr0, wr, wr), vwi = _mm256_setr_pd(wi0, wi0, wi, wi);
        w.Advance(&wr, &wi);
        for (size_t off = base + m - 1; off < base + chunk; off += istep) {
          float* ei = a + off;
          float* ej = ei + mmax;
          __m256d xj = _mm256_cvtps_pd(_mm_loadu_ps(ej));
          __m256d xi = _mm256_cvtps_pd(_mm_loadu_ps(ei));
          __m256d p1 = _mm256_mul_pd(vwr, xj);
          __m256d p2 = _mm256_mul_pd(vwi, _mm256_permute_pd(xj, 0x5));
          __m256d t = _mm256_addsub_pd(p1, p2);
          _mm_storeu_ps(ej, _mm256_cvtpd_ps(_mm256_sub_pd(xi, t)));
          _mm_storeu_ps(ei, _mm256_cvtpd_ps(_mm256_add_pd(xi, t)));
        }
      }
    }
  }
}

bool HasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#endif

// Loading and reordering in one pass: each sample goes straight to its
// bit-reversed place, and the zeros need no moving. The same array results.
void LoadReordered(float* a, const float* samples, size_t count, size_t size) {
  std::memset(a, 0, 2 * size * sizeof(float));
  size_t j = 0;  // bit-reversed k
  for (size_t k = 0; k < count; ++k) {
    a[2 * j] = samples[k];
    size_t m = size >> 1;
    while (m != 0 && (j & m) != 0) {
      j ^= m;
      m >>= 1;
    }
    j |= m;
  }
}
constexpr bool kLoadsReordered = true;

void Butterflies(float* a, size_t n, double pi, int32_t direction) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUENLO_NO_AVX)
  static const bool avx = HasAvx();
  if (avx) return ButterfliesAvx(a, n, pi, direction);
#endif
  ButterfliesSse2(a, n, pi, direction);
}
#else
void LoadReordered(float*, const float*, size_t, size_t) {}
constexpr bool kLoadsReordered = false;

// Storage is float; every step is done in double and rounded only on store.
void Butterflies(float* a, size_t n, double pi, int32_t direction) {
  size_t mmax = 2;
  while (n > mmax) {
    size_t istep = 2 * mmax;
    const Recurrence w(pi, mmax, direction);
    double wr = 1.0;
    double wi = 0.0;
    // Positions count from 1, as the recurrence was written: element p is a[p-1], a[p].
    for (size_t m = 1; m < mmax; m += 2) {
      for (size_t i = m; i <= n; i += istep) {
        size_t j = i + mmax;
        double tempr = wr * static_cast<double>(a[j - 1]) - wi * static_cast<double>(a[j]);
        double tempi = wr * static_cast<double>(a[j]) + wi * static_cast<double>(a[j - 1]);
        a[j - 1] = static_cast<float>(static_cast<double>(a[i - 1]) - tempr);
        a[j] = static_cast<float>(static_cast<double>(a[i]) - tempi);
        a[i - 1] = static_cast<float>(static_cast<double>(a[i - 1]) + tempr);
        a[i] = static_cast<float>(static_cast<double>(a[i]) + tempi);
      }
      w.Advance(&wr, &wi);
    }
    mmax = istep;
  }
}

#endif

double Power(const float* a, size_t k) {
  return std::pow(static_cast<double>(a[k + 1]), 2.0) + std::pow(static_cast<double>(a[k]), 2.0);
}

}  // namespace

void CSpectrumAnalyzer::Analyze(const float* samples, uint32_t sampleCount, uint32_t size,
                                int32_t direction) {
  delete[] m_spectrum;
  m_spectrum = nullptr;
  m_peakBin = 0;
  // Anything but a power of two would run the reorder past the array.
  if (!IsPowerOfTwo(size)) return;
  const size_t n = 2 * static_cast<size_t>(size);
  // Too large for this address space: a new-expression would throw, not fail.
  if (n / 2 != size || n > static_cast<size_t>(PTRDIFF_MAX) / sizeof(float)) return;
  float* a = new (std::nothrow) float[n];
  if (a == nullptr) return;
  m_spectrum = a;

  if (kLoadsReordered) {
    LoadReordered(a, samples, std::min<size_t>(sampleCount, size), size);
  } else {
    for (size_t k = 0; k < size; ++k) {
      a[2 * k] = k < sampleCount ? samples[k] : 0.0f;
      a[2 * k + 1] = 0.0f;
    }
    SpectrumReorder(a, n);
  }
  Butterflies(a, n, m_pi, direction);

  size_t best = 0;
  double bestPower = Power(a, best);
  for (size_t k = 2; k <= size; k += 2) {
    double p = Power(a, k);
    if (p > bestPower) {
      best = k;
      bestPower = p;
    }
  }
  m_peakBin = static_cast<uint32_t>(std::floor(static_cast<float>(best) * 0.5f));
}
