// aarch64 kernels: two-lane double vectors. Each lane does what the scalar code
// does to its part, in the same order, with separate multiplies and adds (never
// a fused multiply-add), so the bits are the scalar code's.
#include <arm_neon.h>

#include "fft_kernel.h"
#include "fft_stages.h"

namespace {

// tempr, tempi, and the two outputs of the butterflies of two elements, given
// as real and imaginary parts.
inline void Butterfly2(float64x2_t wr, float64x2_t wi, float64x2_t ir, float64x2_t ii, float64x2_t jr,
                       float64x2_t ji, float64x2_t* outIr, float64x2_t* outIi, float64x2_t* outJr,
                       float64x2_t* outJi) {
  float64x2_t tempr = vsubq_f64(vmulq_f64(wr, jr), vmulq_f64(wi, ji));
  float64x2_t tempi = vaddq_f64(vmulq_f64(wr, ji), vmulq_f64(wi, jr));
  *outJr = vsubq_f64(ir, tempr);
  *outJi = vsubq_f64(ii, tempi);
  *outIr = vaddq_f64(ir, tempr);
  *outIi = vaddq_f64(ii, tempi);
}

inline float32x4_t Narrow(float64x2_t lo, float64x2_t hi) { return vcvt_high_f32_f64(vcvt_f32_f64(lo), hi); }

struct Neon {
  static size_t Width(size_t mmax) { return mmax >= 8 ? 4 : mmax / 2; }

  // FirstStages::Load with the four elements of a sample in one register:
  // x - t is x + (-t), signed zeros and NaN-ness included.
  static void Fold(const fft::FirstStages& f, float* a, const float* samples, size_t from, size_t to) {
    const float32x4_t o1 = {f.t1, -f.t1, f.t1, -f.t1}, o2 = {f.t2a, f.t2b, -f.t2a, -f.t2b};
    const float64x2_t sr0 = vld1q_f64(f.sr), sr1 = vld1q_f64(f.sr + 2), si0 = vld1q_f64(f.si),
                      si1 = vld1q_f64(f.si + 2), cr0 = vld1q_f64(f.cr), cr1 = vld1q_f64(f.cr + 2),
                      ci0 = vld1q_f64(f.ci), ci1 = vld1q_f64(f.ci + 2);
    const float32x4_t im = vld1q_f32(f.im);
    const float64x2_t im0 = vcvt_f64_f32(vget_low_f32(im)), im1 = vcvt_high_f64_f32(im);
    const float32x4_t zi[2] = {vld1q_f32(f.zeroIm[0]), vld1q_f32(f.zeroIm[1])};
    const float32x4_t zj[2] = {vld1q_f32(f.zeroIm[0] + 4), vld1q_f32(f.zeroIm[1] + 4)};
    size_t k = fft::BitReverse(from / 16, f.bits);
    const size_t top = f.eighth >> 1;
    for (size_t e = from; e < to; e += 16) {
      float x = k < f.count ? samples[k] : 0.0f;
      float y = k + f.eighth < f.count ? samples[k + f.eighth] : 0.0f;
      const uint32_t yb = fft::FirstStages::Bits(y);
      if (fft::FirstStages::ZeroMeetsSample(fft::FirstStages::Bits(x), yb)) {  // FirstStages::zeroIm
        const float32x4_t vx = vdupq_n_f32(x);
        const float32x4x2_t oj = {{vx, zj[yb >> 31]}}, oi = {{vx, zi[yb >> 31]}};
        vst2q_f32(a + e + 8, oj);
        vst2q_f32(a + e, oi);
        fft::NextReversed(&k, top);
        continue;
      }
      float32x4_t rx = vaddq_f32(vaddq_f32(vdupq_n_f32(x), o1), o2);
      float32x4_t ry = vaddq_f32(vaddq_f32(vdupq_n_f32(y), o1), o2);
      float64x2_t xj0 = vcvt_f64_f32(vget_low_f32(ry)), xj1 = vcvt_high_f64_f32(ry);
      float64x2_t tr0 = vsubq_f64(vmulq_f64(sr0, xj0), cr0), tr1 = vsubq_f64(vmulq_f64(sr1, xj1), cr1);
      float64x2_t ti0 = vaddq_f64(ci0, vmulq_f64(si0, xj0)), ti1 = vaddq_f64(ci1, vmulq_f64(si1, xj1));
      float64x2_t xi0 = vcvt_f64_f32(vget_low_f32(rx)), xi1 = vcvt_high_f64_f32(rx);
      float32x4x2_t oj = {{Narrow(vsubq_f64(xi0, tr0), vsubq_f64(xi1, tr1)),
                           Narrow(vsubq_f64(im0, ti0), vsubq_f64(im1, ti1))}};
      float32x4x2_t oi = {{Narrow(vaddq_f64(xi0, tr0), vaddq_f64(xi1, tr1)),
                           Narrow(vaddq_f64(im0, ti0), vaddq_f64(im1, ti1))}};
      vst2q_f32(a + e + 8, oj);
      vst2q_f32(a + e, oi);
      fft::NextReversed(&k, top);
    }
  }

  static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t width, const double* wr,
                    const double* wi) {
    if (width == 4) return Sweep4(p, end, istep, mmax, wr, wi);
    if (width == 2) return Sweep2(p, end, istep, mmax, wr, wi);
    fft::ScalarSweep(p, end, istep, mmax, wr[0], wi[0]);
  }

  // Two neighbouring elements: real parts in one register, imaginary in another.
  static void Sweep2(float* p, const float* end, size_t istep, size_t mmax, const double* wr,
                     const double* wi) {
    const float64x2_t c = vld1q_f64(wr), s = vld1q_f64(wi);
    for (; p < end; p += istep) {
      float* q = p + mmax;
      float32x2x2_t i = vld2_f32(p), j = vld2_f32(q);
      float64x2_t ir, ii, jr, ji;
      Butterfly2(c, s, vcvt_f64_f32(i.val[0]), vcvt_f64_f32(i.val[1]), vcvt_f64_f32(j.val[0]),
                 vcvt_f64_f32(j.val[1]), &ir, &ii, &jr, &ji);
      float32x2x2_t oj = {{vcvt_f32_f64(jr), vcvt_f32_f64(ji)}};
      float32x2x2_t oi = {{vcvt_f32_f64(ir), vcvt_f32_f64(ii)}};
      vst2_f32(q, oj);
      vst2_f32(p, oi);
    }
  }

  // Stages of at least 16 floats a block: eight factors per sweep, stepped two
  // lanes at a time (wr, wi), and the butterflies in Sweep8.
  static void Pass(float* a, size_t from, size_t to, size_t mmax, const fft::Recurrence& w) {
    if (mmax < 16) {
      if (Width(mmax) == 4) return fft::StagePassOf<Neon, 4>(a, from, to, mmax, w);
      if (Width(mmax) == 2) return fft::StagePassOf<Neon, 2>(a, from, to, mmax, w);
      return fft::StagePassOf<Neon, 1>(a, from, to, mmax, w);
    }
    const float64x2_t k1 = {w.wpr, w.wpr + 1.0}, k2 = {-w.wpi, w.wpi}, negativeZero = vdupq_n_f64(-0.0);
    // Recurrence::Advance on (wr, wi) in two lanes.
    auto step = [&](float64x2_t f) {
      float64x2_t sum = vaddq_f64(vmulq_f64(f, k1), vmulq_f64(vextq_f64(f, f, 1), k2));
      float64x2_t wrAndZero;  // one zip1: GCC makes vzip1q_f64 a move and an insert
      asm("zip1 %0.2d, %1.2d, %2.2d" : "=w"(wrAndZero) : "w"(f), "w"(negativeZero));
      return vaddq_f64(sum, wrAndZero);
    };
    float64x2_t f = {1.0, 0.0};
    const size_t istep = 2 * mmax;
    for (size_t m = 0; m < mmax; m += 16) {
      float64x2_t e[8];
      for (float64x2_t& x : e) {
        x = f;
        f = step(f);
      }
      Sweep8(a + from + m, a + to, istep, mmax, vzip1q_f64(e[0], e[2]), vzip1q_f64(e[4], e[6]),
             vzip1q_f64(e[1], e[3]), vzip1q_f64(e[5], e[7]), vzip2q_f64(e[0], e[2]), vzip2q_f64(e[4], e[6]),
             vzip2q_f64(e[1], e[3]), vzip2q_f64(e[5], e[7]));
    }
  }

  // Eight neighbouring elements, in assembly (GCC spills around vld4q and vst4q).
  // ld4 puts the real parts of elements 0, 2, 4, 6 in v0 and their imaginary
  // parts in v1, those of 1, 3, 5, 7 in v2 and v3; the low and the high half of
  // each register pair is one Butterfly2, in its operations and order, with the
  // factors c0, s0 (elements 0 and 2), c1, s1 (4, 6), c2, s2 (1, 3), c3, s3 (5, 7).
  // The results go back into the registers loaded: the high halves are widened
  // before the low halves' results land.
  static void Sweep8(float* p, const float* end, size_t istep, size_t mmax, float64x2_t c0, float64x2_t c1,
                     float64x2_t c2, float64x2_t c3, float64x2_t s0, float64x2_t s1, float64x2_t s2,
                     float64x2_t s3) {
    if (p >= end) return;
    float* q;
// tempr and tempi of two lanes, from xj widened in JR and JI: into v26 and v27.
// clang-format off
#define QUENLO_NEON_TEMP(JR, JI, C, S)          \
  "fmul v26.2d, %[" C "].2d, " JR ".2d\n\t"     \
  "fmul v27.2d, %[" S "].2d, " JI ".2d\n\t"     \
  "fsub v26.2d, v26.2d, v27.2d\n\t"             \
  "fmul v27.2d, %[" C "].2d, " JI ".2d\n\t"     \
  "fmul " JR ".2d, %[" S "].2d, " JR ".2d\n\t"  \
  "fadd v27.2d, v27.2d, " JR ".2d\n\t"
// xj = xi - temp and xi = xi + temp from xi widened in IR and II, narrowed
// into the low (F "fcvtn", N "2s") or high ("fcvtn2", "4s") halves.
#define QUENLO_NEON_OUT(IR, II, F, N, OJR, OJI, OIR, OII)      \
  "fsub v28.2d, " IR ".2d, v26.2d\n\t"                         \
  F " " OJR "." N ", v28.2d\n\t"                               \
  "fsub v28.2d, " II ".2d, v27.2d\n\t"                         \
  F " " OJI "." N ", v28.2d\n\t"                               \
  "fadd " IR ".2d, " IR ".2d, v26.2d\n\t"                      \
  F " " OIR "." N ", " IR ".2d\n\t"                            \
  "fadd " II ".2d, " II ".2d, v27.2d\n\t"                      \
  F " " OII "." N ", " II ".2d\n\t"
// The two pairs of lanes in xi's registers I, I2 and xj's J, J2.
#define QUENLO_NEON_PAIRS(I, I2, J, J2, CL, SL, CH, SH)              \
  "fcvtl2 v20.2d, " J ".4s\n\t"                                      \
  "fcvtl2 v21.2d, " J2 ".4s\n\t"                                     \
  "fcvtl2 v22.2d, " I ".4s\n\t"                                      \
  "fcvtl2 v23.2d, " I2 ".4s\n\t"                                     \
  "fcvtl v24.2d, " J ".2s\n\t"                                       \
  "fcvtl v25.2d, " J2 ".2s\n\t"                                      \
  QUENLO_NEON_TEMP("v24", "v25", CL, SL)                             \
  "fcvtl v24.2d, " I ".2s\n\t"                                       \
  "fcvtl v25.2d, " I2 ".2s\n\t"                                      \
  QUENLO_NEON_OUT("v24", "v25", "fcvtn", "2s", J, J2, I, I2)         \
  QUENLO_NEON_TEMP("v20", "v21", CH, SH)                             \
  QUENLO_NEON_OUT("v22", "v23", "fcvtn2", "4s", J, J2, I, I2)
    // clang-format on
    asm volatile(
        "1:\n\t"
        "add %[q], %[p], %[mb]\n\t"
        "ld4 {v0.4s-v3.4s}, [%[p]]\n\t"
        "ld4 {v4.4s-v7.4s}, [%[q]]\n\t"
        QUENLO_NEON_PAIRS("v0", "v1", "v4", "v5", "c0", "s0", "c1", "s1")
        QUENLO_NEON_PAIRS("v2", "v3", "v6", "v7", "c2", "s2", "c3", "s3")
        "st4 {v4.4s-v7.4s}, [%[q]]\n\t"
        "st4 {v0.4s-v3.4s}, [%[p]], %[step]\n\t"
        "cmp %[p], %[end]\n\t"
        "b.lo 1b\n\t"
        : [p] "+r"(p), [q] "=&r"(q)
        : [end] "r"(end), [step] "r"(istep * sizeof(float)), [mb] "r"(mmax * sizeof(float)), [c0] "w"(c0),
          [c1] "w"(c1), [c2] "w"(c2), [c3] "w"(c3), [s0] "w"(s0), [s1] "w"(s1), [s2] "w"(s2), [s3] "w"(s3)
        : "cc", "memory", "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v20", "v21", "v22", "v23", "v24",
          "v25", "v26", "v27", "v28");
#undef QUENLO_NEON_PAIRS
#undef QUENLO_NEON_OUT
#undef QUENLO_NEON_TEMP
  }

  // Four neighbouring elements, loaded and stored de-interleaved.
  static void Sweep4(float* p, const float* end, size_t istep, size_t mmax, const double* wr,
                     const double* wi) {
    const float64x2_t c0 = vld1q_f64(wr), c1 = vld1q_f64(wr + 2), s0 = vld1q_f64(wi), s1 = vld1q_f64(wi + 2);
    for (; p < end; p += istep) {
      float* q = p + mmax;
      float32x4x2_t i = vld2q_f32(p), j = vld2q_f32(q);
      float64x2_t ir0, ii0, jr0, ji0, ir1, ii1, jr1, ji1;
      Butterfly2(c0, s0, vcvt_f64_f32(vget_low_f32(i.val[0])), vcvt_f64_f32(vget_low_f32(i.val[1])),
                 vcvt_f64_f32(vget_low_f32(j.val[0])), vcvt_f64_f32(vget_low_f32(j.val[1])), &ir0, &ii0, &jr0,
                 &ji0);
      Butterfly2(c1, s1, vcvt_high_f64_f32(i.val[0]), vcvt_high_f64_f32(i.val[1]),
                 vcvt_high_f64_f32(j.val[0]), vcvt_high_f64_f32(j.val[1]), &ir1, &ii1, &jr1, &ji1);
      float32x4x2_t oj = {{Narrow(jr0, jr1), Narrow(ji0, ji1)}};
      float32x4x2_t oi = {{Narrow(ir0, ir1), Narrow(ii0, ii1)}};
      vst2q_f32(q, oj);
      vst2q_f32(p, oi);
    }
  }
};

}  // namespace

void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
  fft::Transform<Neon>(a, samples, count, size, pi, direction);
}

// Four bins at a time, each lane keeping its own first strongest bin (a NaN
// never wins a strict >); the lanes then give the strongest power and, among
// equals, the lowest bin, which is what one pass in order gives.
size_t FftStrongestFloatIndex(const float* a, size_t size) {
  const size_t bins = size / 2;  // candidates 1 ... bins besides bin 0
  if (bins < 4) return fft::StrongestFloatIndex(a, size);
  float64x2_t best0 = vdupq_n_f64(-1.0), best1 = best0;  // below every power
  uint64x2_t at0 = vdupq_n_u64(0), at1 = at0;
  uint64x2_t k0 = {1, 2}, k1 = {3, 4};
  const uint64x2_t four = vdupq_n_u64(4);
  size_t k = 1;
  for (; k + 3 <= bins; k += 4) {
    float32x4x2_t v = vld2q_f32(a + 2 * k);
    float64x2_t re0 = vcvt_f64_f32(vget_low_f32(v.val[0])), re1 = vcvt_high_f64_f32(v.val[0]);
    float64x2_t im0 = vcvt_f64_f32(vget_low_f32(v.val[1])), im1 = vcvt_high_f64_f32(v.val[1]);
    float64x2_t p0 = vaddq_f64(vmulq_f64(im0, im0), vmulq_f64(re0, re0));
    float64x2_t p1 = vaddq_f64(vmulq_f64(im1, im1), vmulq_f64(re1, re1));
    uint64x2_t g0 = vcgtq_f64(p0, best0), g1 = vcgtq_f64(p1, best1);
    best0 = vbslq_f64(g0, p0, best0);
    best1 = vbslq_f64(g1, p1, best1);
    at0 = vbslq_u64(g0, k0, at0);
    at1 = vbslq_u64(g1, k1, at1);
    k0 = vaddq_u64(k0, four);
    k1 = vaddq_u64(k1, four);
  }
  const double lanePower[4] = {vgetq_lane_f64(best0, 0), vgetq_lane_f64(best0, 1), vgetq_lane_f64(best1, 0),
                               vgetq_lane_f64(best1, 1)};
  const size_t laneBin[4] = {vgetq_lane_u64(at0, 0), vgetq_lane_u64(at0, 1), vgetq_lane_u64(at1, 0),
                             vgetq_lane_u64(at1, 1)};
  double power = -1.0;
  size_t bin = 0;
  for (int l = 0; l < 4; ++l) {
    if (lanePower[l] > power || (lanePower[l] == power && laneBin[l] < bin)) {
      power = lanePower[l];
      bin = laneBin[l];
    }
  }
  for (; k <= bins; ++k) {  // the rest, after every bin above
    double p = fft::Power(a, 2 * k);
    if (p > power) {
      power = p;
      bin = k;
    }
  }
  // Bin 0 comes first: it wins ties, and a NaN there wins outright.
  const double p0 = fft::Power(a, 0);
  if (bin == 0 || !(power > p0)) return 0;
  return 2 * bin;
}
