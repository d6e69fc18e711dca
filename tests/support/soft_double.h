// The soft-float family's integer double arithmetic for its tests, with what
// only they use: the double code the butterfly stands for, and the operations
// on widened floats that the transform takes in other forms.
#pragma once

#include <cstdint>

#include "fft/soft_double/arithmetic.h"
#include "fft/soft_double/butterfly.h"
#include "fft/soft_double/representation.h"

namespace softdouble {

SOFTDOUBLE_INLINE Unpacked Widen(const UnpackedFloat& f) { return {uint64_t(f.man) << 32, f.exp, f.sign}; }

// A double times a widened float.
SOFTDOUBLE_INLINE Unpacked Mul(const Unpacked& a, const UnpackedFloat& b) {
  if (a.man == 0 || b.man == 0) return {0, kZeroExp, a.sign ^ b.sign};
  return MulNonzero(a, b);
}

}  // namespace softdouble
