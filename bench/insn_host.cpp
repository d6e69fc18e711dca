// A host that records a given number of buffers through the file-backed source at
// fast pace, for counting what the library spends: run it with 9 buffers and with
// 1 (five analyses against one) and the difference over four is one analysed
// notification, start-up and shutdown cancelling out.
//   insn_host LIBRARY BUFFERS        (BUFFERS odd: the last buffer is analysed)
// The last buffer holds 1200 Hz and the others 440 Hz, so the text reads 1200
// only once the whole file has been captured; the host then lets the device
// thread fall asleep before stopping, so that thread's work does not depend on
// timing. The host's own polling is on the main thread, which counts leave out.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/audio.h"
#include "support/result_text.h"

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: insn_host LIBRARY BUFFERS\n"), 2;
  int buffers = std::atoi(argv[2]);
  if (buffers < 1 || buffers % 2 == 0) return std::fprintf(stderr, "insn_host: BUFFERS must be odd\n"), 2;
  std::string dir = testaudio::TempDir();
  std::vector<int16_t> samples;
  for (int b = 0; b < buffers; ++b) {
    auto t = testaudio::Tone(b == buffers - 1 ? 1200 : 440, 4096);
    samples.insert(samples.end(), t.begin(), t.end());
  }
  std::string wav = dir + "/insn.wav";
  if (dir.empty() || !testaudio::WriteWav(wav, samples))
    return std::fprintf(stderr, "insn_host: no WAV\n"), 1;
  setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
  setenv("QUENLO_WAVEIN_PACE", "fast", 1);

  void* lib = dlopen(argv[1], RTLD_NOW);
  if (lib == nullptr) return std::fprintf(stderr, "%s\n", dlerror()), 1;
  auto start = reinterpret_cast<int32_t (*)()>(dlsym(lib, "HZCheckStart"));
  auto stop = reinterpret_cast<int32_t (*)()>(dlsym(lib, "HZCheckStop"));
  auto text = reinterpret_cast<char16_t* (*)()>(dlsym(lib, "HZReturnChar"));
  if (start == nullptr || stop == nullptr || text == nullptr)
    return std::fprintf(stderr, "insn_host: exports\n"), 1;

  if (start() != 999) return std::fprintf(stderr, "insn_host: start failed\n"), 1;
  // Emulated soft float is slow: allow minutes.
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (ReadResultText(text()) != "1200" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool ended = ReadResultText(text()) == "1200";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int32_t count = stop();
  dlclose(lib);
  // Every buffer of the file, and the empty one handed back on stop.
  if (!ended || count != buffers + 1) {
    return std::fprintf(stderr, "insn_host: %s, %d buffers (expected %d)\n", ended ? "ended" : "did not end",
                        count, buffers + 1),
           1;
  }
  std::printf("%d buffers\n", count);
  return 0;
}
