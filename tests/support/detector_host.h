// A test acting as a host of the detector library: loads it at run time and
// points its capture at a WAV file. Also counts what the process holds.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/hostkit/exports.h"
#include "quenlo_hzdetect.h"
#include "support/audio.h"
#include "support/library.h"
#include "support/result_text.h"

inline size_t CountFds() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Exited threads can linger a moment (under emulation especially): waits up to
// two seconds for the count to come down to settleTo.
inline size_t CountThreads(size_t settleTo = 0) {
  for (int i = 0;; ++i) {
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t n = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) n = std::stoul(line.substr(8));
    }
    if (settleTo == 0 || n <= settleTo || i == 200) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class DetectorHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testaudio::TempDir();
    ASSERT_FALSE(dir_.empty());
    unsetenv("QUENLO_WAVEIN_FILE");
    unsetenv("QUENLO_WAVEIN_PACE");
    Load();
    idleThreads_ = CountThreads();
  }
  void Load() {
    lib_.reset(new Library(QUENLO_HZDETECT_PATH));
    hostkit::DetectorExports e;
    const char* missing = nullptr;
    EXPECT_TRUE(e.Bind(*lib_, &missing)) << missing;
    start = e.start;
    stop = e.stop;
    text = e.text;
    pitch = e.pitch;
  }
  void UseFile(const std::vector<int16_t>& samples, const char* pace = "fast") {
    std::string wav = dir_ + "/in.wav";
    ASSERT_TRUE(testaudio::WriteWav(wav, samples));
    setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
    setenv("QUENLO_WAVEIN_PACE", pace, 1);
  }
  std::string Text() { return ReadResultText(text()); }
  // Waits until the text reads `want` (or anything, when want is empty).
  bool WaitForText(const std::string& want = "", double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::string t = Text();
      if (want.empty() ? !t.empty() : t == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Waits until the pitch is within tolerance hundredths of want.
  bool WaitForPitch(int32_t want, int32_t tolerance = 50, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (std::abs(pitch() - want) <= tolerance) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The level to come back to after a warm-up recording. Its thread may still be
  // winding down when the host's stop returns (under emulation especially), so
  // wait for it rather than count it in.
  size_t BaselineThreads() const { return CountThreads(idleThreads_); }

  std::string dir_;
  std::unique_ptr<Library> lib_;
  decltype(&HZCheckStart) start = nullptr;
  decltype(&HZCheckStop) stop = nullptr;
  decltype(&HZReturnChar) text = nullptr;
  decltype(&HZReturnPitch) pitch = nullptr;
  size_t idleThreads_ = 0;
};
