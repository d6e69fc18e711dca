/*
 * Synthesizes a short tune as 16-bit mono samples and stores it as a WAV file in a fresh temporary
 * folder of its own. Create records the folder, the path and the playing time; Remove uses the
 * first two to delete both again.
 */
#include "demo.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hostkit/wav.h"

namespace {

constexpr int kRate = 16384;

struct Note {
  double hz;
  double seconds;
};
// A short tune: open strings of a violin, a rest, then A3.
const Note kTune[] = {{196.0, 1.0}, {293.7, 1.0}, {440.0, 1.0}, {659.3, 1.0}, {0, 0.5}, {220.0, 1.0}};

std::vector<int16_t> Tune() {
  std::vector<int16_t> samples;
  // Phase runs on across notes, so the wave doesn't jump where the pitch changes. A 1 s note gives
  // 16384 samples, the 0.5 s rest 8192 zeros.
  double phase = 0;
  for (const Note& n : kTune) {
    size_t frames = static_cast<size_t>(n.seconds * kRate);
    for (size_t i = 0; i < frames; ++i) {
      phase += 2.0 * M_PI * n.hz / kRate;
      samples.push_back(static_cast<int16_t>(n.hz > 0 ? 9000.0 * std::sin(phase) : 0.0));
    }
  }
  return samples;
}

}  // namespace

bool DemoFile::Create() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/hzmonitor-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror(("hzmonitor: cannot make a folder for the demo: " + tmpl).c_str());
    return false;
  }
  // Set before the file is written, so Remove clears the folder even if writing fails.
  dir_ = buf.data();
  path_ = dir_ + "/demo.wav";
  std::vector<int16_t> samples = Tune();
  if (!hostkit::WriteWav(path_, samples, kRate)) {
    std::fprintf(stderr, "hzmonitor: cannot write %s\n", path_.c_str());
    return false;
  }
  seconds_ = double(samples.size()) / kRate;
  return true;
}

void DemoFile::Remove() {
  if (dir_.empty()) return;
  // The file goes first, as rmdir takes only an empty folder.
  std::remove(path_.c_str());
  rmdir(dir_.c_str());
  dir_.clear();
}
