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

// lo fills lanes 0 and 1 and hi lanes 2 and 3, so callers must pass the earlier elements first.
inline float32x4_t Narrow(float64x2_t lo, float64x2_t hi) { return vcvt_high_f32_f64(vcvt_f32_f64(lo), hi); }

struct Neon {
  // The two sides of a sweep lie mmax floats apart, which is mmax / 2 complex elements. A wider
  // step would make the load at p run into the side at q. So mmax 2 gives 1, 4 gives 2, and 8 or
  // more gives 4.
  static size_t Width(size_t mmax) { return mmax >= 8 ? 4 : mmax / 2; }

  // FirstStages::Load with the four elements of a sample in one register:
  // x - t is x + (-t), signed zeros and NaN-ness included.
  static void Fold(const fft::FirstStages& f, float* a, const float* samples, size_t from, size_t to) {
    // The lanes become x + t1 + t2a, x - t1 + t2b, x + t1 - t2a and x - t1 - t2b. o1 and o2 stay
    // apart because summing them first could round differently from two float additions in turn.
    const float32x4_t o1 = {f.t1, -f.t1, f.t1, -f.t1}, o2 = {f.t2a, f.t2b, -f.t2a, -f.t2b};
    const float64x2_t sr0 = vld1q_f64(f.sr), sr1 = vld1q_f64(f.sr + 2), si0 = vld1q_f64(f.si),
                      si1 = vld1q_f64(f.si + 2), cr0 = vld1q_f64(f.cr), cr1 = vld1q_f64(f.cr + 2),
                      ci0 = vld1q_f64(f.ci), ci1 = vld1q_f64(f.ci + 2);
    const float32x4_t im = vld1q_f32(f.im);
    const float64x2_t im0 = vcvt_f64_f32(vget_low_f32(im)), im1 = vcvt_high_f64_f32(im);
    // A block is 16 floats, or eight complex elements, so from must be a multiple of 16.
    // BitReverse gives only the starting index; the end of the loop steps it from there.
    size_t k = fft::BitReverse(from / 16, f.bits);
    const size_t top = f.eighth >> 1;
    for (size_t e = from; e < to; e += 16) {
      // Indices at or past count read as 0.0f, so a short input is padded with zeros and samples
      // is not read beyond its end.
      float x = k < f.count ? samples[k] : 0.0f;
      float y = k + f.eighth < f.count ? samples[k + f.eighth] : 0.0f;
      float32x4_t rx = vaddq_f32(vaddq_f32(vdupq_n_f32(x), o1), o2);
      float32x4_t ry = vaddq_f32(vaddq_f32(vdupq_n_f32(y), o1), o2);
      float64x2_t xj0 = vcvt_f64_f32(vget_low_f32(ry)), xj1 = vcvt_high_f64_f32(ry);
      // A complex product whose terms cr and ci do not depend on the sample, which leaves one
      // multiply per lane for each part.
      float64x2_t tr0 = vsubq_f64(vmulq_f64(sr0, xj0), cr0), tr1 = vsubq_f64(vmulq_f64(sr1, xj1), cr1);
      float64x2_t ti0 = vaddq_f64(ci0, vmulq_f64(si0, xj0)), ti1 = vaddq_f64(ci1, vmulq_f64(si1, xj1));
      float64x2_t xi0 = vcvt_f64_f32(vget_low_f32(rx)), xi1 = vcvt_high_f64_f32(rx);
      float32x4x2_t oj = {{Narrow(vsubq_f64(xi0, tr0), vsubq_f64(xi1, tr1)),
                           Narrow(vsubq_f64(im0, ti0), vsubq_f64(im1, ti1))}};
      float32x4x2_t oi = {{Narrow(vaddq_f64(xi0, tr0), vaddq_f64(xi1, tr1)),
                           Narrow(vaddq_f64(im0, ti0), vaddq_f64(im1, ti1))}};
      vst2q_f32(a + e + 8, oj);
      vst2q_f32(a + e, oi);
      size_t m = top;
      // Adds one to a bit-reversed counter: the carry enters at the top bit and moves down,
      // clearing set bits until it meets a clear one. With f.eighth 8, top is 4 and k runs 0, 4,
      // 2, 6, 1, 5, 3, 7.
      while (m != 0 && (k & m) != 0) {
        k ^= m;
        m >>= 1;
      }
      k |= m;
    }
  }

  static void Sweep(float* p, const float* end, size_t istep, size_t mmax, size_t width, const double* wr,
                    const double* wi) {
    if (width == 4) return Sweep4(p, end, istep, mmax, wr, wi);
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

  // Two neighbouring elements: real parts in one register, imaginary in another.
  static void Sweep2(float* p, const float* end, size_t istep, size_t mmax, const double* wr,
                     const double* wi) {
    // Each lane has its own factor: p[0] and p[1] go with wr[0], p[2] and p[3] with wr[1]. Both
    // arrays need two entries.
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

  // Four neighbouring elements, loaded and stored de-interleaved.
  static void Sweep4(float* p, const float* end, size_t istep, size_t mmax, const double* wr,
                     const double* wi) {
    const float64x2_t c0 = vld1q_f64(wr), c1 = vld1q_f64(wr + 2), s0 = vld1q_f64(wi), s1 = vld1q_f64(wi + 2);
    for (; p < end; p += istep) {
      float* q = p + mmax;
      // Eight floats are read on each side before either is written; mmax of at least 8 keeps the
      // sides from overlapping.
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

// Other files define this function and FftStrongestBin with the same signatures, so a program can
// link just one of them.
void FftTransform(float* a, const float* samples, size_t count, size_t size, double pi, int32_t direction) {
  fft::Transform<Neon>(a, samples, count, size, pi, direction);
}

size_t FftStrongestBin(const float* a, size_t size) { return fft::StrongestBin(a, size); }
