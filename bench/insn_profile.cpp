// Analysed notifications called directly, with the library's code (and, linked
// statically, libgcc's and libm's) in the executable so that qemu can name its
// functions: run it with 5 and with 1 and the per-function difference over four
// shows where one notification's instructions go.
//   insn_profile NOTIFICATIONS
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detector_state.h"
#include "support/audio.h"

int main(int argc, char** argv) {
  if (argc != 2) return std::fprintf(stderr, "usage: insn_profile NOTIFICATIONS\n"), 2;
  int rounds = std::atoi(argv[1]);
  std::vector<int16_t> tone = testaudio::Tone(440, kCaptureBytes / 2);
  std::memcpy(g_captureBuffer, tone.data(), kCaptureBytes);
  for (int i = 0; i < rounds; ++i) {
    g_skipNext = 0;
    WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
  }
  return rounds == 0 || g_resultText[0] == u'4' ? 0 : 1;
}
