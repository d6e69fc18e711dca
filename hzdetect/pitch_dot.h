// The one inner loop of the pitch tracker: a dot product of 16-bit samples, in
// the target's widest integer multiply-add. Integer sums are exact, so every
// form gives the same value; samples stay within +-2047, so no lane overflows.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__ARM_FEATURE_SIMD32) || defined(__ARM_FEATURE_DSP)
#include <arm_acle.h>
#endif

namespace pitch {

constexpr int32_t kMaxSample = 2047;
// Sums of at most this many products fit a 32-bit lane.
constexpr int kDotChunk = 1024;

inline int64_t DotScalar(const int16_t* a, const int16_t* b, int n) {
  int64_t sum = 0;
  for (int start = 0; start < n; start += kDotChunk) {
    const int end = n - start < kDotChunk ? n : start + kDotChunk;
    int32_t part = 0;
    for (int k = start; k < end; ++k) part += int32_t(a[k]) * b[k];
    sum += part;
  }
  return sum;
}

// Sum of a[k] * b[k] for k < n.
inline int64_t Dot(const int16_t* a, const int16_t* b, int n) {
#if defined(__SSE2__)
  int64_t sum = 0;
  int k = 0;
  while (n - k >= 8) {
    const int end = k + (n - k < kDotChunk ? (n - k) & ~7 : kDotChunk);
    __m128i acc = _mm_setzero_si128();
    for (; k < end; k += 8) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(x, y));
    }
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum += int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
  }
  return sum + DotScalar(a + k, b + k, n - k);
#elif defined(__aarch64__)
  int64_t sum = 0;
  int k = 0;
  while (n - k >= 8) {
    const int end = k + (n - k < kDotChunk ? (n - k) & ~7 : kDotChunk);
    int32x4_t acc0 = vdupq_n_s32(0), acc1 = vdupq_n_s32(0);
    for (; k < end; k += 8) {
      int16x8_t x = vld1q_s16(a + k), y = vld1q_s16(b + k);
      acc0 = vmlal_s16(acc0, vget_low_s16(x), vget_low_s16(y));
      acc1 = vmlal_s16(acc1, vget_high_s16(x), vget_high_s16(y));
    }
    sum += vaddlvq_s32(acc0) + vaddlvq_s32(acc1);
  }
  return sum + DotScalar(a + k, b + k, n - k);
#elif defined(__ARM_FEATURE_SIMD32)
  // Two products a step, summed straight into 64 bits.
  int64_t sum = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    uint32_t x0, x1, y0, y1;
    std::memcpy(&x0, a + k, 4);
    std::memcpy(&x1, a + k + 2, 4);
    std::memcpy(&y0, b + k, 4);
    std::memcpy(&y1, b + k + 2, 4);
    sum = __smlald(static_cast<int16x2_t>(x0), static_cast<int16x2_t>(y0), sum);
    sum = __smlald(static_cast<int16x2_t>(x1), static_cast<int16x2_t>(y1), sum);
  }
  return sum + DotScalar(a + k, b + k, n - k);
#else
  return DotScalar(a, b, n);
#endif
}

// The sum, lowest and highest of n samples (n a multiple of 8, at most 65536).
inline void SumAndRange(const int16_t* a, int n, int32_t* sum, int16_t* lowest, int16_t* highest) {
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi16(1);
  __m128i total = _mm_setzero_si128(), lo = _mm_set1_epi16(INT16_MAX), hi = _mm_set1_epi16(INT16_MIN);
  for (int k = 0; k < n; k += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    total = _mm_add_epi32(total, _mm_madd_epi16(x, ones));
    lo = _mm_min_epi16(lo, x);
    hi = _mm_max_epi16(hi, x);
  }
  int32_t lanes[4];
  int16_t los[8], his[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(los), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(his), hi);
  *sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  *lowest = los[0];
  *highest = his[0];
  for (int k = 1; k < 8; ++k) {
    *lowest = los[k] < *lowest ? los[k] : *lowest;
    *highest = his[k] > *highest ? his[k] : *highest;
  }
#elif defined(__aarch64__)
  int32x4_t total = vdupq_n_s32(0);
  int16x8_t lo = vdupq_n_s16(INT16_MAX), hi = vdupq_n_s16(INT16_MIN);
  for (int k = 0; k < n; k += 8) {
    const int16x8_t x = vld1q_s16(a + k);
    total = vpadalq_s16(total, x);
    lo = vminq_s16(lo, x);
    hi = vmaxq_s16(hi, x);
  }
  *sum = vaddvq_s32(total);
  *lowest = vminvq_s16(lo);
  *highest = vmaxvq_s16(hi);
#else
  int32_t total = 0;
  int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (int k = 0; k < n; ++k) {
    total += a[k];
    lo = a[k] < lo ? a[k] : lo;
    hi = a[k] > hi ? a[k] : hi;
  }
  *sum = total;
  *lowest = lo;
  *highest = hi;
#endif
}

// out[k] = (a[4k] + a[4k+1] + a[4k+2] + a[4k+3] + 2) >> 2 for k < n / 4 (n a
// multiple of 16, |a| at most 2047).
inline void QuarterRate(const int16_t* a, int n, int16_t* out) {
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi16(1), two = _mm_set1_epi32(2);
  for (int k = 0; k < n; k += 16) {
    const __m128i pairs0 = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)), ones);
    const __m128i pairs1 = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k + 8)), ones);
    const __m128i fours = _mm_madd_epi16(_mm_packs_epi32(pairs0, pairs1), ones);
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(fours, two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 4), _mm_packs_epi32(rounded, rounded));
  }
#elif defined(__aarch64__)
  for (int k = 0; k < n; k += 16) {
    const int32x4_t pairs0 = vpaddlq_s16(vld1q_s16(a + k));
    const int32x4_t pairs1 = vpaddlq_s16(vld1q_s16(a + k + 8));
    const int32x4_t fours = vpaddq_s32(pairs0, pairs1);
    vst1_s16(out + k / 4, vmovn_s32(vshrq_n_s32(vaddq_s32(fours, vdupq_n_s32(2)), 2)));
  }
#else
  for (int k = 0; k < n / 4; ++k)
    out[k] = int16_t((a[4 * k] + a[4 * k + 1] + a[4 * k + 2] + a[4 * k + 3] + 2) >> 2);
#endif
}

inline int16_t Saturate(int32_t v) {
  return int16_t(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

// out[k] = x[k] - mean, saturated, then shifted down by `down` with rounding
// (saturated too) or up by -down; n a multiple of 8.
inline void Level(const int16_t* x, int n, int16_t mean, int down, int16_t* out) {
#if defined(__SSE2__)
  const __m128i m = _mm_set1_epi16(mean);
  const __m128i half = _mm_set1_epi16(int16_t(down > 0 ? 1 << (down - 1) : 0));
  const __m128i count = _mm_cvtsi32_si128(down > 0 ? down : -down);
  for (int k = 0; k < n; k += 8) {
    __m128i v = _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)), m);
    v = down > 0 ? _mm_sra_epi16(_mm_adds_epi16(v, half), count) : _mm_sll_epi16(v, count);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
  }
#elif defined(__aarch64__)
  const int16x8_t m = vdupq_n_s16(mean);
  const int16x8_t half = vdupq_n_s16(int16_t(down > 0 ? 1 << (down - 1) : 0));
  const int16x8_t shift = vdupq_n_s16(int16_t(-down));  // vshlq shifts right for negative counts
  for (int k = 0; k < n; k += 8) {
    int16x8_t v = vqsubq_s16(vld1q_s16(x + k), m);
    if (down > 0) v = vqaddq_s16(v, half);
    vst1q_s16(out + k, vshlq_s16(v, shift));
  }
#else
  for (int k = 0; k < n; ++k) {
    const int32_t v = Saturate(int32_t(x[k]) - mean);
    out[k] = down > 0 ? int16_t(Saturate(v + (1 << (down - 1))) >> down) : int16_t(v * (1 << -down));
  }
#endif
}

// The top octave softened: out[k] = (w[k-1] + 2 w[k] + w[k+1] + 2) >> 2, each
// end repeated; |w| at most 2047.
inline void Soften(const int16_t* w, int n, int16_t* out) {
  out[0] = int16_t((3 * w[0] + w[1] + 2) >> 2);
  int k = 1;
#if defined(__SSE2__)
  const __m128i two = _mm_set1_epi16(2);
  for (; k + 8 <= n - 1; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k - 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 1));
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, c), _mm_add_epi16(_mm_add_epi16(b, b), two));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_srai_epi16(sum, 2));
  }
#elif defined(__aarch64__)
  for (; k + 8 <= n - 1; k += 8) {
    const int16x8_t a = vld1q_s16(w + k - 1), b = vld1q_s16(w + k), c = vld1q_s16(w + k + 1);
    const int16x8_t sum = vaddq_s16(vaddq_s16(a, c), vaddq_s16(vaddq_s16(b, b), vdupq_n_s16(2)));
    vst1q_s16(out + k, vshrq_n_s16(sum, 2));
  }
#endif
  for (; k < n - 1; ++k) out[k] = int16_t((w[k - 1] + 2 * w[k] + w[k + 1] + 2) >> 2);
  out[n - 1] = int16_t((w[n - 2] + 3 * w[n - 1] + 2) >> 2);
}

}  // namespace pitch
