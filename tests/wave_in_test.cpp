// The POSIX waveform-input layer keeps the platform's rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/audio.h"

namespace {

// Runs the waveform-input calls with a WAV file as the capture device and checks return codes,
// header flags, and the order and size of the buffers handed back. Tests set the file and pace in
// the environment before opening. A buffer is prepared, added and, once started, filled; it comes
// back through OnEvent, on another thread, when full or on stop or reset. OnEvent logs it in
// Events, which WaitForData polls. At 16384 frames of 2 bytes a second, an 8192-byte buffer is
// 4096 frames, or a quarter second.
const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};

// The mutex guards the three lists. data and bytes grow together, one entry per WIM_DATA, while
// messages also holds open and close, so its indexes do not match theirs.
struct Events {
  std::mutex mtx;
  std::vector<UINT> messages;
  std::vector<WAVEHDR*> data;
  std::vector<DWORD> bytes;
  bool requeue = false;
};

void CALLBACK OnEvent(HWAVEIN hwi, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* e = reinterpret_cast<Events*>(instance);
  auto* h = reinterpret_cast<WAVEHDR*>(p1);
  bool requeue;
  {
    std::lock_guard<std::mutex> lk(e->mtx);
    e->messages.push_back(msg);
    // Only WIM_DATA carries a header in p1, so h must not be touched before this.
    if (msg != WIM_DATA) return;
    EXPECT_TRUE(h->dwFlags & WHDR_DONE);
    EXPECT_FALSE(h->dwFlags & WHDR_INQUEUE);
    e->data.push_back(h);
    // Copied now, because a requeued header is filled again and its count overwritten.
    e->bytes.push_back(h->dwBytesRecorded);
    requeue = e->requeue;
  }
  // Requeued after the lock is released, so the log's mutex is never held across a call into the
  // layer.
  if (requeue) {
    EXPECT_EQ(waveInAddBuffer(hwi, h, sizeof(WAVEHDR)), 0u);
  }
}

class WaveIn : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testaudio::TempDir();
    ASSERT_FALSE(dir_.empty());
    setenv("QUENLO_WAVEIN_PACE", "fast", 1);
  }
  void TearDown() override {
    unsetenv("QUENLO_WAVEIN_FILE");
    unsetenv("QUENLO_WAVEIN_PACE");
  }
  // A file of the given frames as the capture device.
  void UseFile(size_t frames, int rate = 16384) {
    std::string wav = dir_ + "/in.wav";
    ASSERT_TRUE(testaudio::WriteWav(wav, Ramp(frames), rate));
    setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
  }
  // Each sample is its own frame number, so a sample tells where in the file it came from; past
  // 32767 the numbers wrap.
  static std::vector<int16_t> Ramp(size_t frames) {
    std::vector<int16_t> v(frames);
    for (size_t i = 0; i < frames; ++i) v[i] = static_cast<int16_t>(i);
    return v;
  }
  HWAVEIN Open() {
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(&OnEvent),
                         reinterpret_cast<DWORD_PTR>(&events_), CALLBACK_FUNCTION),
              0u);
    return h;
  }
  // The header keeps a pointer into mem, so the vector must neither be resized nor destroyed while
  // the buffer is in use. Clearing the header matters, since tests declare theirs uninitialised.
  void Prepare(HWAVEIN h, WAVEHDR* hdr, std::vector<char>* mem, size_t bytes) {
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
  // Waits for at least n buffers and gives up after five seconds; a test that wants exactly n must
  // check the count itself.
  bool WaitForData(size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (DataCount() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::string dir_;
  Events events_;
};

TEST_F(WaveIn, OpenRefusals) {
  // Starts non-null, to show that a refused open clears the handle.
  HWAVEIN h = reinterpret_cast<HWAVEIN>(1);
  setenv("QUENLO_WAVEIN_FILE", (dir_ + "/missing.wav").c_str(), 1);
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), UINT(MMSYSERR_NODRIVER));
  EXPECT_EQ(h, nullptr);
  UseFile(100, 8000);
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT));
  UseFile(100);
  WAVEFORMATEX bad = kFormat;
  // One channel of 16 bits makes 2 bytes a frame, so 4 contradicts the other fields.
  bad.nBlockAlign = 4;
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &bad, 0, 0, CALLBACK_NULL), UINT(WAVERR_BADFORMAT));
  EXPECT_EQ(waveInOpen(&h, 7, &kFormat, 0, 0, CALLBACK_NULL), UINT(MMSYSERR_BADDEVICEID));
  EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, 0x50000), UINT(MMSYSERR_INVALFLAG));
  // An unknown pace refuses the open rather than falling back to a default.
  setenv("QUENLO_WAVEIN_PACE", "sometimes", 1);
  EXPECT_NE(waveInOpen(&h, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), 0u);
}

TEST_F(WaveIn, BadHandlesAndUnpreparedBuffers) {
  UseFile(100);
  // Readable memory that is not a handle: a null check alone would let it through.
  HWAVEIN bogus = reinterpret_cast<HWAVEIN>(&events_);
  WAVEHDR hdr{};
  EXPECT_EQ(waveInStart(bogus), UINT(MMSYSERR_INVALHANDLE));
  EXPECT_EQ(waveInStop(nullptr), UINT(MMSYSERR_INVALHANDLE));
  EXPECT_EQ(waveInReset(bogus), UINT(MMSYSERR_INVALHANDLE));
  EXPECT_EQ(waveInClose(bogus), UINT(MMSYSERR_INVALHANDLE));
  EXPECT_EQ(waveInAddBuffer(bogus, &hdr, sizeof hdr), UINT(MMSYSERR_INVALHANDLE));
  HWAVEIN h = Open();
  std::vector<char> mem(64);
  hdr.lpData = mem.data();
  hdr.dwBufferLength = 64;
  EXPECT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), UINT(WAVERR_UNPREPARED));
  EXPECT_EQ(waveInPrepareHeader(h, &hdr, 32 - 1), UINT(MMSYSERR_INVALPARAM));
  EXPECT_EQ(waveInClose(h), 0u);
  EXPECT_EQ(waveInStart(h), UINT(MMSYSERR_INVALHANDLE));  // closed handles are dead
}

TEST_F(WaveIn, OpenAndCloseAreAnnounced) {
  UseFile(100);
  HWAVEIN h = Open();
  EXPECT_EQ(waveInClose(h), 0u);
  // Read without the lock: both messages must have been delivered by the time close returns.
  EXPECT_EQ(events_.messages, (std::vector<UINT>{WIM_OPEN, WIM_CLOSE}));
}

TEST_F(WaveIn, BuffersFillInOrderAndCanBeRequeuedFromTheCallback) {
  // Exactly three buffers' worth for two buffers, so the third delivery needs the requeue from the
  // callback.
  UseFile(3 * 4096);
  HWAVEIN h = Open();
  WAVEHDR a, b;
  std::vector<char> ma, mb;
  Prepare(h, &a, &ma, 8192);
  Prepare(h, &b, &mb, 8192);
  events_.requeue = true;
  ASSERT_EQ(waveInAddBuffer(h, &a, sizeof a), 0u);
  ASSERT_EQ(waveInAddBuffer(h, &b, sizeof b), 0u);
  EXPECT_TRUE(a.dwFlags & WHDR_INQUEUE);
  ASSERT_EQ(waveInStart(h), 0u);
  ASSERT_TRUE(WaitForData(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(DataCount(), 3u);  // the file has ended: quiet, not repeated
  EXPECT_EQ(events_.data, (std::vector<WAVEHDR*>{&a, &b, &a}));
  EXPECT_EQ(events_.bytes, (std::vector<DWORD>{8192, 8192, 8192}));
  // Frames arrive once each, in order: the third buffer starts at frame 8192.
  int16_t first;
  // The buffer is queued again by now, but with the file at its end nothing overwrites the data.
  std::memcpy(&first, a.lpData, 2);
  EXPECT_EQ(first, 8192);
  // Must come before the reset, or the callback would queue again the buffers it hands back, and
  // unpreparing and closing would be refused.
  events_.requeue = false;
  EXPECT_EQ(waveInReset(h), 0u);
  EXPECT_EQ(waveInUnprepareHeader(h, &a, sizeof a), 0u);
  EXPECT_EQ(waveInUnprepareHeader(h, &b, sizeof b), 0u);
  EXPECT_EQ(waveInClose(h), 0u);
}

TEST_F(WaveIn, StopHandsBackTheBufferBeingFilledOnly) {
  // Fills the first buffer and leaves 1000 frames, 2000 bytes, in the second.
  UseFile(4096 + 1000);
  HWAVEIN h = Open();
  WAVEHDR a, b, c;
  std::vector<char> ma, mb, mc;
  Prepare(h, &a, &ma, 8192);
  Prepare(h, &b, &mb, 8192);
  Prepare(h, &c, &mc, 8192);
  for (WAVEHDR* x : {&a, &b, &c}) ASSERT_EQ(waveInAddBuffer(h, x, sizeof(WAVEHDR)), 0u);
  ASSERT_EQ(waveInStart(h), 0u);
  ASSERT_TRUE(WaitForData(1));
  // Gives the leftover frames time to reach b.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waveInStop(h), 0u);
  // Settled when stop returns: a whole one, then b with the frames it had.
  ASSERT_EQ(DataCount(), 2u);
  EXPECT_EQ(events_.data[1], &b);
  EXPECT_EQ(events_.bytes[1], 2000u);
  EXPECT_TRUE(c.dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(waveInStop(h), 0u);  // not started: nothing more
  EXPECT_EQ(DataCount(), 2u);

  // A queued buffer blocks both its own unprepare and the close until a reset hands it back, here
  // with 0 bytes.
  EXPECT_EQ(waveInUnprepareHeader(h, &c, sizeof c), UINT(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveInClose(h), UINT(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveInReset(h), 0u);
  ASSERT_EQ(DataCount(), 3u);
  EXPECT_EQ(events_.data[2], &c);
  EXPECT_EQ(events_.bytes[2], 0u);
  EXPECT_EQ(waveInUnprepareHeader(h, &c, sizeof c), 0u);
  EXPECT_EQ(waveInClose(h), 0u);
}

TEST_F(WaveIn, ResetHandsBackEveryBufferEvenIfNeverStarted) {
  UseFile(100000);
  HWAVEIN h = Open();
  WAVEHDR a, b;
  std::vector<char> ma, mb;
  Prepare(h, &a, &ma, 8192);
  Prepare(h, &b, &mb, 8192);
  ASSERT_EQ(waveInAddBuffer(h, &a, sizeof a), 0u);
  ASSERT_EQ(waveInAddBuffer(h, &b, sizeof b), 0u);
  // Adding a queued buffer again is refused and leaves the queue as it was: the reset returns it
  // once.
  EXPECT_EQ(waveInAddBuffer(h, &a, sizeof a), UINT(WAVERR_STILLPLAYING));
  EXPECT_EQ(waveInReset(h), 0u);
  EXPECT_EQ(events_.data, (std::vector<WAVEHDR*>{&a, &b}));
  EXPECT_EQ(events_.bytes, (std::vector<DWORD>{0, 0}));
  // Buffers still prepared but no longer queued do not stop the close.
  EXPECT_EQ(waveInClose(h), 0u);
}

TEST_F(WaveIn, RealtimePaceCompletesABufferWhenItsLastFrameArrives) {
  UseFile(16384);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  HWAVEIN h = Open();
  WAVEHDR a;
  std::vector<char> ma;
  Prepare(h, &a, &ma, 8192);
  events_.requeue = true;
  ASSERT_EQ(waveInAddBuffer(h, &a, sizeof a), 0u);
  // Taken before the start, so the measured time cannot be shorter than the capture.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(waveInStart(h), 0u);
  ASSERT_TRUE(WaitForData(2));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(elapsed, 0.5 - 0.01);  // two quarter-second buffers cannot come sooner
  events_.requeue = false;
  EXPECT_EQ(waveInReset(h), 0u);
  EXPECT_EQ(waveInClose(h), 0u);
}

TEST_F(WaveIn, StopWhileRealtimeWaitTakesEffectAtOnce) {
  // Twice as long as the buffer, so the file cannot end before the stop.
  UseFile(16384 * 60);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  HWAVEIN h = Open();
  WAVEHDR a;
  std::vector<char> ma;
  Prepare(h, &a, &ma, 16384 * 2 * 30);  // would take 30 s to fill
  ASSERT_EQ(waveInAddBuffer(h, &a, sizeof a), 0u);
  ASSERT_EQ(waveInStart(h), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(waveInStop(h), 0u);
  // Succeeds without a reset because the stop has already handed back the only buffer, partly
  // filled.
  EXPECT_EQ(waveInClose(h), 0u);
  // Loose enough for a slow machine, yet far below the 30 seconds a full wait would take.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
  ASSERT_EQ(DataCount(), 1u);
}

}  // namespace
