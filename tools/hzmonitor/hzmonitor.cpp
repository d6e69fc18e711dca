// Live tuner readout from the default microphone through QuenloHZDetect, loaded
// at run time as any host would load it.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quenlo_hzdetect.h"
#include "tuner.h"

namespace {

volatile sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

struct Demo {
  double hz;
  double seconds;
};
// A short tune: open strings of a violin, then a glide down to A3.
const Demo kDemo[] = {{196.0, 1.0}, {293.7, 1.0}, {440.0, 1.0}, {659.3, 1.0}, {0, 0.5}, {220.0, 1.0}};

void Put16(FILE* f, unsigned v) {
  std::fputc(int(v & 0xFF), f);
  std::fputc(int((v >> 8) & 0xFF), f);
}
void Put32(FILE* f, unsigned long v) {
  Put16(f, unsigned(v & 0xFFFF));
  Put16(f, unsigned(v >> 16));
}

// Writes the demo as a 16-bit mono WAV at 16384 samples/s; returns its length.
double WriteDemo(const std::string& path) {
  const int rate = 16384;
  std::vector<int16_t> samples;
  double phase = 0;
  for (const Demo& d : kDemo) {
    size_t n = static_cast<size_t>(d.seconds * rate);
    for (size_t i = 0; i < n; ++i) {
      phase += 2.0 * M_PI * d.hz / rate;
      samples.push_back(static_cast<int16_t>(d.hz > 0 ? 9000.0 * std::sin(phase) : 0.0));
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  unsigned long bytes = samples.size() * 2;
  std::fwrite("RIFF", 1, 4, f);
  Put32(f, 36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, 1);
  Put32(f, rate);
  Put32(f, rate * 2);
  Put16(f, 2);
  Put16(f, 16);
  std::fwrite("data", 1, 4, f);
  Put32(f, bytes);
  for (int16_t s : samples) Put16(f, static_cast<uint16_t>(s));
  if (std::fclose(f) != 0) return -1;
  return double(samples.size()) / rate;
}

const char* StartMessage(int32_t status) {
  switch (status) {
    case 1: return "no capture device";
    case 2: return "could not queue the capture buffer";
    case 3: return "could not start recording";
    default: return "unexpected status";
  }
}

void Usage() {
  std::fprintf(stderr,
               "usage: hzmonitor [--demo] [--seconds N] [--library PATH]\n"
               "  Shows the dominant frequency heard by the default microphone.\n"
               "  --demo       play a built-in tune through the file-backed capture source\n"
               "  --seconds N  stop after N seconds (default: until Ctrl-C)\n"
               "  --library P  load the detector from P (default: libQuenloHZDetect.so.1)\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool demo = false;
  double seconds = -1;
  std::string library = "libQuenloHZDetect.so.1";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--demo") {
      demo = true;
    } else if (a == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != 0 || !(seconds >= 0)) return Usage(), 64;
    } else if (a == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else {
      Usage();
      return a == "--help" || a == "-h" ? 0 : 64;
    }
  }

  std::string demoDir;
  if (demo) {
    char tmpl[] = "/tmp/hzmonitor-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return std::perror("hzmonitor: temporary folder"), 1;
    demoDir = tmpl;
    std::string wav = demoDir + "/demo.wav";
    double length = WriteDemo(wav);
    if (length < 0) return std::fprintf(stderr, "hzmonitor: could not write %s\n", wav.c_str()), 1;
    setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
    setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
    if (seconds < 0 || seconds > length + 0.3) seconds = length + 0.3;
  }
  auto cleanup = [&] {
    if (!demoDir.empty()) {
      std::remove((demoDir + "/demo.wav").c_str());
      rmdir(demoDir.c_str());
    }
  };

  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "hzmonitor: cannot load %s: %s\n", library.c_str(), dlerror());
    cleanup();
    return 3;
  }
  auto start = reinterpret_cast<int32_t (*)()>(dlsym(lib, "HZCheckStart"));
  auto stop = reinterpret_cast<int32_t (*)()>(dlsym(lib, "HZCheckStop"));
  auto text = reinterpret_cast<QuenloChar* (*)()>(dlsym(lib, "HZReturnChar"));
  if (start == nullptr || stop == nullptr || text == nullptr) {
    std::fprintf(stderr, "hzmonitor: %s lacks the detector's exports\n", library.c_str());
    cleanup();
    return 3;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  int32_t status = start();
  if (status != 999) {
    std::fprintf(stderr, "hzmonitor: %s (status %d)\n", StartMessage(status), status);
    stop();
    cleanup();
    return 2;
  }
  if (demo) {
    std::printf("Playing the demo tune (%.1f s) through the file-backed capture source\n", seconds);
  } else {
    std::printf("Listening to the default microphone%s\n", seconds >= 0 ? "" : " (Ctrl-C stops)");
  }
  bool tty = isatty(STDOUT_FILENO) != 0;
  std::string last;
  auto t0 = std::chrono::steady_clock::now();
  while (!g_interrupted) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (seconds >= 0 && elapsed >= seconds) break;
    // The four digit slots in one load: the audio thread rewrites them in one store.
    uint64_t word = __atomic_load_n(reinterpret_cast<const uint64_t*>(text()), __ATOMIC_ACQUIRE);
    uint16_t slots[4];
    std::memcpy(slots, &word, sizeof slots);
    int hz = 0;
    for (int i = 0; i < 4 && slots[i] >= '0' && slots[i] <= '9'; ++i) hz = hz * 10 + (slots[i] - '0');
    std::string line = FormatReadout(hz);
    if (tty) {
      std::printf("\r%s\x1b[K", line.c_str());
    } else if (line != last) {
      std::printf("%s\n", line.c_str());  // logs get a line per change
    }
    std::fflush(stdout);
    last = line;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  int32_t buffers = stop();
  std::printf("%sbuffers: %d\n", tty ? "\n" : "", buffers);
  dlclose(lib);
  cleanup();
  return 0;
}
