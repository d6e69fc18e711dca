// The detector library as a host sees it: loaded at run time, driven through its
// four exports, capturing through the file-backed source or ALSA.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/detector_host.h"

namespace {

// alsa-lib caches its configuration for the life of the process; keep it loaded
// while the detector comes and goes, so that cache is not taken for a leak.
void* const g_alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NODELETE);

using Detector = DetectorHost;

TEST_F(Detector, TextIsEmptyBeforeRecordingAndThePointerNeverChanges) {
  QuenloChar* p = text();
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(pitch(), 0);
  EXPECT_EQ(text(), p);
  UseFile(testaudio::Tone(440, 4096 * 3));
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  ASSERT_TRUE(WaitForText("440"));
  EXPECT_EQ(text(), p);
  stop();
  EXPECT_EQ(text(), p);
}

TEST_F(Detector, NoCaptureDeviceGivesOneAndACountOfZero) {
  setenv("QUENLO_WAVEIN_FILE", (dir_ + "/no-such.wav").c_str(), 1);
  EXPECT_EQ(start(), QUENLO_HZ_NO_DEVICE);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(pitch(), 0);
}

TEST_F(Detector, OneAndAHalfBuffersCountTwoAndStopTwiceAgrees) {
  UseFile(testaudio::Tone(440, 4096 + 2048));
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  ASSERT_TRUE(WaitForText("440"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stop(), 2);  // one completed, one handed back on stop
  EXPECT_EQ(stop(), 2);
  EXPECT_EQ(Text(), "440");  // the last estimate stays
}

TEST_F(Detector, EstimatesFollowTheRecording) {
  // Only the last of five buffers is analysed as 1200 Hz: once the text says so,
  // the recording has ended, and the count is settled whatever the timing.
  std::vector<int16_t> s = testaudio::Tone(300, 4096 * 4);
  std::vector<int16_t> b = testaudio::Tone(1200, 4096);
  s.insert(s.end(), b.begin(), b.end());
  UseFile(s);
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  ASSERT_TRUE(WaitForText("1200"));
  EXPECT_EQ(stop(), 6);  // five complete, the empty sixth handed back
  EXPECT_EQ(Text(), "1200");
  EXPECT_NEAR(pitch(), 120000, 50);  // the last buffer's, kept after the stop
}

TEST_F(Detector, RestartWhileRecordingClosesTheOldDevice) {
  UseFile(testaudio::Tone(440, 16384 * 20), "realtime");
  start();  // a first recording brings up whatever the process keeps for good
  stop();
  size_t fds = CountFds(), threads = BaselineThreads();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(start(), QUENLO_HZ_STARTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(stop(), 2);  // the counter starts again with each start
  EXPECT_EQ(CountFds(), fds);
  EXPECT_EQ(CountThreads(threads), threads);
}

TEST_F(Detector, RestartAfterAFailedStart) {
  setenv("QUENLO_WAVEIN_FILE", (dir_ + "/no-such.wav").c_str(), 1);
  EXPECT_EQ(start(), QUENLO_HZ_NO_DEVICE);
  UseFile(testaudio::Tone(1000, 4096));
  EXPECT_EQ(start(), QUENLO_HZ_STARTED);
  EXPECT_TRUE(WaitForText("1000"));
  EXPECT_EQ(stop(), 2);  // the one buffer of the file, then the empty one handed back
}

TEST_F(Detector, UnloadWhileRecordingStopsTheDevice) {
  UseFile(testaudio::Tone(440, 16384 * 30), "realtime");
  start();  // a first recording brings up whatever the process keeps for good
  stop();
  lib_.reset();
  size_t fds = CountFds(), threads = BaselineThreads();
  for (int i = 0; i < 40; ++i) {
    Load();
    ASSERT_EQ(start(), QUENLO_HZ_STARTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 == 0 ? 260 : i % 5));
    lib_.reset();  // dlclose with the device running
  }
  EXPECT_EQ(CountFds(), fds);
  EXPECT_EQ(CountThreads(threads), threads);
}

// No room for the capture thread: the platform's failure must come back as "no
// device", not as an exception through the export, and the next start recovers.
void StartWithoutRoomForAThread(int32_t (*start)(), int32_t (*stop)()) {
  pthread_attr_t normal, huge;
  pthread_getattr_default_np(&normal);
  pthread_getattr_default_np(&huge);
  pthread_attr_setstacksize(&huge, sizeof(void*) == 8 ? size_t(1) << 62 : size_t(3) << 30);
  pthread_setattr_default_np(&huge);
  int32_t failed = start();
  int32_t count = stop();
  pthread_setattr_default_np(&normal);
  int32_t again = start();
  stop();
  std::fprintf(stderr, "start without a thread %d, stop %d, start again %d\n", failed, count, again);
  std::fflush(nullptr);
  std::_Exit(failed == QUENLO_HZ_NO_DEVICE && count == 0 && again == QUENLO_HZ_STARTED ? 0 : 1);
}

TEST_F(Detector, NoRoomForTheCaptureThreadGivesOne) {
  UseFile(testaudio::Tone(440, 4096));
  EXPECT_EXIT(StartWithoutRoomForAThread(start, stop), ::testing::ExitedWithCode(0), "");
}

#if QUENLO_HAVE_ALSA
// ALSA's default device, as configured by the test: a `file` PCM that plays a
// raw tone into the capture side.
class AlsaDetector : public Detector, public ::testing::WithParamInterface<double> {
 protected:
  void UseAlsaTone(double hz) {
    std::string raw = dir_ + "/tone.raw", conf = dir_ + "/asound.conf";
    ASSERT_TRUE(testaudio::WriteRaw(raw, testaudio::Tone(hz, 16384 * 4)));
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                        << "  file \"/dev/null\"\n  infile \"" << raw << "\"\n  format \"raw\"\n}\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
};

TEST_P(AlsaDetector, PublishesTheTone) {
  UseAlsaTone(GetParam());
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  EXPECT_TRUE(WaitForText(std::to_string(static_cast<int>(GetParam()))));
  // Within a tuner's range, up to C7 and a little more.
  if (GetParam() <= 2100) {
    EXPECT_TRUE(WaitForPitch(static_cast<int32_t>(GetParam() * 100))) << pitch();
  }
  EXPECT_GE(stop(), 1);
}

INSTANTIATE_TEST_SUITE_P(Tones, AlsaDetector, ::testing::Values(440.0, 1000.0, 2500.0));

TEST_F(Detector, AlsaWithoutADefaultDeviceGivesOne) {
  std::string conf = dir_ + "/empty.conf";
  std::ofstream(conf) << "# no devices\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  EXPECT_EQ(start(), QUENLO_HZ_NO_DEVICE);
  EXPECT_EQ(stop(), 0);
}
#endif

}  // namespace
