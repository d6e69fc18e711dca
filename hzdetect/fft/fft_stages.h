// What every kernel family shares: the twiddle recurrence, the load into
// bit-reversed places (with the first three stages where that is exact), the
// order in which stages and blocks are visited, and the peak search.
//
// A kernel K supplies the butterflies:
//   static size_t Width(size_t mmax);  // neighbouring elements per sweep: 1, 2 or 4, at most mmax / 2
//   static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t width,
//                     const double* wr, const double* wi);
// Sweep does, in each block from p up to end (istep floats apart), the
// butterflies of the `width` elements from p on with their partners mmax floats
// further, element e with the factor (wr[e], wi[e]). Every butterfly is the
// plain one: in double, rounded to float only on store,
//   tempr = wr*xj.re - wi*xj.im;  tempi = wr*xj.im + wi*xj.re;
//   xj = xi - temp;  xi = xi + temp;
// so that the bits do not depend on the family.
//
// It may also supply, each found by HasPass, HasFold or HasLastThree:
//   static void Pass(float* a, size_t from, size_t to, size_t mmax, const Recurrence& w);
//     a whole pass of a stage, the recurrence included, as StagePassOf does it;
//     it may hand widths it has no pass of its own for to StagePassOf.
//   static void Fold(const FirstStages&, float* a, const float* samples, size_t from, size_t to);
//     the first stages, as FirstStages::Load does them.
//   static void LastThree(float* a, size_t n, const Recurrence w[3]);
//     the last three stages (mmax = n/8, n/4 and n/2) in lockstep, factor by
//     factor, each stage that has the factor doing its butterflies in every
//     block, the smallest stage first. Each butterfly then finds its operands
//     done (a smaller stage reached them at the same factor or earlier) and
//     leaves nothing that a smaller stage still reads. The three recurrences
//     are independent chains, so each hides the others' latency, and a
//     factor's butterflies touch the same eight lines in all three stages, as
//     four blocks a pass do.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__GNUC__)
// A family may compile its whole transform for an instruction set of its own
// (AVX): everything below is then inlined into that one function.
#define QUENLO_FFT_INLINE inline __attribute__((always_inline))
#else
#define QUENLO_FFT_INLINE inline
#endif

namespace fft {

// The twiddle factors of one stage: two sines, then one step per factor.
struct Recurrence {
  double wpr = 0.0, wpi = 0.0;
  Recurrence() = default;
  Recurrence(double pi, size_t mmax, int32_t direction) {
    double theta = ((pi * 2.0) / static_cast<double>(mmax)) * static_cast<double>(direction);
    double wtemp = std::sin(theta * 0.5);
    wpr = (wtemp * wtemp) * -2.0;
    wpi = std::sin(theta);
  }
  // Uses wr from before the step for wi. A kernel may step (wr, wi) as one
  // two-lane vector f: f * (wpr, wpr + 1) + (wi, wr) * (-wpi, wpi), plus
  // (wr, -0). Lane by lane that is (wr*wpr + wi*-wpi) + wr, the bits of
  // (wr*wpr - wi*wpi) + wr, and wi*(wpr + 1) + wr*wpi + -0, where adding -0
  // changes nothing, not even a zero's sign.
  void Advance(double* wr, double* wi) const {
    double wtemp = *wr;
    *wr = (*wr * wpr - *wi * wpi) + *wr;
    *wi = *wi * (wpr + 1.0) + wpi * wtemp;
  }
};

// Stages with at least kBlocksPerChunk blocks in a chunk of this many floats
// (16 KiB, half an L1) are done a chunk at a time, all of them before the next
// chunk; done in the algorithm's order they would sweep the whole array once
// per twiddle factor. Each chunk restarts the recurrence, which gives the same
// factors.
constexpr size_t kChunkFloats = 4096;
constexpr size_t kMaxChunkStages = 12;  // log2(kChunkFloats)
// Larger stages do this many blocks per step of the recurrence (a chain of
// dependent operations). More would put the streams of all of them, powers of
// two apart, in one cache set.
constexpr size_t kBlocksPerChunk = 4;

// How many floats of the array one pass of a large stage's recurrence covers.
inline size_t ChunkFloats(size_t n, size_t istep) {
  return std::min(n, std::max(kChunkFloats, kBlocksPerChunk * istep));
}

// Counts k on in bit-reversed order; top is the highest bit of the count.
QUENLO_FFT_INLINE void NextReversed(size_t* k, size_t top) {
  size_t m = top;
  while (m != 0 && (*k & m) != 0) {
    *k ^= m;
    m >>= 1;
  }
  *k |= m;
}

// One factor's butterflies in plain double arithmetic, in the algorithm's order:
// what every family does where it has nothing wider.
QUENLO_FFT_INLINE void ScalarSweep(float* p, const float* end, size_t istep, size_t mmax, double c,
                                   double s) {
  for (; p < end; p += istep) {
    float* q = p + mmax;
    double tempr = c * static_cast<double>(q[0]) - s * static_cast<double>(q[1]);
    double tempi = c * static_cast<double>(q[1]) + s * static_cast<double>(q[0]);
    double xr = static_cast<double>(p[0]), xi = static_cast<double>(p[1]);
    q[0] = static_cast<float>(xr - tempr);
    q[1] = static_cast<float>(xi - tempi);
    p[0] = static_cast<float>(xr + tempr);
    p[1] = static_cast<float>(xi + tempi);
  }
}

// Each sample straight to its bit-reversed place over a zeroed array: the same
// array as loading, then reordering.
inline void LoadReordered(float* a, const float* samples, size_t count, size_t size) {
  std::memset(a, 0, 2 * size * sizeof(float));
  size_t j = 0;  // bit-reversed k
  for (size_t k = 0; k < count; ++k) {
    a[2 * j] = samples[k];
    NextReversed(&j, size >> 1);
  }
}

// Bit k of v moves to bit (bits - 1 - k).
inline size_t BitReverse(size_t v, unsigned bits) {
  size_t r = 0;
  for (unsigned b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
  return r;
}

// The first three stages done while loading, when at most a quarter of the
// points hold samples. Element 8r then holds sample k = reverse(r) and element
// 8r + 4 sample k + size/8; the six others are zeros. Stages 1 and 2 turn each
// sample into four elements alone, adding temps that come from zeros (signed
// zeros, fixed by the recurrence), and stage 3 pairs those of k with those of
// k + size/8. The operations are the algorithm's own, minus those on constants,
// which are done once here: the same bits for every input.
struct FirstStages {
  size_t size = 0, count = 0, eighth = 0;
  unsigned bits = 0;               // log2(size / 8)
  float t1 = 0, t2a = 0, t2b = 0;  // real parts of the temps added in stages 1 and 2
  float im[4] = {};                // imaginary parts of the four elements after stage 2
  double sr[4] = {}, si[4] = {};   // stage 3's factors
  double cr[4] = {}, ci[4] = {};   // wi * im and wr * im of stage 3's partners
  // Where y is a zero and x is not (in the detector, y always is), both temps
  // are signed zeros: the real parts are x itself and the imaginary ones these,
  // for y = +0 and -0, the four of xi then the four of xj.
  float zeroIm[2][8] = {};

  static void Temp(double wr, double wi, float xr, float xi, double* tr, double* ti) {
    *tr = wr * static_cast<double>(xr) - wi * static_cast<double>(xi);
    *ti = wr * static_cast<double>(xi) + wi * static_cast<double>(xr);
  }
  static float Add(float x, double t) { return static_cast<float>(static_cast<double>(x) + t); }
  static float Sub(float x, double t) { return static_cast<float>(static_cast<double>(x) - t); }

  // False where the shortcut does not apply: the load and every stage are then done plainly.
  bool Init(size_t sampleCount, size_t pointCount, double pi, int32_t direction) {
    if (pointCount < 8 || sampleCount > pointCount / 4) return false;
    size = pointCount;
    count = sampleCount;
    eighth = pointCount / 8;
    while ((size_t(1) << bits) < eighth) ++bits;
    // Stage 1, factor (1, 0), on the zero partner of each sample and on a pair of zeros.
    double t1r, t1i;
    Temp(1.0, 0.0, 0.0f, 0.0f, &t1r, &t1i);
    float e0i = Add(0.0f, t1i), e1i = Sub(0.0f, t1i);
    float e2r = Add(0.0f, t1r), e2i = Add(0.0f, t1i), e3r = Sub(0.0f, t1r), e3i = Sub(0.0f, t1i);
    // Stage 2: the sample's two elements with the two zero ones.
    double wr = 1.0, wi = 0.0;
    double t2ar, t2ai, t2br, t2bi;
    Temp(wr, wi, e2r, e2i, &t2ar, &t2ai);
    Recurrence(pi, 4, direction).Advance(&wr, &wi);
    Temp(wr, wi, e3r, e3i, &t2br, &t2bi);
    // Adding a signed zero to a float is exact, in float as in double.
    if (t1r != 0.0 || t2ar != 0.0 || t2br != 0.0) return false;
    t1 = static_cast<float>(t1r);
    t2a = static_cast<float>(t2ar);
    t2b = static_cast<float>(t2br);
    im[0] = Add(e0i, t2ai);
    im[1] = Add(e1i, t2bi);
    im[2] = Sub(e0i, t2ai);
    im[3] = Sub(e1i, t2bi);
    // Stage 3: the partners' imaginary parts are these constants too.
    const Recurrence w3(pi, 8, direction);
    wr = 1.0;
    wi = 0.0;
    for (int q = 0; q < 4; ++q) {
      sr[q] = wr;
      si[q] = wi;
      cr[q] = wi * static_cast<double>(im[q]);
      ci[q] = wr * static_cast<double>(im[q]);
      w3.Advance(&wr, &wi);
    }
    for (int sign = 0; sign < 2; ++sign) {
      const float y = sign ? -0.0f : 0.0f;
      const float uy = y + t1, vy = y - t1;
      const float ry[4] = {uy + t2a, vy + t2b, uy - t2a, vy - t2b};
      for (int q = 0; q < 4; ++q) {
        const double tempi = ci[q] + si[q] * static_cast<double>(ry[q]);
        zeroIm[sign][q] = static_cast<float>(static_cast<double>(im[q]) + tempi);
        zeroIm[sign][4 + q] = static_cast<float>(static_cast<double>(im[q]) - tempi);
      }
    }
    return true;
  }

  // A float's bits, and whether zeroIm's shortcut applies to samples with bits x and y.
  static uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }
  static bool ZeroMeetsSample(uint32_t x, uint32_t y) { return (y << 1) == 0 && (x << 1) != 0; }

  // Fills floats from ... to of the array (multiples of 16) with the result of stage 3.
  QUENLO_FFT_INLINE void Load(float* a, const float* samples, size_t from, size_t to) const {
    size_t k = BitReverse(from / 16, bits);
    const size_t top = eighth >> 1;
    for (size_t e = from; e < to; e += 16) {
      float x = k < count ? samples[k] : 0.0f;
      float y = k + eighth < count ? samples[k + eighth] : 0.0f;
      const uint32_t yb = Bits(y);
      if (ZeroMeetsSample(Bits(x), yb)) {
        for (int q = 0; q < 4; ++q) {
          a[e + 8 + 2 * q] = x;
          a[e + 9 + 2 * q] = zeroIm[yb >> 31][4 + q];
          a[e + 2 * q] = x;
          a[e + 1 + 2 * q] = zeroIm[yb >> 31][q];
        }
        NextReversed(&k, top);
        continue;
      }
      float ux = x + t1, vx = x - t1, uy = y + t1, vy = y - t1;
      const float rx[4] = {ux + t2a, vx + t2b, ux - t2a, vx - t2b};
      const float ry[4] = {uy + t2a, vy + t2b, uy - t2a, vy - t2b};
      for (int q = 0; q < 4; ++q) {
        double xjr = static_cast<double>(ry[q]);
        double tempr = sr[q] * xjr - cr[q];
        double tempi = ci[q] + si[q] * xjr;
        double xir = static_cast<double>(rx[q]), xii = static_cast<double>(im[q]);
        a[e + 8 + 2 * q] = static_cast<float>(xir - tempr);
        a[e + 9 + 2 * q] = static_cast<float>(xii - tempi);
        a[e + 2 * q] = static_cast<float>(xir + tempr);
        a[e + 1 + 2 * q] = static_cast<float>(xii + tempi);
      }
      NextReversed(&k, top);
    }
  }
};

// One pass of a stage's recurrence over floats from ... to of the array, W
// elements per sweep.
template <class K, size_t W>
QUENLO_FFT_INLINE void StagePassOf(float* a, size_t from, size_t to, size_t mmax, const Recurrence& w) {
  const size_t istep = 2 * mmax;
  double wr[W], wi[W];
  double cr = 1.0, ci = 0.0;
  for (size_t m = 0; m < mmax; m += 2 * W) {
#pragma GCC unroll 4
    for (size_t e = 0; e < W; ++e) {
      wr[e] = cr;
      wi[e] = ci;
      w.Advance(&cr, &ci);
    }
    K::Sweep(a + from + m, a + to, istep, mmax, W, wr, wi);
  }
}

template <class K, class = void>
struct HasPass : std::false_type {};
template <class K>
struct HasPass<K, std::void_t<decltype(&K::Pass)>> : std::true_type {};

template <class K>
QUENLO_FFT_INLINE void StagePass(float* a, size_t from, size_t to, size_t mmax, const Recurrence& w) {
  if constexpr (HasPass<K>::value) {
    K::Pass(a, from, to, mmax, w);
  } else {
    switch (K::Width(mmax)) {
      case 4:
        return StagePassOf<K, 4>(a, from, to, mmax, w);
      case 2:
        return StagePassOf<K, 2>(a, from, to, mmax, w);
      default:
        return StagePassOf<K, 1>(a, from, to, mmax, w);
    }
  }
}

template <class K, class = void>
struct HasFold : std::false_type {};
template <class K>
struct HasFold<K, std::void_t<decltype(&K::Fold)>> : std::true_type {};

template <class K, class = void>
struct HasLastThree : std::false_type {};
template <class K>
struct HasLastThree<K, std::void_t<decltype(&K::LastThree)>> : std::true_type {};

template <class K>
QUENLO_FFT_INLINE void Transform(float* a, const float* samples, size_t count, size_t size, double pi,
                                 int32_t direction) {
  const size_t n = 2 * size;
  FirstStages first;
  const bool folded = first.Init(count, size, pi, direction);
  if (!folded) LoadReordered(a, samples, count, size);
  size_t mmax = folded ? 16 : 2;
  // Depth first over chunks for the stages with several blocks in one (with
  // fewer, the restarts of the recurrence would cost more than the misses).
  const size_t chunk = std::min(n, kChunkFloats);
  // The stages done by chunks have blocks of 4, 8, ... floats, each within a chunk.
  static_assert(size_t(1) << kMaxChunkStages >= kChunkFloats, "stages holds every stage done by chunks");
  Recurrence stages[kMaxChunkStages];
  size_t stageCount = 0;
  for (size_t m = mmax; 2 * m * kBlocksPerChunk <= chunk; m *= 2)
    stages[stageCount++] = Recurrence(pi, m, direction);
  for (size_t base = 0; base < n; base += chunk) {
    if constexpr (HasFold<K>::value) {
      if (folded) K::Fold(first, a, samples, base, base + chunk);
    } else {
      if (folded) first.Load(a, samples, base, base + chunk);
    }
    for (size_t s = 0; s < stageCount; ++s) StagePass<K>(a, base, base + chunk, mmax << s, stages[s]);
  }
  mmax <<= stageCount;
  size_t last = n;  // the stages from here on in lockstep
  if constexpr (HasLastThree<K>::value) {
    if (n >= 64 && mmax <= n / 8) last = n / 8;
  }
  for (; last > mmax; mmax *= 2) {
    const Recurrence w(pi, mmax, direction);
    const size_t pass = ChunkFloats(n, 2 * mmax);
    for (size_t base = 0; base < n; base += pass) StagePass<K>(a, base, base + pass, mmax, w);
  }
  if constexpr (HasLastThree<K>::value) {
    if (last < n) {
      const Recurrence w[3] = {Recurrence(pi, n / 8, direction), Recurrence(pi, n / 4, direction),
                               Recurrence(pi, n / 2, direction)};
      K::LastThree(a, n, w);
    }
  }
}

// pow(x, 2.0) of a float widened to double is its exact square.
inline double Power(const float* a, size_t k) {
  double im = static_cast<double>(a[k + 1]), re = static_cast<double>(a[k]);
  return im * im + re * re;
}

inline size_t StrongestFloatIndex(const float* a, size_t size) {
  size_t best = 0;
  double bestPower = Power(a, 0);
  for (size_t k = 2; k <= size; k += 2) {
    double p = Power(a, k);
    if (p > bestPower) {
      best = k;
      bestPower = p;
    }
  }
  return best;
}

}  // namespace fft
