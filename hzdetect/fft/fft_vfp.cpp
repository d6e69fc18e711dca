// 32-bit ARM kernels with a double-precision VFP. Two neighbouring elements per
// step in assembly: their four floats move in one vldm/vstm, and tempr and
// tempi come from vmul then vmls/vmla, which round the product before the add
// or subtract (unlike vfma), so the bits are those of the scalar code.
#include <cstdint>
#include <cstring>

#include "fft_kernel.h"
#include "fft_stages.h"

#if !defined(__ARM_FP) || !(__ARM_FP & 8)
#error "the VFP kernels need a double-precision VFP"
#endif

namespace {

// FirstStages' constants as the assembly below reads them.
struct FoldConstants {
  double q[4][5];  // per element of a sample: sr, si, cr, ci, and im widened
  float t[3];      // t1, t2a, t2b
};

struct Vfp {
  static size_t Width(size_t) { return 1; }  // only where Pass hands a stage back

  // FirstStages::Load with the 16 floats of a group converted straight into
  // s0-s15 and stored with two vstm.
  static void Fold(const fft::FirstStages& f, float* a, const float* samples, size_t from, size_t to) {
    FoldConstants c;
    for (int q = 0; q < 4; ++q) {
      c.q[q][0] = f.sr[q];
      c.q[q][1] = f.si[q];
      c.q[q][2] = f.cr[q];
      c.q[q][3] = f.ci[q];
      c.q[q][4] = static_cast<double>(f.im[q]);
    }
    c.t[0] = f.t1;
    c.t[1] = f.t2a;
    c.t[2] = f.t2b;
    size_t k = fft::BitReverse(from / 16, f.bits);
    const size_t top = f.eighth >> 1;
    for (size_t e = from; e < to; e += 16) {
      const float zero = 0.0f;
      const float* x = k < f.count ? samples + k : &zero;
      const float* y = k + f.eighth < f.count ? samples + k + f.eighth : &zero;
      const double* cq = c.q[0];
      uint32_t xb, yb;
      std::memcpy(&xb, x, sizeof xb);
      std::memcpy(&yb, y, sizeof yb);
      if (fft::FirstStages::ZeroMeetsSample(xb, yb)) {  // FirstStages::zeroIm
        const float* z = f.zeroIm[yb >> 31];
        float* o = a + e;
        for (int q = 0; q < 4; ++q) {
          std::memcpy(o + 2 * q, &xb, sizeof xb);
          std::memcpy(o + 8 + 2 * q, &xb, sizeof xb);
          o[2 * q + 1] = z[q];
          o[9 + 2 * q] = z[4 + q];
        }
        fft::NextReversed(&k, top);
        continue;
      }
      // clang-format off
#define QUENLO_FOLD_ELEMENT(I, IM, J, JM) \
  "vldmia %[c]!, {d8-d12}\n\t" /* sr si cr ci im */ \
  "vcvt.f64.f32 d13, " J "\n\t" /* xjr */ \
  "vcvt.f64.f32 d14, " I "\n\t" /* xir */ \
  "vmul.f64 d15, d8, d13\n\t" \
  "vsub.f64 d15, d15, d10\n\t" /* tempr = sr*xjr - cr */ \
  "vmul.f64 d13, d9, d13\n\t" \
  "vadd.f64 d13, d11, d13\n\t" /* tempi = ci + si*xjr */ \
  "vadd.f64 d8, d14, d15\n\t" \
  "vcvt.f32.f64 " I ", d8\n\t" \
  "vsub.f64 d8, d14, d15\n\t" \
  "vcvt.f32.f64 " J ", d8\n\t" \
  "vadd.f64 d8, d12, d13\n\t" \
  "vcvt.f32.f64 " IM ", d8\n\t" \
  "vsub.f64 d8, d12, d13\n\t" \
  "vcvt.f32.f64 " JM ", d8\n\t"
      asm volatile(
          "vldmia %[t], {s16-s18}\n\t"  // t1, t2a, t2b
          "vldr s19, [%[x]]\n\t"
          "vldr s20, [%[y]]\n\t"
          "vadd.f32 s21, s19, s16\n\t"  // ux
          "vsub.f32 s22, s19, s16\n\t"  // vx
          "vadd.f32 s0, s21, s17\n\t"   // rx0 = ux + t2a
          "vadd.f32 s2, s22, s18\n\t"   // rx1 = vx + t2b
          "vsub.f32 s4, s21, s17\n\t"   // rx2 = ux - t2a
          "vsub.f32 s6, s22, s18\n\t"   // rx3 = vx - t2b
          "vadd.f32 s21, s20, s16\n\t"  // uy
          "vsub.f32 s22, s20, s16\n\t"  // vy
          "vadd.f32 s8, s21, s17\n\t"
          "vadd.f32 s10, s22, s18\n\t"
          "vsub.f32 s12, s21, s17\n\t"
          "vsub.f32 s14, s22, s18\n\t"
          QUENLO_FOLD_ELEMENT("s0", "s1", "s8", "s9")
          QUENLO_FOLD_ELEMENT("s2", "s3", "s10", "s11")
          QUENLO_FOLD_ELEMENT("s4", "s5", "s12", "s13")
          QUENLO_FOLD_ELEMENT("s6", "s7", "s14", "s15")
          "vstmia %[a], {s0-s15}\n\t"
          : [c] "+r"(cq)
          : [t] "r"(c.t), [x] "r"(x), [y] "r"(y), [a] "r"(a + e)
          : "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13",
            "d14", "d15");
#undef QUENLO_FOLD_ELEMENT
      // clang-format on
      fft::NextReversed(&k, top);
    }
  }

  static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t, const double* wr,
                    const double* wi) {
    fft::ScalarSweep(p, end, istep, mmax, wr[0], wi[0]);
  }

  // A whole pass in assembly, for blocks of at least four floats: the
  // butterflies of two neighbouring elements a step (their four floats move in
  // one vldm/vstm; s8-s11 hold those of one side), then two steps of the
  // recurrence (Recurrence::Advance: vmls and vmla round the product before the
  // sum, as the separate operations do), the factors staying in d0-d3 (wr0,
  // wi0, wr1, wi1) throughout. A pass of one block has no inner loop; others
  // do two blocks a turn (their count is a power of two).
  static void Pass(float* a, size_t from, size_t to, size_t mmax, const fft::Recurrence& w) {
    if (mmax < 4) return fft::StagePassOf<Vfp, 1>(a, from, to, mmax, w);
    double f[4] = {1.0, 0.0, 1.0, 0.0};
    w.Advance(&f[2], &f[3]);
    const double k[3] = {w.wpr, w.wpi, w.wpr + 1.0};
    float* base = a + from;
    size_t groups = mmax / 4;
    const size_t blocks = (to - from) / (2 * mmax);
    float *p, *q;
// clang-format off
#define QUENLO_VFP_BUTTERFLIES(P, Q) \
  "vldmia " Q ", {s8-s11}\n\t" \
  "vcvt.f64.f32 d6, s8\n\t" \
  "vcvt.f64.f32 d7, s9\n\t" \
  "vcvt.f64.f32 d8, s10\n\t" \
  "vcvt.f64.f32 d9, s11\n\t" /* xj widened: jr0 ji0 jr1 ji1 in d6-d9 */ \
  "vmul.f64 d10, d0, d6\n\t" \
  "vmls.f64 d10, d1, d7\n\t" \
  "vmul.f64 d11, d0, d7\n\t" \
  "vmla.f64 d11, d1, d6\n\t" \
  "vmul.f64 d6, d2, d8\n\t" \
  "vmls.f64 d6, d3, d9\n\t" \
  "vmul.f64 d7, d2, d9\n\t" \
  "vmla.f64 d7, d3, d8\n\t" /* tempr, tempi: d10 d11 (element 0), d6 d7 (1) */ \
  "vldmia " P ", {s8-s11}\n\t" \
  "vcvt.f64.f32 d8, s8\n\t" \
  "vcvt.f64.f32 d9, s9\n\t" \
  "vcvt.f64.f32 d12, s10\n\t" \
  "vcvt.f64.f32 d13, s11\n\t" \
  "vsub.f64 d14, d8, d10\n\t" \
  "vsub.f64 d15, d9, d11\n\t" \
  "vcvt.f32.f64 s8, d14\n\t" \
  "vcvt.f32.f64 s9, d15\n\t" \
  "vsub.f64 d14, d12, d6\n\t" \
  "vsub.f64 d15, d13, d7\n\t" \
  "vcvt.f32.f64 s10, d14\n\t" \
  "vcvt.f32.f64 s11, d15\n\t" \
  "vstmia " Q ", {s8-s11}\n\t" \
  "vadd.f64 d14, d8, d10\n\t" \
  "vadd.f64 d15, d9, d11\n\t" \
  "vcvt.f32.f64 s8, d14\n\t" \
  "vcvt.f32.f64 s9, d15\n\t" \
  "vadd.f64 d14, d12, d6\n\t" \
  "vadd.f64 d15, d13, d7\n\t" \
  "vcvt.f32.f64 s10, d14\n\t" \
  "vcvt.f32.f64 s11, d15\n\t" \
  "vstmia " P ", {s8-s11}\n\t"
#define QUENLO_VFP_RECURRENCE \
  "vldmia %[k], {d4-d6}\n\t" /* wpr, wpi, wpr + 1 */ \
  "vmul.f64 d7, d2, d4\n\t" \
  "vmls.f64 d7, d3, d5\n\t" \
  "vadd.f64 d0, d7, d2\n\t" /* wr = (wr*wpr - wi*wpi) + wr */ \
  "vmul.f64 d1, d3, d6\n\t" \
  "vmla.f64 d1, d5, d2\n\t" /* wi = wi*(wpr + 1) + wpi*wr */ \
  "vmul.f64 d7, d0, d4\n\t" \
  "vmls.f64 d7, d1, d5\n\t" \
  "vadd.f64 d2, d7, d0\n\t" \
  "vmul.f64 d3, d1, d6\n\t" \
  "vmla.f64 d3, d5, d0\n\t"
    // clang-format on
    if (blocks == 1) {
      asm volatile(
          "vldmia %[f], {d0-d3}\n\t"
          "2:\n\t"
          "add %[q], %[p], %[mb]\n\t" QUENLO_VFP_BUTTERFLIES("%[p]", "%[q]") QUENLO_VFP_RECURRENCE
          "add %[p], %[p], #16\n\t"
          "subs %[groups], %[groups], #1\n\t"
          "bne 2b\n\t"
          : [p] "+r"(base), [groups] "+r"(groups), [q] "=&r"(q)
          : [f] "r"(f), [k] "r"(k), [mb] "r"(mmax * sizeof(float))
          : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12",
            "d13", "d14", "d15");
      return;
    }
    size_t turns;
    asm volatile(
        "vldmia %[f], {d0-d3}\n\t"
        "2:\n\t"
        "mov %[p], %[base]\n\t"
        "mov %[turns], %[pairs]\n\t"
        "1:\n\t"
        "add %[q], %[p], %[mb]\n\t"
        QUENLO_VFP_BUTTERFLIES("%[p]", "%[q]")
        "add %[p], %[q], %[mb]\n\t"
        "add %[q], %[p], %[mb]\n\t"
        QUENLO_VFP_BUTTERFLIES("%[p]", "%[q]")
        "add %[p], %[q], %[mb]\n\t"
        "subs %[turns], %[turns], #1\n\t"
        "bne 1b\n\t"
        QUENLO_VFP_RECURRENCE
        "add %[base], %[base], #16\n\t"
        "subs %[groups], %[groups], #1\n\t"
        "bne 2b\n\t"
        : [base] "+r"(base), [groups] "+r"(groups), [p] "=&r"(p), [q] "=&r"(q), [turns] "=&r"(turns)
        : [f] "r"(f), [k] "r"(k), [pairs] "r"(blocks / 2), [mb] "r"(mmax * sizeof(float))
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13",
          "d14", "d15");
  }
#undef QUENLO_VFP_RECURRENCE
#undef QUENLO_VFP_BUTTERFLIES
};

}  // namespace

void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
  fft::Transform<Vfp>(a, samples, count, size, pi, direction);
}

// fft::StrongestFloatIndex two bins a step in assembly: each power is im*im + re*re
// (vmla rounds the product first), compared strictly with the best so far, so
// the first strongest bin wins and a NaN never does.
size_t FftStrongestFloatIndex(const float* a, size_t size) {
  size_t best = 0;
  double bestPower = fft::Power(a, 0);
  size_t k = 2;
  const size_t pairs = size / 4;  // bins 1 ... size/2 besides bin 0, two at a time
  if (pairs > 0) {
    const float* p = a + 2;
    size_t n = pairs;
    asm volatile(
        "1:\n\t"
        "vldmia %[p]!, {s0-s3}\n\t"  // re, im of bins k/2 and k/2 + 1
        "vcvt.f64.f32 d2, s1\n\t"
        "vcvt.f64.f32 d3, s0\n\t"
        "vmul.f64 d6, d2, d2\n\t"
        "vmla.f64 d6, d3, d3\n\t"
        "vcvt.f64.f32 d2, s3\n\t"
        "vcvt.f64.f32 d3, s2\n\t"
        "vmul.f64 d7, d2, d2\n\t"
        "vmla.f64 d7, d3, d3\n\t"
        "vcmpe.f64 d6, %P[bestPower]\n\t"
        "vmrs APSR_nzcv, fpscr\n\t"
        "itt gt\n\t"
        "movgt %[best], %[k]\n\t"
        "vmovgt.f64 %P[bestPower], d6\n\t"
        "vcmpe.f64 d7, %P[bestPower]\n\t"
        "vmrs APSR_nzcv, fpscr\n\t"
        "itt gt\n\t"
        "addgt %[best], %[k], #2\n\t"
        "vmovgt.f64 %P[bestPower], d7\n\t"
        "adds %[k], %[k], #4\n\t"
        "subs %[n], %[n], #1\n\t"
        "bne 1b\n\t"
        : [p] "+r"(p), [n] "+r"(n), [k] "+r"(k), [best] "+r"(best), [bestPower] "+w"(bestPower)
        :
        : "cc", "memory", "d0", "d1", "d2", "d3", "d6", "d7");
  }
  for (; k <= size; k += 2) {  // a last odd bin
    double power = fft::Power(a, k);
    if (power > bestPower) {
      best = k;
      bestPower = power;
    }
  }
  return best;
}
