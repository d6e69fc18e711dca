// The POSIX waveform-input layer keeps the platform's rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/wave_in_rules.h"
#include "platform.h"
#include "support/audio.h"
#include "support/resident.h"

namespace {

// One 16-bit mono frame is 2 bytes, so 16384 frames a second make 32768 bytes a second. The tests'
// buffer sizes follow from this: 8192 bytes hold 4096 frames, a quarter of a second.
const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};

// What the callback saw, filled while the device runs and read by the test thread. The mutex
// guards the vectors, and data[i] and bytes[i] describe the same delivery, so the two must grow
// together.
struct Events {
  std::mutex mtx;
  std::vector<UINT> messages;
  std::vector<WAVEHDR*> data;
  std::vector<DWORD> bytes;
  // When set, the callback queues each finished buffer again at once, which keeps a recording
  // going without help from the test thread.
  bool requeue = false;
};

void CALLBACK OnEvent(HWAVEIN hwi, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* e = reinterpret_cast<Events*>(instance);
  auto* h = reinterpret_cast<WAVEHDR*>(p1);
  // The flag is copied under the lock and acted on after it is released, so the mutex is not held
  // while the callback calls into the device.
  bool requeue;
  {
    std::lock_guard<std::mutex> lk(e->mtx);
    e->messages.push_back(msg);
    // Only a data message carries a header in p1; the open and close messages do not, so h must
    // not be dereferenced before this return.
    if (msg != WIM_DATA) return;
    EXPECT_TRUE(h->dwFlags & WHDR_DONE);
    EXPECT_FALSE(h->dwFlags & WHDR_INQUEUE);
    e->data.push_back(h);
    // The count is copied now because a requeued header can be filled again, and its count
    // overwritten, before the test looks.
    e->bytes.push_back(h->dwBytesRecorded);
    requeue = e->requeue;
  }
  if (requeue) {
    EXPECT_EQ(waveInAddBuffer(hwi, h, sizeof(WAVEHDR)), 0u);
  }
}

class WaveIn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testaudio::TempDir();
    ASSERT_FALSE(dir_.empty());
    // Fast is the starting point for each test; those that measure time switch to realtime before
    // they open the device. The environment belongs to the whole process, so TearDown has to clear
    // it for the tests that follow.
    setenv("QUENLO_WAVEIN_PACE", "fast", 1);
  }
  void TearDown() override {
    unsetenv("QUENLO_WAVEIN_FILE");
    unsetenv("QUENLO_WAVEIN_PACE");
  }
  // A file of the given frames as the capture device.
  void UseFile(size_t frames, int rate = 16384) {
    // Every call writes the same path, so a later call in one test replaces the earlier file.
    std::string wav = dir_ + "/in.wav";
    ASSERT_TRUE(testaudio::WriteWav(wav, Ramp(frames), rate));
    setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
  }
  // Each sample holds its own frame number, so one sample read back from a buffer tells which
  // frame of the file landed there. The numbers wrap at 16 bits: frame 32768 is stored as -32768.
  static std::vector<int16_t> Ramp(size_t frames) {
    std::vector<int16_t> v(frames);
    for (size_t i = 0; i < frames; ++i) v[i] = static_cast<int16_t>(i);
    return v;
  }
  HWAVEIN Open() {
    HWAVEIN h = nullptr;
    // The callback gets the address of events_, so a device must be closed before the fixture goes
    // away. A function that returns a value cannot use ASSERT, so a failed open is recorded and
    // the handle is returned as it stands.
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(&OnEvent),
                         reinterpret_cast<DWORD_PTR>(&events_), CALLBACK_FUNCTION),
              0u);
    return h;
  }
  void Prepare(HWAVEIN h, WAVEHDR* hdr, std::vector<char>* mem, size_t bytes) {
    // The memory is sized before its address is taken; resizing the vector afterwards would leave
    // lpData pointing at freed storage.
    mem->assign(bytes, 0);
    *hdr = WAVEHDR{};
    hdr->lpData = mem->data();
    hdr->dwBufferLength = static_cast<DWORD>(bytes);
    ASSERT_EQ(waveInPrepareHeader(h, hdr, sizeof(WAVEHDR)), 0u);
  }
  size_t DataCount() {
    std::lock_guard<std::mutex> lk(events_.mtx);
    return events_.data.size();
  }
  // Polls every 2 ms and gives up after 5 seconds, so a stuck device fails the test instead of
  // hanging it. True means at least n deliveries; a test that needs an exact number checks
  // DataCount itself.
  bool WaitForData(size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (DataCount() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The device opened as h_ with n buffers of the given bytes (a_, then b_
  // and c_) prepared and queued.
  void OpenWithBuffers(int n, size_t bytes) {
    // At most three buffers are available. A failed ASSERT in here only leaves this helper, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    h_ = Open();
    WAVEHDR* hdr[] = {&a_, &b_, &c_};
    std::vector<char>* mem[] = {&ma_, &mb_, &mc_};
    for (int i = 0; i < n; ++i) Prepare(h_, hdr[i], mem[i], bytes);
    // Queued in the order a, b, c, which is the order in which the tests expect them back.
    for (int i = 0; i < n; ++i) ASSERT_EQ(waveInAddBuffer(h_, hdr[i], sizeof(WAVEHDR)), 0u);
  }

  std::string dir_;
  Events events_;
  HWAVEIN h_ = nullptr;
  // Members and not locals of the helper, since the device keeps using the headers and their
  // memory after OpenWithBuffers has returned.
  WAVEHDR a_{}, b_{}, c_{};
  std::vector<char> ma_, mb_, mc_;
};

TEST_F(WaveIn, OpenRefusals) {
  // Starts as a junk non-null value, so that finding nullptr afterwards proves the failed open
  // cleared it.
  HWAVEIN h = reinterpret_cast<HWAVEIN>(1);
  setenv("QUENLO_WAVEIN_FILE", (dir_ + "/missing.wav").c_str(), 1);
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), UINT(MMSYSERR_NODRIVER));
  EXPECT_EQ(h, nullptr);
  // The file exists and can be read but has a rate of 0, so the refusal is about the format and
  // not about a missing driver.
  UseFile(100, 0);
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT));
  UseFile(100);
  setenv("QUENLO_WAVEIN_PACE", "sometimes", 1);
  EXPECT_NE(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), 0u);
}

// One thread closes while others add buffers to and stop the same device, a
// buffer sometimes on its way back through a slow callback: every call answers
// (under the sanitizers: never from freed memory), and once the close has
// returned, every call is refused as a bad handle.
void CALLBACK SlowCallback(HWAVEIN, UINT msg, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  // The pause stretches the time a buffer spends between done and returned, so that the close and
  // the other calls have a fair chance to land inside it.
  if (msg == WIM_DATA) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST_F(WaveIn, CallsRacingACloseOnAnotherThreadAreRefusedNeverTouchFreedMemory) {
  // Enough frames that the file does not run dry quickly: a 256-byte buffer takes only 128 of
  // them.
  UseFile(1000000);
  for (int round = 0; round < 200; ++round) {
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(&SlowCallback), 0,
                         CALLBACK_FUNCTION),
              0u);
    WAVEHDR hdr[2];
    std::vector<char> mem[2];
    for (int i = 0; i < 2; ++i) Prepare(h, &hdr[i], &mem[i], 256);
    std::atomic<bool> closed{false};
    std::atomic<int> unexpected{0};
    auto call = [&](WAVEHDR* mine) {
      for (;;) {
        // Read before the two calls. If it is already true, the close had returned before either
        // call began, so both must be refused. Read afterwards, it could turn true in between and
        // condemn a call that rightly succeeded.
        const bool after = closed.load();
        MMRESULT add = waveInAddBuffer(h, mine, sizeof *mine);
        MMRESULT stop = waveInStop(h);
        // Still playing is a fair answer here: the thread offers its buffer again without waiting
        // for it to come back.
        if (add != MMSYSERR_NOERROR && add != WAVERR_STILLPLAYING && add != MMSYSERR_INVALHANDLE)
          ++unexpected;
        if (stop != MMSYSERR_NOERROR && stop != MMSYSERR_INVALHANDLE) ++unexpected;
        if (after && (add != MMSYSERR_INVALHANDLE || stop != MMSYSERR_INVALHANDLE)) ++unexpected;
        // Leaves once the closed flag was seen, or as soon as both calls find the handle gone,
        // which can happen before the flag is set.
        if (after || (add == MMSYSERR_INVALHANDLE && stop == MMSYSERR_INVALHANDLE)) return;
      }
    };
    // Each thread has a header of its own, so the only things they contend for are the device and
    // its queue.
    std::thread a(call, &hdr[0]), b(call, &hdr[1]);
    MMRESULT r;
    // A close is refused while buffers are queued, so a reset hands them back and the close is
    // tried again. The other threads may queue one in between, hence a loop and not a single
    // retry.
    for (;;) {
      waveInStart(h);
      if ((r = waveInClose(h)) != WAVERR_STILLPLAYING) break;
      waveInReset(h);
    }
    EXPECT_EQ(r, 0u);
    // Set only after waveInClose has returned; the threads' strict check rests on this order.
    closed = true;
    // Both threads are joined before the ASSERT, which may return: the threads use this round's
    // headers and counters, and destroying a joinable thread ends the process.
    a.join();
    b.join();
    ASSERT_EQ(unexpected.load(), 0) << "round " << round;
  }
}

TEST_F(WaveIn, BuffersFillInOrderAndCanBeRequeuedFromTheCallback) {
  // Exactly three buffers' worth of frames for two buffers, so the third delivery has to be a,
  // queued again by the callback.
  UseFile(3 * 4096);
  events_.requeue = true;
  ASSERT_NO_FATAL_FAILURE(OpenWithBuffers(2, 8192));
  EXPECT_TRUE(a_.dwFlags & WHDR_INQUEUE);
  ASSERT_EQ(waveInStart(h_), 0u);
  ASSERT_TRUE(WaitForData(3));
  // Both buffers are queued again by now, so a device that repeated the file or returned empty
  // buffers would show a fourth delivery within this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(DataCount(), 3u);  // the file has ended: quiet, not repeated
  EXPECT_EQ(events_.data, (std::vector<WAVEHDR*>{&a_, &b_, &a_}));
  EXPECT_EQ(events_.bytes, (std::vector<DWORD>{8192, 8192, 8192}));
  // Frames arrive once each, in order: the third buffer starts at frame 8192.
  int16_t first;
  std::memcpy(&first, a_.lpData, 2);
  EXPECT_EQ(first, 8192);
  // Must come before the reset, which returns the queued buffers through the callback. Were they
  // queued again there, they could be neither unprepared nor left behind by the close.
  events_.requeue = false;
  EXPECT_EQ(waveInReset(h_), 0u);
  EXPECT_EQ(waveInUnprepareHeader(h_, &a_, sizeof a_), 0u);
  EXPECT_EQ(waveInUnprepareHeader(h_, &b_, sizeof b_), 0u);
  EXPECT_EQ(waveInClose(h_), 0u);
}

TEST_F(WaveIn, StopHandsBackTheBufferBeingFilledOnly) {
  // The 5096 frames fill a with 4096, leave 1000 for b, which is 2000 bytes, and nothing for c.
  UseFile(4096 + 1000);
  ASSERT_NO_FATAL_FAILURE(OpenWithBuffers(3, 8192));
  ASSERT_EQ(waveInStart(h_), 0u);
  ASSERT_TRUE(WaitForData(1));
  // Gives the device time to put the last 1000 frames into b, which stays unfinished because the
  // file has ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waveInStop(h_), 0u);
  // Settled when stop returns: a whole one, then b with the frames it had.
  ASSERT_EQ(DataCount(), 2u);
  EXPECT_EQ(events_.data[1], &b_);
  EXPECT_EQ(events_.bytes[1], 2000u);
  EXPECT_TRUE(c_.dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(waveInStop(h_), 0u);  // not started: nothing more
  EXPECT_EQ(DataCount(), 2u);

  // A queued buffer blocks both its own unpreparing and the close. The refused close leaves the
  // handle working, as the reset and the second close below rely on.
  EXPECT_EQ(waveInUnprepareHeader(h_, &c_, sizeof c_), UINT(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveInClose(h_), UINT(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveInReset(h_), 0u);
  ASSERT_EQ(DataCount(), 3u);
  EXPECT_EQ(events_.data[2], &c_);
  // The reset returns c marked done with no bytes, since no frame ever reached it.
  EXPECT_EQ(events_.bytes[2], 0u);
  EXPECT_EQ(waveInUnprepareHeader(h_, &c_, sizeof c_), 0u);
  EXPECT_EQ(waveInClose(h_), 0u);
}

TEST_F(WaveIn, RealtimePaceCompletesABufferWhenItsLastFrameArrives) {
  UseFile(16384);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  events_.requeue = true;
  ASSERT_NO_FATAL_FAILURE(OpenWithBuffers(1, 8192));
  // Taken before the start, so a slow machine can only lengthen the measured time. Only a lower
  // bound is checked for the same reason.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(waveInStart(h_), 0u);
  ASSERT_TRUE(WaitForData(2));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(elapsed, 0.5 - 0.01);  // two quarter-second buffers cannot come sooner
  events_.requeue = false;
  EXPECT_EQ(waveInReset(h_), 0u);
  EXPECT_EQ(waveInClose(h_), 0u);
}

TEST_F(WaveIn, StopWhileRealtimeWaitTakesEffectAtOnce) {
  UseFile(16384 * 60);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  // 983040 bytes at 32768 a second. The file lasts 60 seconds, so neither a full buffer nor the
  // end of the file can end the wait early.
  ASSERT_NO_FATAL_FAILURE(OpenWithBuffers(1, 16384 * 2 * 30));  // would take 30 s to fill
  ASSERT_EQ(waveInStart(h_), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(waveInStop(h_), 0u);
  EXPECT_EQ(waveInClose(h_), 0u);
  // The limit lies far below the 30 seconds the buffer needs and far above what a busy machine may
  // add, so it fails only if the stop waits for the buffer.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
  ASSERT_EQ(DataCount(), 1u);
}

// What a failed open says, and nothing else: the text after "NAME: wave input: ".
std::string Said(const std::string& err) {
  // For an output of "x: wave input: p: no channels" and a newline the result is "p: no channels".
  // Output without the mark or the final newline, or with a further line after the mark, comes
  // back in parentheses, so it cannot equal an expected text and the failure shows what was
  // printed.
  const std::string mark = ": wave input: ";
  size_t at = err.find(mark);
  if (at == std::string::npos || err.empty() || err.back() != '\n') return "(nothing: " + err + ")";
  std::string rest = err.substr(at + mark.size());
  rest.pop_back();
  return rest.find('\n') == std::string::npos ? rest : "(more than one line: " + err + ")";
}

// WAV files built chunk by chunk, so that each can be broken in one place.
std::string Chunk(const char* id, const std::string& body, uint32_t size) {
  // The size is given apart from the body, so a header can claim more than is there. No pad byte
  // follows a body of odd length; the one such body here ends its file.
  std::string s = id;
  testaudio::Put32(&s, size);
  return s + body;
}
std::string Chunk(const char* id, const std::string& body) {
  return Chunk(id, body, static_cast<uint32_t>(body.size()));
}
// The 16-byte body of a PCM fmt chunk. The byte rate and frame size are worked out from the other
// values: 16384 Hz, 1 channel and 16 bits give 32768 and 2.
std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::string s;
  testaudio::Put16(&s, tag);
  testaudio::Put16(&s, channels);
  testaudio::Put32(&s, rate);
  testaudio::Put32(&s, rate * channels * bits / 8);
  testaudio::Put16(&s, static_cast<uint16_t>(channels * bits / 8));
  testaudio::Put16(&s, bits);
  return s;
}
std::string Riff(const std::string& chunks) {
  std::string s = "RIFF";
  // The RIFF size leaves out its own 8-byte header but counts the 4 bytes of "WAVE".
  testaudio::Put32(&s, static_cast<uint32_t>(4 + chunks.size()));
  return s + "WAVE" + chunks;
}
const std::string kGoodFmt = Chunk("fmt ", Fmt(1, 1, 16384, 16));
const std::string kSomeData = Chunk("data", std::string(400, '\0'));

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  return bool(f);
}

// Built with libsndfile, a file the WAV reader refuses goes to libsndfile,
// which may read it or give its own reason.
#if QUENLO_HAVE_SNDFILE
constexpr bool kDecodes = true;
#else
constexpr bool kDecodes = false;
#endif

// One way to spoil a file, with two sets of expectations, since a build with libsndfile may play
// what the plain reader refuses or word the refusal differently.
struct HostileFile {
  const char* name;
  // Creates the file in the test's directory at the moment the case runs, not when the table is
  // built.
  std::function<std::string(const std::string& dir)> make;  // returns the path
  MMRESULT code;
  const char* says;  // after "PATH: "
  MMRESULT decodedCode = MMSYSERR_NOERROR;
  const char* decodedSays = nullptr;  // the same, built with libsndfile: nullptr when it plays
};

std::string Written(const std::string& path, const std::string& bytes) {
  // If the write fails, the path names no file, and the message about that differs from what the
  // cases built this way expect, so the case fails instead of passing by luck.
  return WriteFile(path, bytes) ? path : "(not written)";
}

// A file whose fmt chunk says the given format, before some data.
std::function<std::string(const std::string&)> FmtSays(const char* file, uint16_t tag, uint16_t channels,
                                                       uint32_t rate, uint16_t bits) {
  // The lambda runs long after this function has returned, so it captures by value. For file that
  // copies only the pointer, which must therefore be a string literal, as it is in the table.
  return [=](const std::string& d) {
    return Written(d + "/" + file, Riff(Chunk("fmt ", Fmt(tag, channels, rate, bits)) + kSomeData));
  };
}

// The first four cases expect the same answer in both builds, as the path is refused before any
// decoding. Opening a FIFO for reading normally blocks until a writer comes, so that case would
// hang if the kind of file were not looked at first.
const HostileFile kHostileFiles[] = {
    {"missing", [](const std::string& d) { return d + "/missing.wav"; }, MMSYSERR_NODRIVER,
     "No such file or directory", MMSYSERR_NODRIVER, "No such file or directory"},
    {"a directory", [](const std::string& d) { return d; }, MMSYSERR_NODRIVER, "not a regular file",
     MMSYSERR_NODRIVER, "not a regular file"},
    {"a FIFO nobody writes to",
     [](const std::string& d) { return mkfifo((d + "/fifo.wav").c_str(), 0600) == 0 ? d + "/fifo.wav" : ""; },
     MMSYSERR_NODRIVER, "not a regular file", MMSYSERR_NODRIVER, "not a regular file"},
    {"a device", [](const std::string&) { return std::string("/dev/zero"); }, MMSYSERR_NODRIVER,
     "not a regular file", MMSYSERR_NODRIVER, "not a regular file"},
    {"empty", [](const std::string& d) { return Written(d + "/e.wav", ""); }, MMSYSERR_NODRIVER,
     "not a WAV file", MMSYSERR_NODRIVER, "Format not recognised."},
    {"cut inside the RIFF header",
     [](const std::string& d) { return Written(d + "/t.wav", Riff("").substr(0, 11)); }, MMSYSERR_NODRIVER,
     "not a WAV file", MMSYSERR_NODRIVER, "Format not recognised."},
    {"not RIFF",
     [](const std::string& d) {
       // Only the first four bytes change. libsndfile knows RIFX as the big-endian form of WAV and
       // so misreads the sizes, which is why it complains about the fmt chunk and not about the
       // file type.
       return Written(d + "/n.wav", "RIFX" + Riff(kGoodFmt + kSomeData).substr(4));
     },
     MMSYSERR_NODRIVER, "not a WAV file", MMSYSERR_NODRIVER,
     "Error in WAV/W64/RF64 file. Malformed 'fmt ' chunk."},
    {"no chunks", [](const std::string& d) { return Written(d + "/c.wav", Riff("")); }, MMSYSERR_NODRIVER,
     "no fmt chunk before the data", MMSYSERR_NODRIVER, "Error in WAV file. No 'data' chunk marker."},
    {"fmt cut by the end of the file",
     [](const std::string& d) { return Written(d + "/f.wav", Riff(kGoodFmt.substr(0, 14))); },
     MMSYSERR_NODRIVER, "fmt chunk cut short", MMSYSERR_NODRIVER,
     "Error in WAV file. No 'data' chunk marker."},
    {"fmt of 12 bytes",
     [](const std::string& d) {
       // Here the chunk is complete but declares only 12 bytes. In the case before, it declares 16
       // and the file ends after 6 of them.
       return Written(d + "/s.wav", Riff(Chunk("fmt ", Fmt(1, 1, 16384, 16).substr(0, 12)) + kSomeData));
     },
     MMSYSERR_NODRIVER, "fmt chunk cut short", MMSYSERR_NODRIVER,
     "Error in WAV/W64/RF64 file. Short 'fmt ' chunk."},
    {"data before fmt",
     [](const std::string& d) { return Written(d + "/o.wav", Riff(kSomeData + kGoodFmt)); },
     MMSYSERR_NODRIVER, "no fmt chunk before the data", MMSYSERR_NODRIVER,
     "Error in WAV file. No 'data' chunk marker."},
    {"no data", [](const std::string& d) { return Written(d + "/d.wav", Riff(kGoodFmt)); }, MMSYSERR_NODRIVER,
     "no data chunk", MMSYSERR_NODRIVER, "Error in WAV file. No 'data' chunk marker."},
    {"a chunk reaching past the end",
     [](const std::string& d) {
       // Skipping a chunk of this size leads beyond the end of the file, so the good data chunk
       // behind it is not reached.
       return Written(d + "/l.wav", Riff(kGoodFmt + Chunk("LIST", "abcd", 0xFFFFFFF0u) + kSomeData));
     },
     MMSYSERR_NODRIVER, "no data chunk", MMSYSERR_NODRIVER, "Error in WAV file. No 'data' chunk marker."},
    {"44.1 kHz", FmtSays("r.wav", 1, 1, 44100, 16), WAVERR_BADFORMAT,
     "44100 Hz, 1 channel, 16-bit; asked for 16384 Hz, 1 channel, 16-bit", MMSYSERR_NOERROR, nullptr},
    {"stereo", FmtSays("2.wav", 1, 2, 16384, 16), WAVERR_BADFORMAT,
     "16384 Hz, 2 channels, 16-bit; asked for 16384 Hz, 1 channel, 16-bit", MMSYSERR_NOERROR, nullptr},
    {"8-bit", FmtSays("8.wav", 1, 1, 16384, 8), WAVERR_BADFORMAT,
     "16384 Hz, 1 channel, 8-bit; asked for 16384 Hz, 1 channel, 16-bit", MMSYSERR_NOERROR, nullptr},
    {"a rate of 0", FmtSays("0.wav", 1, 1, 0, 16), WAVERR_BADFORMAT,
     "0 Hz, 1 channel, 16-bit; asked for 16384 Hz, 1 channel, 16-bit", WAVERR_BADFORMAT,
     "a rate of 0 Hz (1 Hz to 10 MHz make sense)"},
    {"20 MHz", FmtSays("m.wav", 1, 1, 20000000, 16), WAVERR_BADFORMAT,
     "20000000 Hz, 1 channel, 16-bit; asked for 16384 Hz, 1 channel, 16-bit", WAVERR_BADFORMAT,
     "a rate of 20000000 Hz (1 Hz to 10 MHz make sense)"},
    {"no channels", FmtSays("z.wav", 1, 0, 16384, 16), WAVERR_BADFORMAT,
     "16384 Hz, 0 channels, 16-bit; asked for 16384 Hz, 1 channel, 16-bit", WAVERR_BADFORMAT, "no channels"},
    {"float samples", FmtSays("3.wav", 3, 1, 16384, 32), WAVERR_BADFORMAT, "not PCM (format tag 3)",
     MMSYSERR_NOERROR, nullptr},
};

TEST_F(WaveIn, HostileFilesAreRefusedWithTheirCodeAndOneLineThatSaysWhy) {
  for (const HostileFile& c : kHostileFiles) {
    SCOPED_TRACE(c.name);
    std::string path = c.make(dir_);
    setenv("QUENLO_WAVEIN_FILE", path.c_str(), 1);
    // The code and the text must come from the same column of the table, chosen by how the test
    // was built.
    const MMRESULT code = kDecodes ? c.decodedCode : c.code;
    const char* says = kDecodes ? c.decodedSays : c.says;
    // A non-null start value again, so that the nullptr check after a refusal means something.
    HWAVEIN h = reinterpret_cast<HWAVEIN>(&events_);
    // Google Test allows one capture of stderr at a time, so each one is collected before the next
    // begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), code);
    std::string err = testing::internal::GetCapturedStderr();
    // No expected text means the file plays: the open must be silent, and its handle has to be
    // closed.
    if (says == nullptr) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(waveInClose(h), 0u);
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(Said(err), path + ": " + says);
    }
    // A query is answered with the code alone.
    testing::internal::CaptureStderr();
    // A query opens nothing, so it is given no place for a handle. It must reach the same verdict
    // as the real open, without the message.
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &kFormat, 0, 0, WAVE_FORMAT_QUERY), code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(WaveIn, AnUnknownPaceIsRefusedAndNamedAndSuccessSaysNothing) {
  UseFile(100);
  setenv("QUENLO_WAVEIN_PACE", "slow", 1);
  HWAVEIN h = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), UINT(MMSYSERR_INVALPARAM));
  EXPECT_EQ(Said(testing::internal::GetCapturedStderr()),
            "QUENLO_WAVEIN_PACE=slow: neither realtime nor fast");
  // The capture covers the close too, so a successful open and close together must print nothing.
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), 0u);
  EXPECT_EQ(waveInClose(h), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(WaveIn, DataSizeIsClampedToTheFileAndTheEndIsQuiet) {
  std::string data;
  for (int i = 0; i < 5000; ++i) testaudio::Put16(&data, static_cast<uint16_t>(i));
  std::string wav = dir_ + "/long.wav";
  // The data chunk claims nearly 4 GiB but holds 10001 bytes: 5000 whole frames and one stray
  // byte.
  ASSERT_TRUE(WriteFile(wav, Riff(kGoodFmt + Chunk("data", data + "x", 0xFFFFFFF0u))));  // and half a frame
  setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(OpenWithBuffers(2, 8192));
  ASSERT_EQ(waveInStart(h_), 0u);
  ASSERT_TRUE(WaitForData(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waveInStop(h_), 0u);
  // The first buffer takes 4096 frames and the second the other 904, or 1808 bytes. The stray byte
  // is not counted, and the stop hands back the second buffer unfilled.
  EXPECT_EQ(events_.bytes, (std::vector<DWORD>{8192, 2 * (5000 - 4096)}));
  int16_t last;
  // The last of those 904 frames is at index 903, byte 1806, and holds its own number in the file,
  // 4999.
  std::memcpy(&last, b_.lpData + 2 * (5000 - 4096 - 1), 2);
  EXPECT_EQ(last, 4999);
  EXPECT_EQ(waveInClose(h_), 0u);
}

TEST_F(WaveIn, AGigabyteFileIsReadAsBuffersFill) {
  const uint64_t size = uint64_t(1) << 30;
  std::string wav = dir_ + "/big.wav";
  // The header announces all the data to come though the body is still empty: 12 bytes of RIFF
  // header, 24 of fmt chunk and 8 of data header make the 44 taken off the size.
  std::string header = Riff(kGoodFmt + Chunk("data", "", static_cast<uint32_t>(size - 44)));
  ASSERT_EQ(header.size(), 44u);
  ASSERT_TRUE(WriteFile(wav, header));
  ASSERT_EQ(truncate(wav.c_str(), static_cast<off_t>(size)), 0);  // sparse: no disk used
  setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
  // Measured before the open, so that memory taken while opening counts as well as memory taken
  // while recording.
  long before = ResidentKiB();
  events_.requeue = true;
  ASSERT_NO_FATAL_FAILURE(OpenWithBuffers(1, 8192));
  ASSERT_EQ(waveInStart(h_), 0u);
  // Fifty buffers are about 400 KiB of reading, enough to show the recording runs while staying
  // far below the 64 MiB allowed at the end.
  ASSERT_TRUE(WaitForData(50));
  {
    // The callback is still running and reading the flag, so the change is made under the lock.
    // The lock is released before the reset, whose callbacks need it.
    std::lock_guard<std::mutex> lk(events_.mtx);
    events_.requeue = false;
  }
  EXPECT_EQ(waveInReset(h_), 0u);
  EXPECT_EQ(waveInClose(h_), 0u);
  // A file read whole would cost its gigabyte here.
  EXPECT_LT(ResidentKiB() - before, 64 * 1024);
}

TEST_F(WaveIn, APcmWaveFormatIsReadNoFurtherThanItsSixteenBytes) {
  UseFile(100);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* base = static_cast<char*>(mem);
  // Any touch of the second page now faults and ends the test program, so reading even one byte
  // too far cannot go unnoticed.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  char* pcm = base + page - 16;  // the cbSize a WAVEFORMATEX would have is unmapped
  // The first 16 bytes of a WAVEFORMATEX have the layout of a PCMWAVEFORMAT; only cbSize follows
  // them.
  std::memcpy(pcm, &kFormat, 16);
  auto* format = reinterpret_cast<LPCWAVEFORMATEX>(pcm);
  HWAVEIN h = nullptr;
  EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, format, 0, 0, WAVE_FORMAT_QUERY), 0u);
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, format, 0, 0, CALLBACK_NULL), 0u);
  EXPECT_EQ(waveInClose(h), 0u);
  munmap(mem, 2 * page);
}

// A file stands in for whatever device is named.
TEST_F(WaveIn, AFileTakesPrecedenceOverANamedDevice) {
  UseFile(100);
  setenv("QUENLO_WAVEIN_DEVICE", "nosuch", 1);
  HWAVEIN h = Open();
  // Cleared before the ASSERT can return, because TearDown does not clear this variable and later
  // tests would inherit it.
  unsetenv("QUENLO_WAVEIN_DEVICE");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(waveInClose(h), 0u);
}

TEST_F(WaveIn, StopHalfWayAtRealtimePaceHandsBackTheFramesDueSoFarAndNoneTwice) {
  UseFile(16384 * 4);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  ASSERT_NO_FATAL_FAILURE(OpenWithBuffers(1, 8192));  // a quarter of a second
  ASSERT_EQ(waveInStart(h_), 0u);
  // About 1638 frames fall due in this time, some 3276 of the buffer's 8192 bytes. A sleep may
  // overrun, so the checks ask only for more than nothing and less than full.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(waveInStop(h_), 0u);
  ASSERT_EQ(DataCount(), 1u);
  const DWORD got = events_.bytes[0];
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 8192u);
  // A stop must not split a frame; the division by 2 below depends on it.
  EXPECT_EQ(got % 2, 0u);
  std::vector<int16_t> first(got / 2);
  std::memcpy(first.data(), a_.lpData, got);
  // The file is a ramp from 0, so comparing with a ramp of the same length shows that no frame was
  // lost, repeated or moved.
  EXPECT_EQ(first, Ramp(got / 2));
  // After a restart the recording goes on from the next frame.
  ASSERT_EQ(waveInAddBuffer(h_, &a_, sizeof a_), 0u);
  ASSERT_EQ(waveInStart(h_), 0u);
  ASSERT_TRUE(WaitForData(2));
  EXPECT_EQ(events_.bytes[1], 8192u);
  int16_t next;
  std::memcpy(&next, a_.lpData, 2);
  // If the first part held 1638 frames, numbers 0 to 1637, the next buffer must start with 1638. A
  // lower number would mean frames given twice, a higher one frames dropped.
  EXPECT_EQ(next, static_cast<int16_t>(got / 2));
  EXPECT_EQ(waveInReset(h_), 0u);
  EXPECT_EQ(waveInClose(h_), 0u);
}

// The rules any winmm keeps, here recording a file at its real pace; in the
// Windows legs wave_in_rules.exe holds Wine's winmm to the same list.
class WaveInRule : public ::testing::TestWithParam<const waveinrules::Rule*> {
 protected:
  void SetUp() override {
    const std::string dir = testaudio::TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string wav = dir + "/in.wav";
    // A rule that does not record gets no file, though the variable still names the path, so such
    // a rule must not count on an open that succeeds.
    if (GetParam()->recording) {
      // Sixty seconds of silence: the rules are about calls and states, and at real pace the file
      // outlasts a short rule.
      ASSERT_TRUE(testaudio::WriteWav(wav, std::vector<int16_t>(16384 * 60), 16384));
    }
    setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
    setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  }
  void TearDown() override {
    unsetenv("QUENLO_WAVEIN_FILE");
    unsetenv("QUENLO_WAVEIN_PACE");
  }
};

TEST_P(WaveInRule, Holds) {
  const waveinrules::Rule& rule = *GetParam();
  SCOPED_TRACE(rule.documented);
  waveinrules::Checks c;
  // A rule reports in two ways, by the result it returns and by the checks it collects in c. Both
  // are needed, and each failed check is listed separately.
  EXPECT_EQ(rule.run(c), rule.result);
  for (const std::string& f : c.failed) ADD_FAILURE() << f;
}

std::vector<const waveinrules::Rule*> AllRules() {
  std::vector<const waveinrules::Rule*> all;
  // The loop variable must be a reference: the addresses kept are those of the entries in kRules,
  // not of a copy that dies with each turn.
  for (const waveinrules::Rule& r : waveinrules::kRules) all.push_back(&r);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Ours, WaveInRule, ::testing::ValuesIn(AllRules()),
                         [](const testing::TestParamInfo<const waveinrules::Rule*>& info) {
                           // The rule's name becomes part of the test name, so it has to be unique
                           // and made of letters, digits and underscores, as Google Test requires.
                           return std::string(info.param->name);
                         });

}  // namespace
