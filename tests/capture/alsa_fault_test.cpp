// ALSA's recovery paths, on a test-made device (fault_pcm.cpp) that
// overruns, suspends, freezes or goes away on command: capture goes on in whole
// buffers after what can be recovered, says once what cannot, comes back when the
// device does, and stop returns at once. And devices whose buffer is smaller
// than what the reader holds ahead: nothing is lost to a read that is too long.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/detector_host.h"
#include "support/timing.h"

namespace {

// alsa-lib caches its configuration and plug-ins for the life of the process;
// keep it loaded while the detector comes and goes, so that is not taken for a leak.
void* const g_alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NODELETE);

using testtiming::Clock;
using testtiming::Since;
using testtiming::Timed;

// Two and a half buffers of 4096 frames: the fault strikes mid-buffer.
constexpr int kFaultAt = 4096 * 2 + 2048;

struct Case {
  const char* name;
  const char* fields;                  // the device's fault, in its configuration's words
  std::vector<std::string> recovery;   // what the reader does about it, in the device's log
  std::vector<std::string> otherwise;  // or this, where alsa-lib hides the plug-in's answer
};

const Case kCases[] = {
    {"Overrun", "fault \"overrun\"", {"overrun", "prepare", "start"}, {}},
    {"Suspend", "fault \"suspend\"", {"suspend", "resume: ok"}, {}},
    // alsa-lib 1.2.8 answers 0 for an I/O plug-in's resume, whatever the plug-in
    // said; the device still suspended, the reader prepares it.
    {"SuspendResumeAgain",
     "fault \"suspend\" resume_again 3",
     {"suspend", "resume: again", "resume: again", "resume: again", "resume: ok"},
     {"suspend", "resume: again", "prepare", "start"}},
    {"SuspendResumeFails",
     "fault \"suspend\" resume_fails true",
     {"suspend", "resume: fails", "prepare", "start"},
     {}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Buffers as the callback saw them; requeued while recording.
struct Host {
  std::mutex mtx;
  std::vector<std::vector<int16_t>> buffers;
  std::atomic<bool> requeue{true};
  std::atomic<int> stalled{0};
  std::string log;  // where each buffer's callback is written down, if anywhere
  size_t Count() {
    std::lock_guard<std::mutex> lk(mtx);
    return buffers.size();
  }
};

void CALLBACK Collect(HWAVEIN hwi, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* host = reinterpret_cast<Host*>(instance);
  if (msg == WIM_STALLED) ++host->stalled;
  if (msg != WIM_DATA) return;
  auto* h = reinterpret_cast<WAVEHDR*>(p1);
  const auto* s = reinterpret_cast<const int16_t*>(h->lpData);
  {
    std::lock_guard<std::mutex> lk(host->mtx);
    host->buffers.emplace_back(s, s + h->dwBytesRecorded / 2);
  }
  if (!host->log.empty()) std::ofstream(host->log, std::ios::app) << "callback\n";
  if (host->requeue) waveInAddBuffer(hwi, h, sizeof(WAVEHDR));
}

// Where the counter jumps inside a buffer (frames lost and joined up), or -1.
long FirstJump(const std::vector<int16_t>& b) {
  for (size_t i = 1; i < b.size(); ++i) {
    if (static_cast<uint16_t>(b[i] - b[i - 1]) != 1) return static_cast<long>(i);
  }
  return -1;
}

class AlsaFault : public DetectorHost {
 protected:
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("QUENLO_WAVEIN_DEVICE");
  }

  // The device as PCM `name`, plugged in while the file present_ is there.
  void UseDevice(const std::string& fields, const std::string& name = "!default") {
    log_ = dir_ + "/device.log";
    present_ = dir_ + "/plugged";
    std::remove(log_.c_str());
    std::string conf = dir_ + "/asound.conf";
    std::ofstream(conf) << "pcm_type.quenlofault { lib \"" << QUENLO_FAULT_PCM << "\" }\n"
                        << "pcm." << name << " { type quenlofault at " << kFaultAt << " log \"" << log_
                        << "\" present \"" << present_ << "\" " << fields << " }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    PlugIn("");
  }
  // What the new microphone hears: a number of hertz, or nothing for the old tone.
  void PlugIn(const std::string& hears) { std::ofstream(present_) << hears; }
  bool PluggedIn() { return std::ifstream(present_).good(); }
  void Unplug() { std::remove(present_.c_str()); }
  std::vector<std::string> Log() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The log from the fault on.
  std::vector<std::string> Recovery() {
    std::vector<std::string> all = Log(), from;
    auto it = std::find_if(all.begin(), all.end(), [](const std::string& l) {
      return l == "overrun" || l == "suspend" || l == "freeze" || l == "removed";
    });
    from.assign(it, all.end());
    return from;
  }
  bool WaitFor(const std::function<bool()>& done, double seconds) {
    for (auto t0 = Clock::now(); Since(t0) < seconds;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  // Records with two buffers through the waveform calls until `until` says so;
  // returns the time the stop took.
  double Record(Host* host, const std::function<bool()>& until) {
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Collect),
                         reinterpret_cast<DWORD_PTR>(host), CALLBACK_FUNCTION),
              0u);
    if (h == nullptr) return -1;
    std::vector<char> mem(2 * 8192);
    WAVEHDR hdr[2]{};
    for (int i = 0; i < 2; ++i) {
      hdr[i].lpData = mem.data() + i * 8192;
      hdr[i].dwBufferLength = 8192;
      EXPECT_EQ(waveInPrepareHeader(h, &hdr[i], sizeof hdr[i]), 0u);
      EXPECT_EQ(waveInAddBuffer(h, &hdr[i], sizeof hdr[i]), 0u);
    }
    EXPECT_EQ(waveInStart(h), 0u);
    EXPECT_TRUE(WaitFor(until, 8));
    host->requeue = false;
    double took = Timed([&] { waveInStop(h); });
    waveInReset(h);
    for (auto& x : hdr) waveInUnprepareHeader(h, &x, sizeof x);
    EXPECT_EQ(waveInClose(h), 0u);
    return took;
  }

  std::string log_;
  std::string present_;
};

// Standard error's lines, each without the program's or library's name.
std::vector<std::string> Lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    size_t at = l.find(": wave input: ");
    lines.push_back(at == std::string::npos ? l : l.substr(at + 2));
  }
  return lines;
}

class AlsaRecovery : public AlsaFault, public ::testing::WithParamInterface<Case> {
 protected:
  void ExpectRecovery() {
    std::vector<std::string> seen = Recovery();
    if (!GetParam().otherwise.empty() && seen == GetParam().otherwise) return;
    EXPECT_EQ(seen, GetParam().recovery);
  }
};

// The counter through the waveform calls: every buffer handed back while
// recording is whole and without a jump, and there are buffers after the fault.
TEST_P(AlsaRecovery, CaptureGoesOnInWholeBuffersWithoutAGap) {
  UseDevice(std::string(GetParam().fields) + " signal \"counter\"");
  Host host;
  testing::internal::CaptureStderr();
  size_t atFault = 0;
  double stopTime = Record(&host, [&] {
    if (atFault == 0 && !Recovery().empty()) atFault = host.Count() + 1;
    return atFault > 0 && host.Count() >= atFault + 4;
  });
  EXPECT_LT(stopTime, 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ExpectRecovery();
  std::lock_guard<std::mutex> lk(host.mtx);
  ASSERT_GE(host.buffers.size(), atFault + 4);
  long jumps = 0;
  for (size_t i = 0; i < host.buffers.size(); ++i) {
    const auto& b = host.buffers[i];
    EXPECT_EQ(FirstJump(b), -1) << "buffer " << i << " of " << host.buffers.size();
    if (i < atFault + 4) {
      EXPECT_EQ(b.size(), 4096u) << "buffer " << i;
    }
    if (i > 0 && !b.empty() && !host.buffers[i - 1].empty() &&
        static_cast<uint16_t>(b.front() - host.buffers[i - 1].back()) != 1) {
      ++jumps;
    }
  }
  // The frames lost to the fault fall between two buffers.
  EXPECT_EQ(jumps, 1);
  std::printf("%s: %zu buffers, %zu after the fault, stop %.3f s\n", GetParam().name, host.buffers.size(),
              host.buffers.size() - atFault, stopTime);
}

// The same fault under the detector: the tone after it (1000 Hz, 440 before) is
// read, and stop returns at once.
TEST_P(AlsaRecovery, TheTextReadsTheToneAfterTheFault) {
  UseDevice(std::string(GetParam().fields) + " signal \"tone\" hz 440 hz_after 1000");
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  EXPECT_TRUE(WaitFor([&] { return Text() == "1000"; }, 6)) << Text();
  int32_t count = 0;
  double stopTime = Timed([&] { count = stop(); });
  EXPECT_LT(stopTime, 1.0);
  std::printf("%s: count %d, stop %.3f s\n", GetParam().name, count, stopTime);
  EXPECT_GE(count, 4);  // two before the fault, the one analysed after it, the one handed back
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ExpectRecovery();
}

INSTANTIATE_TEST_SUITE_P(Faults, AlsaRecovery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

const char kGone[] = "wave input: capture stopped: ALSA device default: No such device\n";

// The device gone two and a half buffers in, and not back: one line with ALSA's
// reason, the callback told once, no buffer after it, and stop hands back the
// half-filled one at once.
TEST_F(AlsaFault, RemovalIsSaidOnceAndNothingComesAfterIt) {
  UseDevice("fault \"remove\" signal \"counter\"");
  Host host;
  testing::internal::CaptureStderr();
  size_t atRemoval = 0;
  double stopTime = Record(&host, [&] {
    if (Recovery().empty()) return false;
    atRemoval = host.Count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(stopTime, 1.0);
  std::printf("removal: stop %.3f s, said: %s", stopTime, err.c_str());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.size() > sizeof kGone &&
              err.compare(err.size() - (sizeof kGone - 1), std::string::npos, kGone) == 0)
      << err;
  EXPECT_EQ(Recovery(), std::vector<std::string>{"removed"});
  EXPECT_EQ(host.stalled.load(), 1);
  std::lock_guard<std::mutex> lk(host.mtx);
  EXPECT_EQ(atRemoval, 2u);
  std::vector<size_t> sizes;
  for (const auto& b : host.buffers) {
    sizes.push_back(b.size());
    EXPECT_EQ(FirstJump(b), -1);
  }
  // Two whole, the half stop hands back, the empty one reset hands back.
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 2048, 0}));
}

// Under the detector: the count is the two buffers delivered and the one
// handed back, the line is said in the library's name, and the text is empty:
// a device that is gone hears no tone.
TEST_F(AlsaFault, RemovalUnderTheDetectorCountsWhatCameAndTheOneHandedBack) {
  UseDevice("fault \"remove\" signal \"tone\"");
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  EXPECT_TRUE(WaitFor([&] { return !Recovery().empty(); }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int32_t count = -1;
  EXPECT_LT(Timed([&] { count = stop(); }), 1.0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(stop(), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("QuenloHZDetect: ") + kGone);
  EXPECT_EQ(Text(), "");
}

// Unplugged and plugged back 1.5 s later, under its own name: the callback
// hears once that capture stopped, no buffer comes while the device is away,
// the same queued buffers fill again in whole, and two lines say so.
TEST_F(AlsaFault, ADeviceUnpluggedAndPluggedBackFillsTheSameBuffersAgain) {
  UseDevice("signal \"counter\"", "mic2");
  setenv("QUENLO_WAVEIN_DEVICE", "mic2", 1);
  Host host;
  testing::internal::CaptureStderr();
  size_t atRemoval = 0, whileAway = 0, atReturn = 0;
  double toStalled = -1, toFirstBuffer = -1;
  double stopTime = Record(&host, [&] {
    if (!WaitFor([&] { return host.Count() >= 2; }, 5)) return true;
    Unplug();
    auto removed = Clock::now();
    if (WaitFor([&] { return host.stalled > 0; }, 5)) toStalled = Since(removed);
    atRemoval = host.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a reopen or more fails meanwhile
    whileAway = host.Count();
    PlugIn("");
    auto back = Clock::now();
    if (WaitFor([&] { return host.Count() > whileAway; }, 5)) toFirstBuffer = Since(back);
    atReturn = whileAway;
    WaitFor([&] { return host.Count() >= atReturn + 4; }, 5);
    return true;
  });
  std::vector<std::string> said = Lines(testing::internal::GetCapturedStderr());
  EXPECT_LT(stopTime, 1.0);
  EXPECT_EQ(said, (std::vector<std::string>{"wave input: capture stopped: ALSA device mic2: No such device",
                                            "wave input: capture resumed: ALSA device mic2"}));
  EXPECT_EQ(host.stalled.load(), 1);
  EXPECT_GE(atRemoval, 2u);
  EXPECT_EQ(whileAway, atRemoval);
  EXPECT_GE(toStalled, 0);
  EXPECT_LT(toStalled, 2.0);
  EXPECT_GE(toFirstBuffer, 0);
  std::lock_guard<std::mutex> lk(host.mtx);
  ASSERT_GE(host.buffers.size(), atReturn + 4);
  for (size_t i = 0; i < atReturn + 4; ++i) {
    // The half buffer from before the removal does not join up with the new frames.
    EXPECT_EQ(host.buffers[i].size(), 4096u) << "buffer " << i;
    EXPECT_EQ(FirstJump(host.buffers[i]), -1) << "buffer " << i;
  }
  std::printf("unplugged: callback told after %.3f s; plugged back: first buffer after %.3f s; stop %.3f s\n",
              toStalled, toFirstBuffer, stopTime);
}

// Under the detector: the text goes empty when the device goes, the new
// microphone's tone shows when it is back, and the count goes on.
TEST_F(AlsaFault, UnderTheDetectorTheTextGoesEmptyAndTheNewToneShowsWhenTheDeviceIsBack) {
  UseDevice("signal \"tone\" hz 440");
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  EXPECT_TRUE(WaitFor([&] { return Text() == "440"; }, 5)) << Text();
  EXPECT_TRUE(WaitFor([&] { return std::abs(pitch() - 44000) <= 50; }, 5)) << pitch();
  Unplug();
  auto removed = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return Text().empty(); }, 5)) << Text();
  double toEmpty = Since(removed);
  // The pitch goes with the text: a lost microphone plays no note.
  EXPECT_EQ(pitch(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(pitch(), 0);
  PlugIn("1000");
  auto back = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return Text() == "1000"; }, 8)) << Text();
  EXPECT_TRUE(WaitFor([&] { return std::abs(pitch() - 100000) <= 50; }, 5)) << pitch();
  double toTone = Since(back);
  int32_t count = 0;
  EXPECT_LT(Timed([&] { count = stop(); }), 1.0);
  // Two before the removal, at least one after the return, the one handed back.
  EXPECT_GE(count, 4);
  EXPECT_EQ(Text(), "1000");
  EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"wave input: capture stopped: ALSA device default: No such device",
                                      "wave input: capture resumed: ALSA device default"}));
  std::printf("removed: text empty after %.3f s; back: 1000 Hz shown after %.3f s; count %d\n", toEmpty,
              toTone, count);
}

// Frames stop coming without an error: the text goes empty once the device
// has been silent for well over a buffer's time, and nothing is said.
TEST_F(AlsaFault, TheTextGoesEmptyWhenTheDeviceFallsSilent) {
  UseDevice("fault \"freeze\" signal \"tone\"");
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  EXPECT_TRUE(WaitFor([&] { return Text() == "440"; }, 5)) << Text();
  ASSERT_TRUE(WaitFor([&] { return !Recovery().empty(); }, 5));
  auto frozen = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return Text().empty(); }, 8)) << Text();
  double toEmpty = Since(frozen);
  EXPECT_GT(toEmpty, 2.0);  // silence, unlike a failure, takes its time
  int32_t count = 0;
  EXPECT_LT(Timed([&] { count = stop(); }), 1.0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::printf("frozen: text empty after %.3f s\n", toEmpty);
}

// Devices whose buffer is smaller than the 3 s the reader holds ahead: ALSA's
// file PCM over a null slave (its buffer as asked, 8192 frames; it runs as fast
// as the reader), which hands back silence for a longer read, and the test device
// granting 1024 frames with 0.5 s blocks behind them, as a sound server's.
struct SmallBuffer {
  const char* name;
  bool file;  // the file PCM, else the test device
};

const SmallBuffer kSmallBuffers[] = {{"FilePcm", true}, {"DeviceOf1024FramesWithBlocks", false}};

void PrintTo(const SmallBuffer& c, std::ostream* os) { *os << c.name; }

class AlsaSmallBuffer : public AlsaFault, public ::testing::WithParamInterface<SmallBuffer> {
 protected:
  // The counter, or a 440 Hz tone.
  void UseSmallBuffer(bool counter) {
    if (!GetParam().file) {
      UseDevice(std::string("buffer 1024 burst 8192 signal ") +
                (counter ? "\"counter\"" : "\"tone\" hz 440"));
      return;
    }
    std::vector<int16_t> samples = testaudio::Tone(440, 16384 * 8);
    if (counter) {
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i & 0xffff);
    }
    std::string raw = dir_ + "/in.raw", conf = dir_ + "/asound.conf";
    ASSERT_TRUE(testaudio::WriteRaw(raw, samples));
    std::ofstream(conf) << "pcm.!default { type file slave.pcm { type null } file \"/dev/null\" infile \""
                        << raw << "\" format \"raw\" }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
};

// The counter through the waveform calls: the first buffers are whole, without a
// jump within or between them, nothing is said, and no callback comes while a
// block is half read.
TEST_P(AlsaSmallBuffer, EveryBufferIsWholeAndJoinsTheNext) {
  UseSmallBuffer(true);
  Host host;
  host.log = log_;
  testing::internal::CaptureStderr();
  constexpr size_t kChecked = 8;
  EXPECT_LT(Record(&host, [&] { return host.Count() >= kChecked; }), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::lock_guard<std::mutex> lk(host.mtx);
  ASSERT_GE(host.buffers.size(), kChecked);
  for (size_t i = 0; i < kChecked; ++i) {
    const auto& b = host.buffers[i];
    ASSERT_EQ(b.size(), 4096u) << "buffer " << i;
    EXPECT_EQ(FirstJump(b), -1) << "buffer " << i;
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(b.front() - host.buffers[i - 1].back()), 1) << "buffer " << i;
    }
  }
  std::vector<std::string> log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "read longer than the buffer"), 0);
  size_t blocks = 0, midBlock = 0;
  bool reading = false;
  for (const std::string& l : log) {
    if (l == "block: first frame read") reading = true;
    if (l == "block: last frame read") {
      reading = false;
      ++blocks;
    }
    if (l == "callback" && reading) ++midBlock;
  }
  EXPECT_EQ(midBlock, 0u);
  if (!GetParam().file) {
    EXPECT_GE(blocks, kChecked / 2);
  }
  std::printf("%s: %zu buffers, %zu blocks read whole\n", GetParam().name, host.buffers.size(), blocks);
}

// Under the detector: the first text published is the tone's.
TEST_P(AlsaSmallBuffer, TheFirstTextIsTheTone) {
  UseSmallBuffer(false);
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  std::string first;
  for (auto t0 = Clock::now(); first.empty() && Since(t0) < 5;) first = Text();
  EXPECT_EQ(first, "440");
  EXPECT_GE(stop(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Devices, AlsaSmallBuffer, ::testing::ValuesIn(kSmallBuffers),
                         [](const ::testing::TestParamInfo<SmallBuffer>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
