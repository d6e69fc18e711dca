// A digest of raw bytes, and a generator that makes the same numbers on every
// target (integers only).
#pragma once

#include <cstddef>
#include <cstdint>

inline uint64_t Fnv1a(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Lcg {
  uint32_t s;
  uint32_t Next() { return s = s * 1664525u + 1013904223u; }
  // A whole number from -amplitude to amplitude.
  int Noise(int amplitude) { return static_cast<int>(Next() >> 16) % (2 * amplitude + 1) - amplitude; }
};
