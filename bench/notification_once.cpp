// One analysed notification after a warm-up one, for counting instructions under
// callgrind --collect-atstart=no.
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstring>

#include "detector_state.h"

int main() {
  for (int i = 0; i < 8192 / 2; ++i) {
    reinterpret_cast<int16_t*>(g_captureBuffer)[i] =
        static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16384.0));
  }
  for (int round = 0; round < 2; ++round) {
    g_skipNext = 0;
    if (round == 1) CALLGRIND_TOGGLE_COLLECT;
    WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
    if (round == 1) CALLGRIND_TOGGLE_COLLECT;
  }
  return g_resultText[0] == u'4' ? 0 : 1;
}
