// Waveform-audio input with the platform's rules: buffer flags drive every
// transition, callbacks come from one device thread, and every call answers with
// the error code of the rule it broke.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_source.h"

namespace {

// One open input; its address is the handle the caller holds. The lock guards the queue and the
// flags. Once the thread runs, it alone calls the source: it waits for frames without the lock and
// takes them with it.
struct Device {
  std::mutex mtx;
  std::condition_variable cv;
  std::unique_ptr<CaptureSource> source;
  WAVEFORMATEX format{};
  DWORD_PTR callback = 0;
  DWORD_PTR instance = 0;
  // The caller's buffers, filled from the front; each carries WHDR_INQUEUE while it is here.
  std::deque<WAVEHDR*> queue;
  bool started = false;
  bool closing = false;
  // Set when the source fails to start, wait or read. Nothing clears it, so capture stays off
  // until the device is opened anew, and queued buffers come back through stop or reset.
  bool failed = false;
  // True between a successful Start of the source and its Stop; used by the device thread alone.
  bool streaming = false;
  int delivering = 0;  // callbacks under way; stop and close wait for them
  int wakeFd = -1;
  std::thread thread;
  // Where frames go that arrive with no buffer queued; sized at open for 4096 frames.
  std::vector<char> discard;
};

// Plain atomics only: this table must outlive every other static at unload.
constexpr int kMaxDevices = 32;
std::atomic<Device*> g_devices[kMaxDevices];

// The device whose callback this thread is running, so that a call made from
// inside the callback does not wait for itself.
thread_local Device* t_inCallback = nullptr;

// Compares addresses without dereferencing h, so a handle that is not in the table yields null.
Device* Find(HWAVEIN h) {
  if (h == nullptr) return nullptr;
  for (auto& slot : g_devices) {
    Device* d = slot.load(std::memory_order_acquire);
    if (d != nullptr && reinterpret_cast<HWAVEIN>(d) == h) return d;
  }
  return nullptr;
}

// The device thread sleeps in one of two places: the eventfd is for WaitForFrames, the condition
// variable for the wait in Run.
void Wake(Device* d) {
  uint64_t one = 1;
  ssize_t r = write(d->wakeFd, &one, sizeof one);
  (void)r;  // a full counter is still a pending wake
  d->cv.notify_all();
}

void Notify(Device* d, UINT msg, DWORD_PTR param1) {
  if (d->callback == 0) return;
  reinterpret_cast<WAVEINPROC>(d->callback)(reinterpret_cast<HWAVEIN>(d), msg, d->instance, param1, 0);
}

void MarkDone(WAVEHDR* h) { h->dwFlags = (h->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE; }

// Inside this device's own callback the wait is skipped: that delivery keeps the count above zero
// until the callback returns, so waiting would hang.
void WaitForCallbacks(Device* d, std::unique_lock<std::mutex>& lk) {
  if (t_inCallback != d) d->cv.wait(lk, [d] { return d->delivering == 0; });
}

// Hands buffers back, one callback at a time, without the lock: the callback may
// queue a buffer again.
void Deliver(Device* d, std::unique_lock<std::mutex>& lk, const std::vector<WAVEHDR*>& done) {
  if (done.empty()) return;
  WaitForCallbacks(d, lk);
  ++d->delivering;
  lk.unlock();
  // Saved and restored because a callback may call waveInReset, which delivers again on the same
  // thread.
  Device* outer = t_inCallback;
  t_inCallback = d;
  for (WAVEHDR* h : done) Notify(d, WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
  t_inCallback = outer;
  lk.lock();
  --d->delivering;
  d->cv.notify_all();
}

// Moves frames from the source into the queue until the source runs short or the queue is empty,
// and collects full buffers in done. The caller holds the lock and delivers them afterwards.
void Fill(Device* d, std::vector<WAVEHDR*>* done) {
  const size_t frameBytes = d->format.nBlockAlign;
  for (;;) {
    bool gap = false;
    if (d->queue.empty()) {
      // Nobody listens: what the device captured is lost, as on real hardware.
      // One read a round, so a source faster than real time cannot hold the lock.
      if (done->empty() && d->source->DropsWhenIdle() &&
          d->source->Take(d->discard.data(), d->discard.size() / frameBytes, &gap) < 0) {
        d->failed = true;
      }
      return;
    }
    WAVEHDR* h = d->queue.front();
    // Counts whole frames: with 2-byte frames a 5-byte buffer has room for 2 and is done at 4
    // bytes. A buffer smaller than one frame has room 0 and is done at once, empty.
    size_t room = (h->dwBufferLength - h->dwBytesRecorded) / frameBytes;
    long n = room == 0 ? 0 : d->source->Take(h->lpData + h->dwBytesRecorded, room, &gap);
    if (n < 0) {
      d->failed = true;
      return;
    }
    if (gap) {
      // Never hand back audio with a hole in it as if it were whole.
      h->dwBytesRecorded = 0;
      // The buffer stays at the front and fills again from its start; the frames that came with
      // the gap are dropped too.
      continue;
    }
    h->dwBytesRecorded += static_cast<DWORD>(static_cast<size_t>(n) * frameBytes);
    if (static_cast<size_t>(n) == room) {
      MarkDone(h);
      d->queue.pop_front();
      done->push_back(h);
      continue;
    }
    return;
  }
}

// Body of the device thread. It holds the lock except while it sleeps, waits for frames or runs
// callbacks, and it looks at the flags afresh each round.
void Run(Device* d) {
  std::unique_lock<std::mutex> lk(d->mtx);
  std::vector<WAVEHDR*> done;
  while (!d->closing) {
    // With no buffer queued, only a source that drops frames when idle keeps running; another is
    // left alone until a buffer comes.
    bool active = d->started && !d->failed && (!d->queue.empty() || d->source->DropsWhenIdle());
    if (!active) {
      if (d->streaming && !d->started) {
        d->source->Stop();
        d->streaming = false;
      }
      d->cv.wait(lk);
      continue;
    }
    // The source starts here rather than in waveInStart, so a failure to start shows up as failed,
    // not as an error code.
    if (!d->streaming) {
      if (!d->source->Start()) {
        d->failed = true;
        continue;
      }
      d->streaming = true;
    }
    size_t wanted = 0;
    if (!d->queue.empty()) {
      const WAVEHDR* h = d->queue.front();
      wanted = (h->dwBufferLength - h->dwBytesRecorded) / d->format.nBlockAlign;
    }
    lk.unlock();
    CaptureSource::Wait w = d->source->WaitForFrames(d->wakeFd, wanted);
    lk.lock();
    if (w == CaptureSource::Wait::Failed) d->failed = true;
    // Stop or close may have come while the lock was open; no more frames may go into the buffers
    // then.
    if (!d->started || d->closing || d->failed) continue;
    done.clear();
    Fill(d, &done);
    Deliver(d, lk, done);
  }
  if (d->streaming) d->source->Stop();
}

bool ValidFormat(const WAVEFORMATEX* f) {
  if (f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nSamplesPerSec == 0 || f->nSamplesPerSec > 384000) return false;
  // 16-bit stereo needs 2 * 16 / 8 = 4 bytes a frame, and at 44100 Hz 176400 bytes a second.
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  return f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

MMRESULT OpenSource(const WAVEFORMATEX& format, std::unique_ptr<CaptureSource>* out) {
  // Read at each open; a non-empty value replaces the ALSA device with that file.
  const char* file = std::getenv("QUENLO_WAVEIN_FILE");
  if (file != nullptr && *file != 0) return OpenFileSource(file, format, out);
  return OpenAlsaSource(format, out);
}

MMRESULT CheckHeader(LPWAVEHDR pwh, UINT cbwh) {
  return pwh == nullptr || cbwh < sizeof(WAVEHDR) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen) {
  if (phwi != nullptr) *phwi = nullptr;
  if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
  if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return MMSYSERR_BADDEVICEID;
  DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if (fdwOpen & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)) return MMSYSERR_INVALFLAG;
  if (!ValidFormat(pwfx)) return WAVERR_BADFORMAT;
  std::unique_ptr<CaptureSource> source;
  MMRESULT r = OpenSource(*pwfx, &source);
  // A query opens the source as well, so its answer comes from a real attempt; the source is
  // released on return.
  if (r != MMSYSERR_NOERROR || (fdwOpen & WAVE_FORMAT_QUERY)) return r;
  if (phwi == nullptr) return MMSYSERR_INVALPARAM;

  auto* d = new Device;
  d->source = std::move(source);
  d->format = *pwfx;
  d->callback = kind == CALLBACK_FUNCTION ? dwCallback : 0;
  d->instance = dwInstance;
  d->discard.resize(4096u * pwfx->nBlockAlign);
  d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int slot = -1;
  // The exchange claims a free slot atomically, so two opens at once cannot take the same one. If
  // eventfd failed, the loop does not run and slot stays -1.
  for (int i = 0; i < kMaxDevices && slot < 0 && d->wakeFd >= 0; ++i) {
    Device* expected = nullptr;
    if (g_devices[i].compare_exchange_strong(expected, d)) slot = i;
  }
  if (slot < 0) {
    if (d->wakeFd >= 0) close(d->wakeFd);
    delete d;
    return MMSYSERR_NOMEM;
  }
  d->thread = std::thread(Run, d);
  *phwi = reinterpret_cast<HWAVEIN>(d);
  // Runs on the caller's thread, after the handle is stored, so the callback can already find it
  // there.
  Notify(d, WIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device* d = Find(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(pwh, cbwh)) return r;
  std::lock_guard<std::mutex> lk(d->mtx);
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  pwh->dwFlags = (pwh->dwFlags | WHDR_PREPARED) & ~static_cast<DWORD>(WHDR_DONE);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device* d = Find(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(pwh, cbwh)) return r;
  std::lock_guard<std::mutex> lk(d->mtx);
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  pwh->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device* d = Find(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(pwh, cbwh)) return r;
  std::lock_guard<std::mutex> lk(d->mtx);
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (pwh->lpData == nullptr || pwh->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  // INQUEUE bars the header from being prepared, unprepared or queued again until MarkDone clears
  // it.
  pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~static_cast<DWORD>(WHDR_DONE);
  pwh->dwBytesRecorded = 0;
  pwh->lpNext = nullptr;
  d->queue.push_back(pwh);
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN hwi) {
  Device* d = Find(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> lk(d->mtx);
  d->started = true;
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

namespace {

// Stop hands back the buffer being filled; reset hands back every buffer.
MMRESULT Halt(HWAVEIN hwi, bool all) {
  Device* d = Find(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lk(d->mtx);
  // Stopping an input that is not started leaves its queue alone, while reset empties it in either
  // state.
  if (!all && !d->started) return MMSYSERR_NOERROR;
  d->started = false;
  Wake(d);
  // Callbacks under way finish first, so buffers return in the order they were filled. The wait
  // opens the lock and a callback may queue more, so the queue is emptied only afterwards.
  WaitForCallbacks(d, lk);
  std::vector<WAVEHDR*> done;
  while (!d->queue.empty()) {
    WAVEHDR* h = d->queue.front();
    d->queue.pop_front();
    MarkDone(h);
    done.push_back(h);
    // With three buffers queued, stop returns the first, perhaps partly filled, and leaves two;
    // reset returns all three.
    if (!all) break;
  }
  Deliver(d, lk, done);
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveInStop(HWAVEIN hwi) { return Halt(hwi, false); }

MMRESULT waveInReset(HWAVEIN hwi) { return Halt(hwi, true); }

MMRESULT waveInClose(HWAVEIN hwi) {
  Device* d = Find(hwi);
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  {
    std::unique_lock<std::mutex> lk(d->mtx);
    // The caller must get its buffers back with waveInReset before closing.
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    // Closing from a data callback could make the device thread join itself.
    if (t_inCallback == d || d->closing) return MMSYSERR_HANDLEBUSY;
    d->closing = true;
    Wake(d);
    WaitForCallbacks(d, lk);
  }
  for (auto& slot : g_devices) {
    Device* expected = d;
    slot.compare_exchange_strong(expected, nullptr);
  }
  // The lock is released by now: Run needs it to see closing and leave its loop.
  d->thread.join();
  close(d->wakeFd);
  // The thread has ended, so no data callback can follow this one; the device is freed only after
  // it returns.
  Notify(d, WIM_CLOSE, 0);
  delete d;
  return MMSYSERR_NOERROR;
}
