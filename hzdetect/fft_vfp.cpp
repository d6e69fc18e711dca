// 32-bit ARM kernels with a double-precision VFP. Two neighbouring elements per
// step in assembly: their four floats move in one vldm/vstm, and tempr and
// tempi come from vmul then vmls/vmla, which round the product before the add
// or subtract (unlike vfma), so the bits are those of the scalar code.
#include "fft_kernel.h"
#include "fft_stages.h"

#if !defined(__ARM_FP) || !(__ARM_FP & 8)
#error "the VFP kernels need a double-precision VFP"
#endif

namespace {

struct Vfp {
  static size_t Width(size_t mmax) { return mmax >= 4 ? 2 : 1; }

  static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t width, const double* wr,
                    const double* wi) {
    if (width == 2) return Sweep2(p, end, istep, mmax, wr, wi);
    const double c = wr[0], s = wi[0];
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

  // d0, d1: wr of the two elements; d2, d3: wi; s8-s11 the floats of one side.
  static void Sweep2(float* p, const float* end, size_t istep, size_t mmax, const double* wr,
                     const double* wi) {
    if (p >= end) return;
    float* q;
    asm volatile(
        "vldmia %[wr], {d0-d1}\n\t"
        "vldmia %[wi], {d2-d3}\n\t"
        "1:\n\t"
        "add %[q], %[p], %[mb]\n\t"
        "vldmia %[q], {s8-s11}\n\t"
        "vcvt.f64.f32 d6, s8\n\t"   // jr0
        "vcvt.f64.f32 d7, s9\n\t"   // ji0
        "vcvt.f64.f32 d8, s10\n\t"  // jr1
        "vcvt.f64.f32 d9, s11\n\t"  // ji1
        "vmul.f64 d10, d0, d6\n\t"
        "vmls.f64 d10, d2, d7\n\t"  // tempr0 = wr0*jr0 - wi0*ji0
        "vmul.f64 d11, d0, d7\n\t"
        "vmla.f64 d11, d2, d6\n\t"  // tempi0 = wr0*ji0 + wi0*jr0
        "vmul.f64 d6, d1, d8\n\t"
        "vmls.f64 d6, d3, d9\n\t"  // tempr1
        "vmul.f64 d7, d1, d9\n\t"
        "vmla.f64 d7, d3, d8\n\t"  // tempi1
        "vldmia %[p], {s8-s11}\n\t"
        "vcvt.f64.f32 d8, s8\n\t"    // ir0
        "vcvt.f64.f32 d9, s9\n\t"    // ii0
        "vcvt.f64.f32 d12, s10\n\t"  // ir1
        "vcvt.f64.f32 d13, s11\n\t"  // ii1
        "vsub.f64 d14, d8, d10\n\t"
        "vsub.f64 d15, d9, d11\n\t"
        "vcvt.f32.f64 s8, d14\n\t"
        "vcvt.f32.f64 s9, d15\n\t"
        "vsub.f64 d14, d12, d6\n\t"
        "vsub.f64 d15, d13, d7\n\t"
        "vcvt.f32.f64 s10, d14\n\t"
        "vcvt.f32.f64 s11, d15\n\t"
        "vstmia %[q], {s8-s11}\n\t"
        "vadd.f64 d14, d8, d10\n\t"
        "vadd.f64 d15, d9, d11\n\t"
        "vcvt.f32.f64 s8, d14\n\t"
        "vcvt.f32.f64 s9, d15\n\t"
        "vadd.f64 d14, d12, d6\n\t"
        "vadd.f64 d15, d13, d7\n\t"
        "vcvt.f32.f64 s10, d14\n\t"
        "vcvt.f32.f64 s11, d15\n\t"
        "vstmia %[p], {s8-s11}\n\t"
        "add %[p], %[p], %[step]\n\t"
        "cmp %[p], %[end]\n\t"
        "blo 1b\n\t"
        : [p] "+r"(p), [q] "=&r"(q)
        : [end] "r"(end), [step] "r"(istep * sizeof(float)), [mb] "r"(mmax * sizeof(float)), [wr] "r"(wr),
          [wi] "r"(wi)
        : "cc", "memory", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12",
          "d13", "d14", "d15");
  }
};

}  // namespace

void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
  fft::Transform<Vfp>(a, samples, count, size, pi, direction);
}

size_t FftStrongestBin(const float* a, size_t size) { return fft::StrongestBin(a, size); }
