// The detector against what a sound server and a host's limits can do to it:
// every call returns in bounded time with a sane count, a failure is a status
// code and one line that says why, and nothing is thrown across the exports.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/detector_host.h"
#include "support/timing.h"

extern char** environ;

namespace {

using testtiming::Clock;
using testtiming::Since;
using testtiming::Timed;

class CaptureFault : public DetectorHost {
 protected:
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    unsetenv("QUENLO_WAVEIN_DEVICE");
  }
};

TEST_F(CaptureFault, AFailedStartSaysWhyInTheLibrarysName) {
  setenv("QUENLO_WAVEIN_FILE", (dir_ + "/none.wav").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(), QUENLO_HZ_NO_DEVICE);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QuenloHZDetect: wave input: " + dir_ + "/none.wav: No such file or directory\n");
  UseFile(testaudio::Tone(440, 4096));
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(), QUENLO_HZ_STARTED);
  for (auto t0 = Clock::now(); Text() != "440" && Since(t0) < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(stop(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

#if defined(__SANITIZE_ADDRESS__)
#define QUENLO_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define QUENLO_SANITIZED 1
#define QUENLO_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENLO_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer)
#define QUENLO_SANITIZED 1
#define QUENLO_TSAN 1
#endif
#endif

#ifdef QUENLO_TSAN
// PulseAudio's client libraries are not instrumented: their lock-free memory
// pools look like races between their own threads.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulsecommon\nrace:libpulse.so\n"; }
#endif

#ifndef QUENLO_SANITIZED
// Room for small allocations, none for a thread's stack.
bool LimitAddressSpace() {
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) used = std::stoul(line.substr(7)) * 1024;
  }
  rlimit lim{used + (2u << 20), used + (2u << 20)};
  return used != 0 && setrlimit(RLIMIT_AS, &lim) == 0 && std::malloc(64u << 20) == nullptr;
}

// User-mode emulators do not pass an address-space limit on to the guest.
bool AddressLimitWorks() {
  pid_t pid = fork();
  if (pid == 0) _exit(LimitAddressSpace() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void StartWithoutRoomForAThread(int32_t (*start)(), int32_t (*stop)()) {
  if (!LimitAddressSpace()) _exit(3);
  int32_t r = start();
  stop();
  _exit(r == QUENLO_HZ_NO_DEVICE ? 0 : 10 + (r % 100));
}
#endif

TEST_F(CaptureFault, NoRoomForTheCaptureThreadIsNoDeviceNotACrash) {
#ifdef QUENLO_SANITIZED
  GTEST_SKIP() << "the sanitizers need the address space the limit takes away";
#else
  if (!AddressLimitWorks()) GTEST_SKIP() << "the address-space limit is not enforced here";
  UseFile(testaudio::Tone(440, 4096 * 4));
  // A fresh process: no stack of an earlier thread is cached for the new one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartWithoutRoomForAThread(start, stop), ::testing::ExitedWithCode(0), "");
#endif
}

#if QUENLO_HAVE_ALSA
// The device by name, or `default`: an unknown one is a failed open with ALSA's reason.
TEST_F(CaptureFault, NoAlsaDeviceSaysAlsasOwnReason) {
  std::string conf = dir_ + "/empty.conf";
  std::ofstream(conf) << "# no devices\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  const struct {
    const char* device;  // QUENLO_WAVEIN_DEVICE, or null
    const char* says;
  } cases[] = {
      {nullptr, "ALSA device default: Unknown PCM default (No such file or directory)"},
      {"", "ALSA device default: Unknown PCM default (No such file or directory)"},
      {"mic2", "ALSA device mic2: Unknown PCM mic2 (No such file or directory)"},
      {"hw:7", "ALSA device hw:7: Unknown PCM hw:7 (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device != nullptr ? c.device : "(unset)");
    if (c.device != nullptr) {
      setenv("QUENLO_WAVEIN_DEVICE", c.device, 1);
    } else {
      unsetenv("QUENLO_WAVEIN_DEVICE");
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(), QUENLO_HZ_NO_DEVICE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("QuenloHZDetect: wave input: ") + c.says + "\n");
    EXPECT_EQ(stop(), 0);
  }
}

// A private PulseAudio with a sine source, as ALSA's default device. Its client
// keeps the shared-memory transport: that is the one that hangs when the server dies.
class SoundServer {
 public:
  explicit SoundServer(const std::string& dir) : dir_(dir) {}
  ~SoundServer() { Kill(SIGKILL); }

  // Started again after a kill, in the same folder: clients find it where they did.
  bool Start(int hz = 880) {
    std::string run = dir_ + "/run", log = dir_ + "/pulse.log";
    mkdir(run.c_str(), 0700);
    std::remove((run + "/pulse/native").c_str());  // a killed server leaves its socket behind
    std::remove((run + "/pulse/pid").c_str());
    std::string sine = "module-sine-source frequency=" + std::to_string(hz) + " rate=16384";
    std::vector<std::string> env = {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + run};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
                          // The source first: a client let in by the socket finds it there.
                          "-L", sine.c_str(), "-L", "module-native-protocol-unix", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int r = posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) {
      pid_ = -1;
      return false;
    }
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    std::string conf = dir_ + "/asound.conf";
    std::ofstream(conf) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    struct stat st {};
    for (auto t0 = Clock::now(); Since(t0) < 10;) {
      if (stat((run + "/pulse/native").c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  pid_t pid() const { return pid_; }
  void Kill(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    kill(pid_, SIGCONT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

#if QUENLO_EMULATED
// Whether this process has a connection to the server, as the server lists its clients.
bool IsClientOf(const SoundServer& server) {
  if (server.pid() <= 0) return false;
  FILE* p = popen("pactl list clients 2>/dev/null", "r");
  if (p == nullptr) return false;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out.find("application.process.id = \"" + std::to_string(getpid()) + "\"") != std::string::npos;
}
#endif

class ServerFault : public CaptureFault, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    CaptureFault::SetUp();
    server_.reset(new SoundServer(dir_));
    ASSERT_TRUE(server_->Start()) << "pulseaudio did not start";
  }
  void TearDown() override {
    server_.reset();
    CaptureFault::TearDown();
  }
  std::unique_ptr<SoundServer> server_;
};

// Killed or frozen 0.3 s into a recording: the moment that left snd_pcm_readi
// blocked for good. Stop returns at once or after a second with a sane count;
// the next start opens afresh or says there is no device, also in bounded time.
TEST_P(ServerFault, StopAndRestartReturnWhenTheServerDiesOrFreezesMidRecording) {
  const int sig = GetParam();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server_->Signal(sig);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int32_t count = -1;
  double stopTime = Timed([&] { count = stop(); });
  EXPECT_LT(stopTime, 2.0);
  // The sine source delivers in bursts of two seconds: at most one burst and
  // the buffer handed back.
  EXPECT_GE(count, 0);
  EXPECT_LE(count, 9);
  int32_t again = 0;
  double startTime = Timed([&] { again = start(); });
  EXPECT_LT(startTime, 2.0);
  EXPECT_TRUE(again == QUENLO_HZ_NO_DEVICE || again == QUENLO_HZ_STARTED) << again;
  EXPECT_LT(Timed([&] { stop(); }), 2.0);
  if (sig == SIGSTOP) {
    // Thawed, the server serves a new recording.
    server_->Signal(SIGCONT);
    ASSERT_EQ(start(), QUENLO_HZ_STARTED);
    EXPECT_TRUE(WaitForText("880", 6));
    EXPECT_LT(Timed([&] { stop(); }), 2.0);
  }
  std::printf("signal %d: stop %.3f s (count %d), restart %.3f s (%d)\n", sig, stopTime, count, startTime,
              again);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerFault, ::testing::Values(SIGKILL, SIGTERM, SIGSTOP),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGKILL   ? "Killed"
                                              : p.param == SIGTERM ? "Terminated"
                                                                   : "Stopped");
                         });

// Audio flowing, then the server goes away: the device is gone. Capture stops
// delivering, says so at most once, and stop still returns at once.
TEST_F(CaptureFault, TheServerGoingAwayWhileAudioFlowsIsSaidOnce) {
  SoundServer server(dir_);
  ASSERT_TRUE(server.Start());
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  ASSERT_TRUE(WaitForText("880", 6));
  server.Kill(SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int32_t count = -1;
  EXPECT_EQ(Text(), "");  // no server, no tone
  EXPECT_LT(Timed([&] { count = stop(); }), 2.0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GE(count, 1);
  const std::string stopped = "QuenloHZDetect: wave input: capture stopped: ALSA device default: ";
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.compare(0, stopped.size(), stopped), 0) << err;
  std::printf("after the server's death: count %d, said: %s\n", count, err.c_str());
}

// The server killed while audio flows and started again 2 s later with another
// tone: the text goes empty, then shows the new tone without a new start, and
// the standard error says both once.
TEST_F(CaptureFault, AServerKilledAndStartedAgainIsHeardAgainWithoutARestart) {
  SoundServer server(dir_);
  ASSERT_TRUE(server.Start(880));
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  ASSERT_TRUE(WaitForText("880", 6));
  server.Kill(SIGKILL);
  auto killed = Clock::now();
  while (!Text().empty() && Since(killed) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  double toEmpty = Since(killed);
  EXPECT_EQ(Text(), "");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(Text(), "");
  ASSERT_TRUE(server.Start(440));
  auto back = Clock::now();
  while (Text() != "440" && Since(back) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double toTone = Since(back);
  int32_t count = -1;
  bool again = false;
#if QUENLO_EMULATED
  // Under qemu-user (only there: never in 30 runs side by side on x86-64), about
  // one run in ten has the new stream's start wait for good inside the pulse
  // plug-in, the emulated threads of libpulse's main loop never waking it. The
  // server goes and comes back once more; only two such waits, each with this
  // process a client of the server that came back, are that limit.
  if (Text() != "440") {
    bool connected = IsClientOf(server);
    server.Kill(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(server.Start(440));
    for (auto t0 = Clock::now(); Text() != "440" && Since(t0) < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Text() != "440") {
      connected = connected && IsClientOf(server);
      EXPECT_LT(Timed([&] { count = stop(); }), 2.0);
      std::string said = testing::internal::GetCapturedStderr();
      if (said.find("resumed") != std::string::npos) FAIL() << "resumed but no tone: " << said;
      if (!connected) FAIL() << "not back on the returned server: " << said;
      GTEST_SKIP() << "both emulated starts hung in the pulse plug-in: " << said;
    }
    again = true;
  }
#endif
  EXPECT_EQ(Text(), "440");
  EXPECT_LT(Timed([&] { count = stop(); }), 2.0);
  EXPECT_GE(count, 3);  // the count went on: buffers before the kill and after the return
  std::string err = testing::internal::GetCapturedStderr();
  const std::string stopped = "QuenloHZDetect: wave input: capture stopped: ALSA device default: ";
  const std::string resumed = "QuenloHZDetect: wave input: capture resumed: ALSA device default\n";
  EXPECT_EQ(err.compare(0, stopped.size(), stopped), 0) << err;
  // A second return may add what the hung start says when its server goes.
  if (!again) {
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  }
  EXPECT_TRUE(err.size() > resumed.size() &&
              err.compare(err.size() - resumed.size(), std::string::npos, resumed) == 0)
      << err;
  std::printf("killed: text empty after %.3f s; started again: 440 shown after %.3f s; count %d; said: %s",
              toEmpty, toTone, count, err.c_str());
}

// A frozen server delivers nothing and reports nothing, and the capture thread
// may be held inside the plug-in: the text still goes empty once nothing has come
// for well over a buffer's time, and stop returns within a second.
TEST_F(CaptureFault, AFrozenServerEmptiesTheTextAfterThreeSeconds) {
  SoundServer server(dir_);
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  ASSERT_TRUE(WaitForText("880", 6));
  server.Signal(SIGSTOP);
  auto frozen = Clock::now();
  while (!Text().empty() && Since(frozen) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double toEmpty = Since(frozen);
  EXPECT_EQ(Text(), "");
  EXPECT_GT(toEmpty, 1.0);  // silence, unlike a failure, takes its time
  EXPECT_LT(Timed([&] { stop(); }), 2.0);
  std::printf("frozen: text empty after %.3f s\n", toEmpty);
}

// Unloading the library while the server is frozen mid-recording: dlclose
// returns at once and leaves the library mapped for the device thread, which
// comes back into it when the server thaws and dies. A host that loads the
// library again can stop that recording.
TEST_F(CaptureFault, UnloadWhileTheServerIsFrozenReturnsAndKeepsTheCodeMapped) {
  SoundServer server(dir_);
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(start(), QUENLO_HZ_STARTED);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(Timed([&] { lib_.reset(); }), 2.0);
  void* still = dlopen(QUENLO_HZDETECT_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr);
  if (still != nullptr) dlclose(still);
  server.Signal(SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server.Kill(SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Load();
  int32_t count = -1;
  EXPECT_LT(Timed([&] { count = stop(); }), 2.0);
  EXPECT_GE(count, 0);
}

// The host exits while recording from a frozen server: exit takes about the
// second the library waits for its capture thread, then goes on.
[[noreturn]] void ExitWhileTheServerIsFrozen(int32_t (*start)(), pid_t server) {
  if (start() != QUENLO_HZ_STARTED) _exit(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(server, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::exit(0);
}

TEST_F(CaptureFault, ExitWhileTheServerIsFrozenReturns) {
  SoundServer server(dir_);
  ASSERT_TRUE(server.Start());
  GTEST_FLAG_SET(death_test_style, "fast");
  double took = Timed([&] {
    EXPECT_EXIT(ExitWhileTheServerIsFrozen(start, server.pid()), ::testing::ExitedWithCode(0), "");
  });
  EXPECT_LT(took - 0.5, 2.5);  // ThreadSanitizer's runtime alone sleeps a second at exit
  std::printf("exit with the server frozen: %.3f s after the freeze\n", took - 0.5);
}

// The callback taking six times longer than the device buffers. The pulse
// plug-in reports no overrun for capture (the server drops what does not fit), so
// what must hold is that capture carries on with whole buffers afterwards.
struct SlowHost {
  std::atomic<int> buffers{0};
  std::atomic<bool> slow{true};
  std::atomic<bool> requeue{true};
  std::vector<DWORD> bytes;
};

void CALLBACK SlowCallback(HWAVEIN hwi, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* host = reinterpret_cast<SlowHost*>(instance);
  auto* h = reinterpret_cast<WAVEHDR*>(p1);
  if (msg != WIM_DATA) return;
  if (host->slow.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  host->bytes.push_back(h->dwBytesRecorded);
  ++host->buffers;
  if (host->requeue) waveInAddBuffer(hwi, h, sizeof(WAVEHDR));
}

TEST_F(CaptureFault, CaptureCarriesOnInWholeBuffersAfterASlowCallback) {
  SoundServer server(dir_);
  ASSERT_TRUE(server.Start());
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};
  SlowHost host;
  HWAVEIN h = nullptr;
  MMRESULT opened = 1;
  double openTime = Timed([&] {
    opened = waveInOpen(&h, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&SlowCallback),
                        reinterpret_cast<DWORD_PTR>(&host), CALLBACK_FUNCTION);
  });
  ASSERT_EQ(opened, 0u);
  std::printf("ALSA's pulse device opened in %.3f s\n", openTime);
  std::vector<char> mem(8192);
  WAVEHDR hdr{};
  hdr.lpData = mem.data();
  hdr.dwBufferLength = 8192;
  ASSERT_EQ(waveInPrepareHeader(h, &hdr, sizeof hdr), 0u);
  ASSERT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), 0u);
  ASSERT_EQ(waveInStart(h), 0u);
  auto t0 = Clock::now();
  while (host.buffers < 12 && Since(t0) < 12) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(host.buffers.load(), 12);
  host.requeue = false;
  EXPECT_LT(Timed([&] { waveInStop(h); }), 2.0);
  waveInReset(h);
  waveInUnprepareHeader(h, &hdr, sizeof hdr);
  EXPECT_EQ(waveInClose(h), 0u);
  std::vector<DWORD> whole(host.bytes.begin(), host.bytes.begin() + std::min<size_t>(host.bytes.size(), 12));
  EXPECT_EQ(whole, std::vector<DWORD>(whole.size(), 8192u));
}
#endif

}  // namespace
