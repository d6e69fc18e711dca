// The per-target override of the direct frame's half butterfly: ARMv5 in ARM
// state without an FPU, where HalfButterfly takes HalfButterflyDirectArm for
// HalfButterflyDirect (soft_double_test checks one against the other).
#pragma once

#include <cstddef>
#include <cstdint>

#include "../direct.h"
#include "../representation.h"

#if defined(__arm__) && !defined(__thumb__) && !defined(__ARM_PCS_VFP) && __ARM_ARCH >= 5
#define SOFTDOUBLE_ARM_DIRECT 1

namespace softdouble {

// DifferenceAndSumDirect as HalfButterflyDirect returns it, by hand for ARMv5
// without an FPU: the same frame and the same tests, some 30 instructions
// shorter than the compiler's. A register-specified shift uses the amount's low
// byte, and any amount from 32 to 255 shifts everything out, so each variable
// 64-bit shift (its amount clamped to 64) needs no branch.
// r, the frame's value in lo:hi, to the float in out or to 9f (CertainFloat);
// r3 holds top + 128, so the biased exponent minus 1 is r3 - lz.
static_assert(kCertainHigh == 0x400u, "SOFTDOUBLE_ARM_CERTAIN compares r's high word with it");
// clang-format off
#define SOFTDOUBLE_ARM_CERTAIN(lo, hi, out, t1, t2)  \
  "ands " t2 ", " hi ", #0x80000000\n\t"           \
  "beq 1f\n\t"                                     \
  "rsbs " lo ", " lo ", #0\n\t"                    \
  "rsc " hi ", " hi ", #0\n"                       \
  "1:\n\t"                                         \
  "cmp " hi ", #0x400\n\t"                         \
  "blo 9f\n\t"                                     \
  "clz " t1 ", " hi "\n\t"                         \
  "mov " out ", " hi ", lsl " t1 "\n\t"            \
  "rsb " hi ", " t1 ", #32\n\t"                    \
  "orr " out ", " out ", " lo ", lsr " hi "\n\t"   \
  "add " lo ", " out ", #1\n\t"                    \
  "and " lo ", " lo ", #0xFE\n\t"                  \
  "cmp " lo ", #0x80\n\t"                          \
  "beq 9f\n\t"                                     \
  "rsb " t1 ", " t1 ", r3\n\t"                     \
  "sub " hi ", " t1 ", #1\n\t"                     \
  "cmp " hi ", #251\n\t"                           \
  "bhi 9f\n\t"                                     \
  "movs " lo ", " out ", lsl #25\n\t"              \
  "add " out ", " t2 ", " out ", lsr #8\n\t"       \
  "adc " out ", " out ", " t1 ", lsl #23\n\t"
// clang-format on
// r0 = &w1, r1 = x1, r2 = &w2, r3 = x2, a on the stack; returns difference in
// r0 and sum in r1, or 0 in both. One ldmia takes an Unpacked as four words:
// man's low and high halves, exp, sign. The exponents are kept as top + 125.
constexpr size_t kArmExpWord = 2, kArmSignWord = 3;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && offsetof(Unpacked, man) == 0 &&
                  offsetof(Unpacked, exp) == 4 * kArmExpWord &&
                  offsetof(Unpacked, sign) == 4 * kArmSignWord && sizeof(Unpacked) == 16,
              "the assembly's view of an Unpacked");
__attribute__((naked, noinline)) inline uint64_t HalfButterflyDirectArm(const Unpacked&, uint32_t,
                                                                        const Unpacked&, uint32_t, uint32_t) {
  asm volatile(
      "push {r4-r11, lr}\n\t"
      "ldr r12, [sp, #36]\n\t"
      "ldmia r0, {r4, r5, r6, r7}\n\t"  // w1
      "mov r8, r1, lsl #1\n\t"
      "add r6, r6, r8, lsr #24\n\t"  // top1 + 125
      "eor r7, r7, r1, lsr #31\n\t"  // the sign of w1*x1
      "mov r8, r1, lsl #8\n\t"
      "orr r8, r8, #0x80000000\n\t"
      "umull r9, r10, r4, r8\n\t"
      "mov r11, #0\n\t"
      "umlal r10, r11, r5, r8\n\t"  // q1
      "ldmia r2, {r0, r1, r4, r5}\n\t"  // w2
      "mov r8, r3, lsl #1\n\t"
      "add r4, r4, r8, lsr #24\n\t"  // top2 + 125
      "eor r5, r5, r3, lsr #31\n\t"
      "mov r3, r3, lsl #8\n\t"
      "orr r3, r3, #0x80000000\n\t"
      "umull r9, r8, r0, r3\n\t"
      "mov r9, #0\n\t"
      "umlal r8, r9, r1, r3\n\t"  // q2
      "mov r2, r12, lsl #1\n\t"
      "mov r2, r2, lsr #24\n\t"
      "sub r2, r2, #1\n\t"  // topa + 125
      "mov r3, r6\n\t"
      "cmp r3, r4\n\t"
      "movlt r3, r4\n\t"
      "cmp r3, r2\n\t"
      "movlt r3, r2\n\t"
      "add r3, r3, #3\n\t"  // top + 128: each shift is r3 less its top + 125
      "sub r6, r3, r6\n\t"
      "cmp r6, #64\n\t"
      "movhi r6, #64\n\t"
      "rsb r0, r6, #32\n\t"
      "sub r1, r6, #32\n\t"
      "mov r10, r10, lsr r6\n\t"
      "orr r10, r10, r11, lsl r0\n\t"
      "orr r10, r10, r11, lsr r1\n\t"
      "mov r11, r11, lsr r6\n\t"  // n1
      "cmp r7, #0\n\t"
      "beq 1f\n\t"
      "rsbs r10, r10, #0\n\t"
      "rsc r11, r11, #0\n"
      "1:\n\t"
      "sub r4, r3, r4\n\t"
      "cmp r4, #64\n\t"
      "movhi r4, #64\n\t"
      "rsb r0, r4, #32\n\t"
      "sub r1, r4, #32\n\t"
      "mov r8, r8, lsr r4\n\t"
      "orr r8, r8, r9, lsl r0\n\t"
      "orr r8, r8, r9, lsr r1\n\t"
      "mov r9, r9, lsr r4\n\t"  // n2
      "cmp r5, #0\n\t"
      "beq 1f\n\t"
      "rsbs r8, r8, #0\n\t"
      "rsc r9, r9, #0\n"
      "1:\n\t"
      "adds r4, r10, r8\n\t"
      "adc r5, r11, r9\n\t"  // t
      "sub r2, r3, r2\n\t"
      "cmp r2, #64\n\t"
      "movhi r2, #64\n\t"
      "mov r6, r12, lsl #8\n\t"
      "orr r6, r6, #0x80000000\n\t"
      "rsb r10, r2, #32\n\t"
      "sub r11, r2, #32\n\t"
      "mov r0, r6, lsl r10\n\t"
      "orr r0, r0, r6, lsr r11\n\t"
      "mov r1, r6, lsr r2\n\t"  // na
      "cmp r12, #0\n\t"
      "bge 1f\n\t"
      "rsbs r0, r0, #0\n\t"
      "rsc r1, r1, #0\n"
      "1:\n\t"
      "subs r6, r0, r4\n\t"
      "sbc r7, r1, r5\n\t"  // a - temp
      "adds r8, r0, r4\n\t"
      "adc r9, r1, r5\n\t"  // a + temp
      SOFTDOUBLE_ARM_CERTAIN("r6", "r7", "r0", "r10", "r11")
      SOFTDOUBLE_ARM_CERTAIN("r8", "r9", "r1", "r10", "r11")
      "pop {r4-r11, pc}\n"
      "9:\n\t"
      "mov r0, #0\n\t"
      "mov r1, #0\n\t"
      "pop {r4-r11, pc}\n\t");
}
#undef SOFTDOUBLE_ARM_CERTAIN

}  // namespace softdouble

#endif
