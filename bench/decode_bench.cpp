// What a sound file costs the device thread, next to what the analysis costs:
// CPU time per second of audio for decoding alone (libsndfile or libmpg123 and
// the mix to one channel) and for the whole file source (that, libsoxr's
// resampling to 16384 Hz and the 16-bit conversion), against the four
// notifications a second of audio brings (two of them analysed).
//   decode_bench make DIR SECONDS     writes DIR/tone-SECONDS.flac and .mp3 (44.1 kHz stereo)
//   decode_bench time FILE...         the table, minimum of 5 runs each
//   decode_bench decode FILE          one pass of decoding alone   } for counting
//   decode_bench play FILE            one pass of the file source  } instructions
//   decode_bench analyse SECONDS      the notifications of SECONDS of audio
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/capture_source.h"
#include "detector_state.h"
#include "sound/file_bytes.h"
#include "sound/sound_file.h"

namespace {

const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

bool Make(const std::string& dir, int seconds) {
  const int rate = 44100;
  const struct {
    const char* ext;
    int format;
  } kinds[] = {{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
               {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (const auto& k : kinds) {
    std::string path = dir + "/tone-" + std::to_string(seconds) + "." + k.ext;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = k.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
      return false;
    }
    std::vector<float> v(2 * rate);
    for (int s = 0; s < seconds; ++s) {
      for (int i = 0; i < rate; ++i) {
        // A tune of a note a second, so the encoders see music rather than one tone.
        double hz = 220.0 * std::pow(2.0, (s % 12) / 12.0);
        float x = float(0.4 * std::sin(2 * M_PI * hz * (double(s) + double(i) / rate)));
        v[size_t(2 * i)] = x + noise(rng);
        v[size_t(2 * i + 1)] = 0.5f * x + noise(rng);
      }
      sf_writef_float(f, v.data(), rate);
    }
    sf_close(f);
  }
  return true;
}

// Decoding alone; returns the seconds of audio, or -1.
double Decode(const char* path) {
  FileBytes file;
  if (const char* reason = file.Open(path)) {
    std::fprintf(stderr, "%s: %s\n", path, reason);
    return -1;
  }
  Refusal refusal;
  std::unique_ptr<SoundFile> f = SoundFile::Open(FileBytes::ReadAt, file.context(), file.size(), &refusal);
  if (f == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, refusal.reason.c_str());
    return -1;
  }
  std::vector<float> mono(4096);
  size_t frames = 0, n;
  while ((n = f->ReadMono(mono.data(), mono.size())) > 0) frames += n;
  double seconds = double(frames) / f->rate();
  return seconds;
}

// The file source as the device thread drives it, as fast as it goes.
double Play(const char* path) {
  Refusal why;
  std::unique_ptr<CaptureSource> source = OpenFileSource(path, false, kFormat, &why);
  if (source == nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, why.reason.c_str());
    return -1;
  }
  source->Start();
  std::vector<char> frames(4096 * 2);
  size_t total = 0;
  bool gap = false;
  long n;
  while ((n = source->Take(frames.data(), 4096, &gap)) > 0) total += size_t(n);
  return n < 0 ? -1 : double(total) / 16384;
}

// The notifications of seconds of audio: four a second, every other one analysed.
void Analyse(int seconds) {
  for (int i = 0; i < 8192 / 2; ++i) {
    reinterpret_cast<int16_t*>(g_captureBuffer)[i] =
        static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16384.0));
  }
  for (int i = 0; i < 4 * seconds; ++i) WaveInProc(nullptr, WIM_DATA, 0, 0, 0);
}

template <class Fn>
double BestOf5(Fn fn) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    double t0 = CpuSeconds();
    fn();
    best = std::min(best, CpuSeconds() - t0);
  }
  return best;
}

int Time(int argc, char** argv) {
  const int analysed = 100;
  double analysis = BestOf5([&] { Analyse(analysed); }) / analysed;
  std::printf("| what | CPU per second of audio | of one core |\n|---|---:|---:|\n");
  std::printf("| the analysis (4 notifications, 2 analysed) | %.0f us | %.2f %% |\n", analysis * 1e6,
              analysis * 100);
  for (int i = 0; i < argc; ++i) {
    double seconds = Decode(argv[i]);
    if (seconds <= 0) return 1;
    double decode = BestOf5([&] { Decode(argv[i]); }) / seconds;
    double play = BestOf5([&] { Play(argv[i]); }) / seconds;
    const char* name = std::strrchr(argv[i], '/') != nullptr ? std::strrchr(argv[i], '/') + 1 : argv[i];
    std::printf("| %s: decoding and mixing to one channel | %.0f us | %.2f %% |\n", name, decode * 1e6,
                decode * 100);
    std::printf(
        "| %s: the file source (that, resampling, 16 bits) | %.0f us | %.2f %% (%.1fx the analysis) |\n",
        name, play * 1e6, play * 100, play / analysis);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && argc == 4) return Make(argv[2], std::atoi(argv[3])) ? 0 : 1;
  if (what == "time" && argc > 2) return Time(argc - 2, argv + 2);
  if (what == "decode" && argc == 3) return Decode(argv[2]) > 0 ? 0 : 1;
  if (what == "play" && argc == 3) return Play(argv[2]) > 0 ? 0 : 1;
  if (what == "analyse" && argc == 3) return Analyse(std::atoi(argv[2])), 0;
  std::fprintf(
      stderr,
      "usage: decode_bench make DIR SECONDS | time FILE... | decode FILE | play FILE | analyse SECONDS\n");
  return 64;
}
