// Long-running host behaviour: many recordings, a reader racing the audio
// thread, restarts at will, unloads mid-recording. Bounded in count and time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/detector_host.h"

#if defined(__SANITIZE_THREAD__)
#define QUENLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENLO_TSAN 1
#endif
#endif
#ifndef QUENLO_TSAN
#define QUENLO_TSAN 0
#endif

namespace {

using Stress = DetectorHost;

TEST_F(Stress, ThousandStartStopCyclesLeaveNothingBehind) {
  // Half a buffer: every cycle opens, starts, hands back a partial buffer, closes.
  UseFile(testaudio::Tone(440, 2048), "fast");
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  stop();
  size_t fds = CountFds(), threads = BaselineThreads();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(start(), QUENLO_HZ_STARTED) << "cycle " << i;
    ASSERT_EQ(stop(), 1) << "cycle " << i;
  }
  EXPECT_EQ(CountFds(), fds);
  EXPECT_EQ(CountThreads(threads), threads);
}

TEST_F(Stress, ReaderRacingTheAudioThreadAlwaysSeesAWholeNumber) {
  // Alternating tones, so the text keeps changing under the reader.
  std::vector<int16_t> s;
  for (int i = 0; i < 30; ++i) {
    auto t = testaudio::Tone(i % 2 ? 440 : 1000, 8192);
    s.insert(s.end(), t.begin(), t.end());
  }
  UseFile(s, "fast");
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, bad{0};
  std::set<std::string> seen;
  std::thread reader([&] {
    const QuenloChar* p = text();
    while (!done.load()) {
      std::string v = ReadResultText(p);
      if (!v.empty() && v != "440" && v != "1000") ++bad;
#if !QUENLO_TSAN
      // A host that reads unit by unit still finds digits and an end within five.
      int n = 0;
      while (n < 5 && p[n] != 0) {
        if (p[n] < '0' || p[n] > '9') ++bad;
        ++n;
      }
      if (n > 4) ++bad;
#endif
      if (seen.size() < 8) seen.insert(v);
      ++reads;
    }
  });
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(start(), QUENLO_HZ_STARTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several analyses, even under TSan
    stop();
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 1000);
  EXPECT_TRUE(seen.count("440") && seen.count("1000"));
  std::printf("reader: %ld reads, none torn\n", reads.load());
}

TEST_F(Stress, RestartsDuringRecordingAndAfterFailedStarts) {
  std::string good = dir_ + "/in.wav";
  ASSERT_TRUE(testaudio::WriteWav(good, testaudio::Tone(440, 16384 * 10)));
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  size_t fds = CountFds();
  for (int i = 0; i < 100; ++i) {
    bool fail = i % 3 == 2;
    setenv("QUENLO_WAVEIN_FILE", fail ? "/nonexistent.wav" : good.c_str(), 1);
    EXPECT_EQ(start(), fail ? QUENLO_HZ_NO_DEVICE : QUENLO_HZ_STARTED) << i;
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  stop();
  EXPECT_EQ(CountFds(), fds);
}

TEST_F(Stress, FourHostThreadsStartingAndStoppingTakeTurns) {
  // Half a buffer gives exactly one per recording; three and a half let the
  // analysis run on the device thread while other hosts start and stop.
  struct Case {
    int samples;
    int32_t most;  // the highest count one recording can give
  } cases[] = {{2048, 1}, {4096 * 3 + 2048, 4}};
  for (const Case& c : cases) {
    UseFile(testaudio::Tone(440, c.samples), "fast");
    ASSERT_EQ(start(), QUENLO_HZ_STARTED);
    stop();
    size_t fds = CountFds(), threads = BaselineThreads();
    std::atomic<int> badStarts{0}, badStops{0};
    std::vector<std::thread> hosts;
    for (int h = 0; h < 4; ++h) {
      hosts.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          if (start() != QUENLO_HZ_STARTED) ++badStarts;
          int32_t n = stop();
          // A stop after any start hands back at least the queued buffer.
          if (n < 1 || n > c.most) ++badStops;
        }
      });
    }
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(badStarts.load(), 0) << c.samples;
    EXPECT_EQ(badStops.load(), 0) << c.samples;
    // The last recording's count stands until the next start, however often stop is called.
    int32_t last = stop();
    EXPECT_GE(last, 1) << c.samples;
    EXPECT_LE(last, c.most) << c.samples;
    EXPECT_EQ(stop(), last) << c.samples;
    EXPECT_EQ(CountFds(), fds);
    EXPECT_EQ(CountThreads(threads), threads);
  }
}

TEST_F(Stress, UnloadDuringRecording200Times) {
  UseFile(testaudio::Tone(440, 16384 * 30), "realtime");
  start();
  stop();
  lib_.reset();
  size_t fds = CountFds(), threads = BaselineThreads();
  for (int i = 0; i < 200; ++i) {
    Load();
    ASSERT_EQ(start(), QUENLO_HZ_STARTED);
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // mid-analysis too
    lib_.reset();
  }
  EXPECT_EQ(CountFds(), fds);
  EXPECT_EQ(CountThreads(threads), threads);
}

}  // namespace
