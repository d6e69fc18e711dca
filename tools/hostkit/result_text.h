// Reads the detector's text as a careful host does: the four digit slots in one
// 64-bit load, so a value is never seen half-written.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace hostkit {

template <class Char>
std::string ReadResultText(const Char* text) {
  static_assert(sizeof(Char) == 2, "the text is 16-bit units");
  uint64_t word = __atomic_load_n(reinterpret_cast<const uint64_t*>(text), __ATOMIC_ACQUIRE);
  uint16_t slots[4];
  std::memcpy(slots, &word, sizeof slots);
  std::string s;
  for (uint16_t c : slots) {
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

}  // namespace hostkit
