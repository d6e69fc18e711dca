// x86 kernels: one complex element per SSE2 register, each lane doing what the
// scalar code does to its part in the same order; on x86-64 with AVX (checked at
// run time), two neighbouring elements per 256-bit register.
#include "fft_kernel.h"
#include "fft_stages.h"

#if !defined(__SSE2__)
#error "the x86 kernels need SSE2 arithmetic (-msse2 -mfpmath=sse)"
#endif
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUENLO_NO_AVX)
#define QUENLO_FFT_AVX 1
#include <immintrin.h>  // AVX, used only where the processor has it
#endif

namespace {

inline void ButterflySse2(float* ei, size_t mmax, __m128d wr, __m128d wi) {
  float* ej = ei + mmax;
  __m128d xj = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ej))));
  __m128d xi = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ei))));
  __m128d p1 = _mm_mul_pd(wr, xj);                         // wr*re, wr*im
  __m128d p2 = _mm_mul_pd(wi, _mm_shuffle_pd(xj, xj, 1));  // wi*im, wi*re
  // tempr and tempi from one sub and one add, then a move (not a sign flip, so NaN bits agree)
  __m128d t = _mm_move_sd(_mm_add_pd(p1, p2), _mm_sub_pd(p1, p2));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ej), _mm_castps_si128(_mm_cvtpd_ps(_mm_sub_pd(xi, t))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ei), _mm_castps_si128(_mm_cvtpd_ps(_mm_add_pd(xi, t))));
}

// Recurrence::Advance on (wr, wi) in the two lanes of one register.
struct Step2 {
  __m128d k1, k2, negativeZero;
  explicit Step2(const fft::Recurrence& w)
      : k1(_mm_setr_pd(w.wpr, w.wpr + 1.0)),
        k2(_mm_setr_pd(-w.wpi, w.wpi)),
        negativeZero(_mm_set1_pd(-0.0)) {}
  __m128d operator()(__m128d f) const {
    __m128d sum = _mm_add_pd(_mm_mul_pd(f, k1), _mm_mul_pd(_mm_shuffle_pd(f, f, 1), k2));
    return _mm_add_pd(sum, _mm_unpacklo_pd(f, negativeZero));
  }
};

struct Sse2 {
  static size_t Width(size_t) { return 1; }
  static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t, const double* wr,
                    const double* wi) {
    const __m128d vwr = _mm_set1_pd(wr[0]), vwi = _mm_set1_pd(wi[0]);
    for (; p < end; p += istep) ButterflySse2(p, mmax, vwr, vwi);
  }
  static void Pass(float* a, size_t from, size_t to, size_t mmax, const fft::Recurrence& w) {
    const Step2 step(w);
    __m128d f = _mm_setr_pd(1.0, 0.0);
    for (size_t m = 0; m < mmax; m += 2) {
      const __m128d vwr = _mm_unpacklo_pd(f, f), vwi = _mm_unpackhi_pd(f, f);
      for (float* p = a + from + m; p < a + to; p += 2 * mmax) ButterflySse2(p, mmax, vwr, vwi);
      f = step(f);
    }
  }
};

#if defined(QUENLO_FFT_AVX)
// Two neighbouring elements of a block (two successive factors) share a
// register, and addsub gives tempr and tempi at once.
__attribute__((target("avx"))) inline void ButterflyAvx(float* p, size_t mmax, __m256d vwr, __m256d vwi) {
  float* ej = p + mmax;
  __m256d xj = _mm256_cvtps_pd(_mm_loadu_ps(ej));
  __m256d xi = _mm256_cvtps_pd(_mm_loadu_ps(p));
  __m256d p1 = _mm256_mul_pd(vwr, xj);
  __m256d p2 = _mm256_mul_pd(vwi, _mm256_permute_pd(xj, 0x5));
  __m256d t = _mm256_addsub_pd(p1, p2);
  _mm_storeu_ps(ej, _mm256_cvtpd_ps(_mm256_sub_pd(xi, t)));
  _mm_storeu_ps(p, _mm256_cvtpd_ps(_mm256_add_pd(xi, t)));
}

struct Avx {
  static size_t Width(size_t mmax) { return mmax == 2 ? 1 : 2; }
  __attribute__((target("avx"))) static void Sweep(float* p, const float* end, size_t istep, size_t mmax,
                                                   size_t width, const double* wr, const double* wi) {
    if (width == 1) return Sse2::Sweep(p, end, istep, mmax, width, wr, wi);
    const __m256d vwr = _mm256_setr_pd(wr[0], wr[0], wr[1], wr[1]),
                  vwi = _mm256_setr_pd(wi[0], wi[0], wi[1], wi[1]);
    for (; p < end; p += istep) ButterflyAvx(p, mmax, vwr, vwi);
  }
  // Four factors from f on (leaving f at the next one), and their butterflies
  // in every block from p to end.
  __attribute__((target("avx"))) static void Group(float* p, const float* end, size_t mmax, __m128d* f,
                                                   const Step2& step) {
    const __m128d f0 = *f, f1 = step(f0), f2 = step(f1), f3 = step(f2);
    *f = step(f3);
    const __m256d lo = _mm256_set_m128d(f1, f0), hi = _mm256_set_m128d(f3, f2);  // (wr, wi) of two elements
    const __m256d wr01 = _mm256_unpacklo_pd(lo, lo), wi01 = _mm256_unpackhi_pd(lo, lo);
    const __m256d wr23 = _mm256_unpacklo_pd(hi, hi), wi23 = _mm256_unpackhi_pd(hi, hi);
    for (; p < end; p += 2 * mmax) {
      ButterflyAvx(p, mmax, wr01, wi01);
      ButterflyAvx(p + 4, mmax, wr23, wi23);
    }
  }
  // Stages of at least 8 floats a block: four elements a block per step, their
  // factors stepped two lanes at a time.
  __attribute__((target("avx"))) static void Pass(float* a, size_t from, size_t to, size_t mmax,
                                                  const fft::Recurrence& w) {
    if (mmax < 8) {
      if (Width(mmax) == 2) return fft::StagePassOf<Avx, 2>(a, from, to, mmax, w);
      return fft::StagePassOf<Avx, 1>(a, from, to, mmax, w);
    }
    const Step2 step(w);
    __m128d f = _mm_setr_pd(1.0, 0.0);
    for (size_t m = 0; m < mmax; m += 8) Group(a + from + m, a + to, mmax, &f, step);
  }
  // The last three stages in lockstep (fft_stages.h): their recurrences, one
  // dependent chain each, bound those stages when done one after another.
  __attribute__((target("avx"))) static void LastThree(float* a, size_t n, const fft::Recurrence* w) {
    const Step2 s8(w[0]), s4(w[1]), s2(w[2]);
    __m128d f8 = _mm_setr_pd(1.0, 0.0), f4 = f8, f2 = f8;
    size_t m = 0;
    for (; m < n / 8; m += 8) {
      Group(a + m, a + n, n / 8, &f8, s8);
      Group(a + m, a + n, n / 4, &f4, s4);
      Group(a + m, a + n, n / 2, &f2, s2);
    }
    for (; m < n / 4; m += 8) {
      Group(a + m, a + n, n / 4, &f4, s4);
      Group(a + m, a + n, n / 2, &f2, s2);
    }
    for (; m < n / 2; m += 8) Group(a + m, a + n, n / 2, &f2, s2);
  }
};

// Flattened: the stage loop and the sweeps inlined, all of it compiled for AVX.
__attribute__((target("avx"), flatten)) void TransformAvx(float* a, const float* samples, size_t count,
                                                          size_t size, double pi, int32_t direction) {
  fft::Transform<Avx>(a, samples, count, size, pi, direction);
}

bool HasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#endif

}  // namespace

void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
#if defined(QUENLO_FFT_AVX)
  static const bool avx = HasAvx();
  if (avx) return TransformAvx(a, samples, count, size, pi, direction);
#endif
  fft::Transform<Sse2>(a, samples, count, size, pi, direction);
}

size_t FftStrongestFloatIndex(const float* a, size_t size) { return fft::StrongestFloatIndex(a, size); }
