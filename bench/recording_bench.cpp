// A real-time recording through the file-backed source, timed as a host sees it:
// buffers counted, which buffers were analysed, and the CPU the whole library
// used. Even buffers hold 440 Hz and odd ones 1000 Hz, so the text must read 440
// throughout if every other buffer is analysed and none is lost.
//   recording_bench LIBRARY SECONDS
#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/audio.h"
#include "support/result_text.h"

namespace {
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: recording_bench LIBRARY SECONDS\n"), 2;
  double seconds = std::atof(argv[2]);
  std::string dir = testaudio::TempDir();
  std::vector<int16_t> samples;
  size_t buffers = static_cast<size_t>(seconds * 4) + 8;
  for (size_t b = 0; b < buffers; ++b) {
    auto t = testaudio::Tone(b % 2 == 0 ? 440 : 1000, 4096);
    samples.insert(samples.end(), t.begin(), t.end());
  }
  std::string wav = dir + "/bench.wav";
  if (!testaudio::WriteWav(wav, samples)) return 1;
  setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);

  void* lib = dlopen(argv[1], RTLD_NOW);
  if (lib == nullptr) return std::fprintf(stderr, "%s\n", dlerror()), 1;
  auto start = reinterpret_cast<int32_t (*)()>(dlsym(lib, "HZCheckStart"));
  auto stop = reinterpret_cast<int32_t (*)()>(dlsym(lib, "HZCheckStop"));
  auto text = reinterpret_cast<char16_t* (*)()>(dlsym(lib, "HZReturnChar"));

  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  if (start() != 999) return std::fprintf(stderr, "start failed\n"), 1;
  long polls = 0, wrong = 0;
  // Poll four times a second, as a host would; the poll itself costs next to nothing.
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::string v = ReadResultText(text());
    if (!v.empty() && v != "440") ++wrong;
    ++polls;
  }
  int32_t count = stop();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = CpuSeconds() - cpu0;
  long expected = std::lround(std::floor(wall * 4)) + 1;  // the one handed back on stop
  std::printf(
      "recording: %.1f s wall, %d buffers (expected %ld +/- 1), %ld polls, %ld showed an odd buffer\n", wall,
      count, expected, polls, wrong);
  std::printf("cpu: %.3f s = %.2f %% of one core (capture, analysis twice a second, polling)\n", cpu,
              100.0 * cpu / wall);
  bool ok = std::labs(count - expected) <= 1 && wrong == 0;
  std::printf("%s\n", ok ? "no buffer lost, every other one analysed" : "FAILED");
  return ok ? 0 : 1;
}
