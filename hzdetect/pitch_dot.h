// The pitch tracker's loops over samples, each in the target's own vector
// integer form beside the plain loop it stands for. Integer results are exact,
// so every form gives the same values: the forms are chosen by what the target
// does in one instruction (a halving add, a saturating subtract, a pair of
// multiply-adds), and the plain loops say the same in C.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__ARM_FEATURE_SIMD32)
#include <arm_acle.h>
#endif

namespace pitch {

// Samples given to Dot lie within +-kMaxSample (one more below), so that no
// 32-bit lane overflows.
constexpr int32_t kMaxSample = 2047;

inline int16_t Saturate(int32_t v) {
  return int16_t(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}
inline int16_t HalvingAdd(int32_t a, int32_t b) { return int16_t((a + b) >> 1); }

#if defined(__ARM_FEATURE_SIMD32) && !defined(__aarch64__)
// Two samples in one word, as ARMv6's SIMD works on them.
inline int16x2_t Pair(const int16_t* p) {
  int16x2_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store(int16_t* p, int16x2_t v) { std::memcpy(p, &v, 4); }
constexpr int16x2_t kOnes = 0x00010001;

// Two halves shifted by a count known here: halving adds of zero, or
// doublings (ARMv6 has no shift of two halves in one).
template <int Down>
inline int16x2_t ShiftPair(int16x2_t v) {
  if constexpr (Down > 0) return ShiftPair<Down - 1>(__shadd16(v, 0));
  if constexpr (Down < 0) return ShiftPair<Down + 1>(__qadd16(v, v));
  return v;
}

template <int Down>
inline void LevelPairs(const int16_t* x, int n, int16x2_t mean, int16_t* out) {
  for (int k = 0; k < n; k += 2) Store(out + k, ShiftPair<Down>(__qsub16(Pair(x + k), mean)));
}

// LevelPairs for every count from -8 to 8.
using LevelPairsFn = void (*)(const int16_t*, int, int16x2_t, int16_t*);
template <int... Index>
constexpr std::array<LevelPairsFn, sizeof...(Index)> LevelPairsTable(std::integer_sequence<int, Index...>) {
  return {LevelPairs<Index - 8>...};
}
constexpr auto kLevelPairs = LevelPairsTable(std::make_integer_sequence<int, 17>());
#endif

inline int64_t DotPlain(const int16_t* a, const int16_t* b, int n) {
  int64_t sum = 0;
  // 256 products of at most 2^22 fit a 32-bit sum.
  for (int start = 0; start < n; start += 256) {
    const int end = n - start < 256 ? n : start + 256;
    int32_t part = 0;
    for (int k = start; k < end; ++k) part += int32_t(a[k]) * b[k];
    sum += part;
  }
  return sum;
}

// Runs of at most 1024 products, so that no 32-bit lane takes more than 256 of
// 2^22; Chunk sums one run of a multiple of Lanes.
template <int Lanes, int64_t (*Chunk)(const int16_t*, const int16_t*, int)>
inline int64_t DotInRuns(const int16_t* a, const int16_t* b, int n) {
  int64_t sum = 0;
  int k = 0;
  while (n - k >= Lanes) {
    const int count = n - k < 1024 ? (n - k) / Lanes * Lanes : 1024;
    sum += Chunk(a + k, b + k, count);
    k += count;
  }
  return sum + DotPlain(a + k, b + k, n - k);
}

#if defined(__SSE2__)
inline int64_t RunSse2(const int16_t* a, const int16_t* b, int count) {
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < count; k += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k))));
  int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  return int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx2"))) inline int64_t RunAvx2(const int16_t* a, const int16_t* b, int count) {
  __m256i acc = _mm256_setzero_si256();
  for (int k = 0; k < count; k += 16)
    acc =
        _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k)),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k))));
  // Both halves in one SSE2 register, then as SSE2 sums them.
  const __m128i both = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  int32_t lanes[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), both);
  return int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

inline int64_t DotSse2(const int16_t* a, const int16_t* b, int n) { return DotInRuns<8, RunSse2>(a, b, n); }
inline int64_t DotAvx2(const int16_t* a, const int16_t* b, int n) { return DotInRuns<16, RunAvx2>(a, b, n); }

inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

#if defined(__aarch64__)
inline int64_t RunNeon(const int16_t* a, const int16_t* b, int count) {
  int32x4_t acc0 = vdupq_n_s32(0), acc1 = vdupq_n_s32(0);
  for (int k = 0; k < count; k += 8) {
    const int16x8_t x = vld1q_s16(a + k), y = vld1q_s16(b + k);
    acc0 = vmlal_s16(acc0, vget_low_s16(x), vget_low_s16(y));
    acc1 = vmlal_high_s16(acc1, x, y);
  }
  return vaddlvq_s32(acc0) + vaddlvq_s32(acc1);
}
#endif

// Sum of a[k] * b[k] for k < n.
inline int64_t Dot(const int16_t* a, const int16_t* b, int n) {
#if defined(__SSE2__)
  return HasAvx2() ? DotAvx2(a, b, n) : DotSse2(a, b, n);
#elif defined(__aarch64__)
  return DotInRuns<8, RunNeon>(a, b, n);
#elif defined(__ARM_FEATURE_SIMD32)
  // Two products a step, summed straight into 64 bits.
  int64_t sum = 0;
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    sum = __smlald(Pair(a + k), Pair(b + k), sum);
    sum = __smlald(Pair(a + k + 2), Pair(b + k + 2), sum);
    sum = __smlald(Pair(a + k + 4), Pair(b + k + 4), sum);
    sum = __smlald(Pair(a + k + 6), Pair(b + k + 6), sum);
  }
  return sum + DotPlain(a + k, b + k, n - k);
#else
  return DotPlain(a, b, n);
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
#elif defined(__ARM_FEATURE_SIMD32)
  int32_t total = 0;
  int16x2_t lo = int16x2_t(0x7fff7fff), hi = int16x2_t(0x80008000u);
  for (int k = 0; k < n; k += 2) {
    const int16x2_t x = Pair(a + k);
    total = __smlad(x, kOnes, total);
    // Each subtraction sets the lanes' flags that the selection reads.
    __ssub16(x, lo);
    lo = __sel(lo, x);
    __ssub16(x, hi);
    hi = __sel(x, hi);
  }
  *sum = total;
  const int16_t lo0 = int16_t(lo & 0xffff), lo1 = int16_t(uint32_t(lo) >> 16);
  const int16_t hi0 = int16_t(hi & 0xffff), hi1 = int16_t(uint32_t(hi) >> 16);
  *lowest = lo0 < lo1 ? lo0 : lo1;
  *highest = hi0 > hi1 ? hi0 : hi1;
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

// out[k] = x[k] - mean, saturated, then shifted down by `down` (rounding
// towards minus infinity) or up by -down (the caller makes sure it fits);
// down within -8 .. 8, n a multiple of 8.
inline void Level(const int16_t* x, int n, int16_t mean, int down, int16_t* out) {
#if defined(__SSE2__)
  const __m128i m = _mm_set1_epi16(mean);
  const __m128i count = _mm_cvtsi32_si128(down > 0 ? down : -down);
  for (int k = 0; k < n; k += 8) {
    const __m128i v = _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)), m);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     down > 0 ? _mm_sra_epi16(v, count) : _mm_sll_epi16(v, count));
  }
#elif defined(__aarch64__)
  const int16x8_t m = vdupq_n_s16(mean);
  const int16x8_t shift = vdupq_n_s16(int16_t(-down));  // a negative count shifts right
  for (int k = 0; k < n; k += 8) vst1q_s16(out + k, vshlq_s16(vqsubq_s16(vld1q_s16(x + k), m), shift));
#elif defined(__ARM_FEATURE_SIMD32)
  const int16x2_t m = int16x2_t(uint16_t(mean) * 0x00010001u);
  kLevelPairs[down + 8](x, n, m, out);
#else
  for (int k = 0; k < n; ++k) {
    const int32_t v = Saturate(int32_t(x[k]) - mean);
    out[k] = down > 0 ? int16_t(v >> down) : int16_t(v * (1 << -down));
  }
#endif
}

// The top octave softened: out[k] = HalvingAdd(HalvingAdd(w[k-1], w[k+1]),
// w[k]), each end repeated; n even, |w| at most 2048.
inline void Soften(const int16_t* w, int n, int16_t* out) {
  out[0] = HalvingAdd(HalvingAdd(w[0], w[1]), w[0]);
  int k = 1;
#if defined(__SSE2__)
  for (; k + 8 <= n - 1; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k - 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 1));
    const __m128i ac = _mm_srai_epi16(_mm_add_epi16(a, c), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_srai_epi16(_mm_add_epi16(ac, b), 1));
  }
#elif defined(__aarch64__)
  for (; k + 8 <= n - 1; k += 8)
    vst1q_s16(out + k, vhaddq_s16(vhaddq_s16(vld1q_s16(w + k - 1), vld1q_s16(w + k + 1)), vld1q_s16(w + k)));
#elif defined(__ARM_FEATURE_SIMD32)
  for (; k + 2 <= n - 1; k += 2)
    Store(out + k, __shadd16(__shadd16(Pair(w + k - 1), Pair(w + k + 1)), Pair(w + k)));
#endif
  for (; k < n - 1; ++k) out[k] = HalvingAdd(HalvingAdd(w[k - 1], w[k + 1]), w[k]);
  out[n - 1] = HalvingAdd(HalvingAdd(w[n - 2], w[n - 1]), w[n - 1]);
}

// out[k] = (a[4k] + a[4k+1] + a[4k+2] + a[4k+3]) >> 2 for k < n / 4 (n a
// multiple of 16, |a| at most 2048).
inline void QuarterRate(const int16_t* a, int n, int16_t* out) {
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi16(1);
  for (int k = 0; k < n; k += 16) {
    const __m128i pairs0 = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)), ones);
    const __m128i pairs1 = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k + 8)), ones);
    const __m128i fours = _mm_srai_epi32(_mm_madd_epi16(_mm_packs_epi32(pairs0, pairs1), ones), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k / 4), _mm_packs_epi32(fours, fours));
  }
#elif defined(__aarch64__)
  for (int k = 0; k < n; k += 16) {
    const int32x4_t fours = vpaddq_s32(vpaddlq_s16(vld1q_s16(a + k)), vpaddlq_s16(vld1q_s16(a + k + 8)));
    vst1_s16(out + k / 4, vmovn_s32(vshrq_n_s32(fours, 2)));
  }
#elif defined(__ARM_FEATURE_SIMD32)
  for (int k = 0; k < n; k += 4)
    out[k / 4] = int16_t(__smlad(Pair(a + k + 2), kOnes, __smuad(Pair(a + k), kOnes)) >> 2);
#else
  for (int k = 0; k < n / 4; ++k)
    out[k] = int16_t((a[4 * k] + a[4 * k + 1] + a[4 * k + 2] + a[4 * k + 3]) >> 2);
#endif
}

}  // namespace pitch
