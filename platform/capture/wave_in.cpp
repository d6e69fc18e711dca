// Waveform-audio input with the platform's rules: buffer flags drive every
// transition, and every call answers with the error code of the rule it broke.
// Callbacks come one at a time: the buffers filled and WIM_STALLED from the
// device thread; WIM_OPEN, WIM_CLOSE and the buffers a stop or reset hands back
// from the host's thread, inside its call. This room holds the handles, the
// eight calls, the callback protocol and the queue; the device thread (its
// staging, and its recovery when a live source is lost) is device_thread.cpp.
//
// No call waits on the backend without bound: only the device thread calls a
// source, never while holding the device lock, and a host call that needs the
// device thread's answer waits a second at most, then goes on without it.
#include <sys/eventfd.h>

#include <cstdint>
#include <cstring>

#include "device.h"
#include "posix/own_module.h"

// ---- the queue ----

void Batch::Add(WAVEHDR* h) {
  h->reserved = 0;
  if (last != nullptr) {
    last->reserved = reinterpret_cast<DWORD_PTR>(h);
  } else {
    first = h;
  }
  last = h;
}

WAVEHDR* PopFront(Device* d) {
  WAVEHDR* h = d->head;
  d->head = h->lpNext;
  if (d->head == nullptr) d->tail = nullptr;
  h->lpNext = nullptr;
  h->dwFlags = (h->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE;
  return h;
}

// ---- the callback protocol ----

namespace {

// The device whose callback this thread is running, so that a call made from
// inside the callback does not wait for itself.
thread_local Device* t_inCallback = nullptr;

void Notify(Device* d, UINT msg, DWORD_PTR param1) {
  if (d->callback == 0) return;
  reinterpret_cast<WAVEINPROC>(d->callback)(d->handle, msg, d->instance, param1, 0);
}

void WaitForHandBacks(Device* d, std::unique_lock<std::mutex>& lk) {
  if (t_inCallback != d) d->cv.wait(lk, [d] { return d->handing == 0; });
}

// Calls the callback without the lock, one call at a time, after counting the
// call in handing under the lock it was decided under.
template <class Fn>
void CallBack(Device* d, std::unique_lock<std::mutex>& lk, Fn call) {
  ++d->handing;
  if (t_inCallback != d) d->cv.wait(lk, [d] { return d->calling == 0; });
  ++d->calling;
  lk.unlock();
  Device* outer = t_inCallback;
  t_inCallback = d;
  call();
  t_inCallback = outer;
  lk.lock();
  --d->calling;
  --d->handing;
  d->cv.notify_all();
}

}  // namespace

void HandBack(Device* d, std::unique_lock<std::mutex>& lk, const Batch& batch) {
  CallBack(d, lk, [d, &batch] {
    for (WAVEHDR* h = batch.first; h != nullptr;) {
      WAVEHDR* next = reinterpret_cast<WAVEHDR*>(h->reserved);
      h->reserved = 0;
      Notify(d, WIM_DATA, reinterpret_cast<DWORD_PTR>(h));
      h = next;
    }
  });
}

void TellStalled(Device* d, std::unique_lock<std::mutex>& lk) {
  CallBack(d, lk, [d] { Notify(d, WIM_STALLED, 0); });
}

namespace {

// ---- handles ----

// As winmm's are: a handle names a slot that is never freed, and is checked,
// and a reference on its device taken, under the table's lock, so a call that
// races a close gets MMSYSERR_INVALHANDLE, never freed memory, and a closed
// handle stays invalid when its slot holds another device. Plain data
// only: the table must outlive every other static at unload.
constexpr unsigned kMaxDevices = 32;
struct Slot {
  Device* device;
  uint32_t generation;  // how often the slot was let go
};
Slot g_slots[kMaxDevices];
SRWLOCK g_table = SRWLOCK_INIT;

// Odd, so that no object's address and no small number is a handle.
constexpr uintptr_t kHandleTag = 0x9;
HWAVEIN HandleOf(unsigned index, uint32_t generation) {
  return reinterpret_cast<HWAVEIN>(((static_cast<uintptr_t>(generation) + 1) << 9) | (uintptr_t(index) << 4) |
                                   kHandleTag);
}

// The device a handle names, referenced and locked; null when it names none
// (never opened, or closed).
class Held {
 public:
  explicit Held(HWAVEIN h) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    const unsigned index = static_cast<unsigned>((v >> 4) & 0x1F);
    AcquireSRWLockExclusive(&g_table);
    if (h != nullptr && g_slots[index].device != nullptr && HandleOf(index, g_slots[index].generation) == h) {
      m_d = g_slots[index].device;
      m_d->refs.fetch_add(1, std::memory_order_relaxed);
    }
    ReleaseSRWLockExclusive(&g_table);
    if (m_d == nullptr) return;
    m_lk = std::unique_lock<std::mutex>(m_d->mtx);
    if (m_d->closed) {
      m_lk.unlock();
      Release(m_d);
      m_d = nullptr;
    }
  }
  ~Held() {
    if (m_lk.owns_lock()) m_lk.unlock();
    if (m_d != nullptr) Release(m_d);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  Device* device() const { return m_d; }
  std::unique_lock<std::mutex>& lock() { return m_lk; }

 private:
  Device* m_d = nullptr;
  std::unique_lock<std::mutex> m_lk;
};

static_assert(kMaxDevices <= 0x20, "a slot's index takes five bits of a handle");

// Puts d in a free slot and gives it its handle; false when none is free.
bool TakeSlot(Device* d) {
  AcquireSRWLockExclusive(&g_table);
  bool found = false;
  for (unsigned i = 0; i < kMaxDevices && !found; ++i) {
    if (g_slots[i].device != nullptr) continue;
    g_slots[i].device = d;
    d->handle = HandleOf(i, g_slots[i].generation);
    found = true;
  }
  ReleaseSRWLockExclusive(&g_table);
  return found;
}

void LetSlotGo(const Device* d) {
  AcquireSRWLockExclusive(&g_table);
  for (Slot& slot : g_slots) {
    if (slot.device != d) continue;
    slot.device = nullptr;
    ++slot.generation;
  }
  ReleaseSRWLockExclusive(&g_table);
}

// ---- the device thread, from the calls' side ----

// The device thread is gone or left behind: a thread left behind keeps the
// module mapped for good, since it may still come back into it.
void LetGo(Device* d, bool joined) {
  if (!joined) {
    if (d->module == nullptr) PinOwnModule();
    return;
  }
  LetGoOfOwnModule(d->module);
}

// Waits a second at most for the device thread to end; one that does not is
// left to end on its own. Unlocks; returns whether the thread was joined.
bool EndThread(Device* d, std::unique_lock<std::mutex>& lk) {
  bool done = d->cv.wait_for(lk, kAnswerTime, [d] { return d->threadDone; });
  lk.unlock();
  if (done) {
    d->thread.join();
    return true;
  }
  d->thread.detach();
  SayWhy("%s did not answer within %d ms; going on without it", d->name.c_str(),
         static_cast<int>(kAnswerTime.count()));
  return false;
}

// ---- the calls ----

bool ValidFormat(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > 384000) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

MMRESULT Open(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
              DWORD_PTR dwInstance, DWORD fdwOpen) {
  const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
  if (phwi != nullptr && !query) *phwi = nullptr;  // a query leaves the handle alone
  if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
  if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return MMSYSERR_BADDEVICEID;
  DWORD kind = fdwOpen & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if (fdwOpen & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)) return MMSYSERR_INVALFLAG;
  // A PCM format may be a 16-byte PCMWAVEFORMAT: nothing from cbSize on is read.
  WAVEFORMATEX format{};
  std::memcpy(&format, pwfx, offsetof(WAVEFORMATEX, cbSize));
  if (!ValidFormat(format)) return WAVERR_BADFORMAT;
  if (phwi == nullptr && !query) return MMSYSERR_INVALPARAM;

  std::unique_ptr<Device> owner(new (std::nothrow) Device);
  Device* d = owner.get();
  if (d == nullptr) return MMSYSERR_NOMEM;
  if (MMRESULT r = ChooseSource(d, query)) return r;
  Name(d);
  d->format = format;
  d->callback = kind == CALLBACK_FUNCTION ? dwCallback : 0;
  d->instance = dwInstance;
  d->query = query;
  d->stage.resize(kStageFrames * format.nBlockAlign);
  d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (d->wakeFd < 0) return MMSYSERR_NOMEM;
  // A sound server may hold the device thread for good, and a thread cannot be
  // taken back: while ALSA is open, a dlclose does not unmap the code it runs.
  if (d->file.empty()) d->module = HoldOwnModule();
  try {
    d->thread = std::thread(RunDevice, d);
  } catch (...) {
    LetGoOfOwnModule(d->module);
    return MMSYSERR_NOMEM;
  }
  owner.release();

  std::unique_lock<std::mutex> lk(d->mtx);
  if (!d->cv.wait_for(lk, kAnswerTime, [d] { return d->state != State::Opening; })) {
    d->state = State::Closing;
    lk.unlock();
    d->thread.detach();
    LetGo(d, false);
    if (!query)
      SayWhy("%s did not open within %d ms", d->name.c_str(), static_cast<int>(kAnswerTime.count()));
    Release(d);
    return MMSYSERR_NODRIVER;
  }
  MMRESULT r = d->opened;
  bool slotted = r == MMSYSERR_NOERROR && !query && TakeSlot(d);
  if (!slotted) {
    Refusal refusal = std::move(d->refusal);
    if (r == MMSYSERR_NOERROR && !query) r = MMSYSERR_NOMEM;
    d->state = State::Closing;
    Wake(d);
    LetGo(d, EndThread(d, lk));
    if (r != MMSYSERR_NOERROR && !query && !refusal.reason.empty())
      SayWhy("%s: %s", d->name.c_str(), refusal.reason.c_str());
    Release(d);
    return r;
  }
  lk.unlock();
  *phwi = d->handle;
  Notify(d, WIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

// Every call on a header checks the header the same way, once the handle is good.
MMRESULT CheckHeader(LPWAVEHDR pwh, UINT cbwh) {
  return pwh == nullptr || cbwh < sizeof(WAVEHDR) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

MMRESULT Prepare(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Held held(hwi);
  if (held.device() == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(pwh, cbwh)) return r;
  // Prepared already, queued or not: nothing changes, WHDR_DONE stays.
  if (pwh->dwFlags & WHDR_PREPARED) return MMSYSERR_NOERROR;
  pwh->dwFlags = (pwh->dwFlags | WHDR_PREPARED) & ~static_cast<DWORD>(WHDR_DONE);
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Held held(hwi);
  if (held.device() == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(pwh, cbwh)) return r;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  pwh->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT Add(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Held held(hwi);
  Device* d = held.device();
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(pwh, cbwh)) return r;
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (pwh->lpData == nullptr || pwh->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  if (d->state == State::Closing) return MMSYSERR_INVALHANDLE;
  // A buffer on its way back keeps its place in the batch (linked through
  // reserved) until its callback: from another thread, queue again after that.
  WaitForHandBacks(d, held.lock());
  if (d->state == State::Closing) return MMSYSERR_INVALHANDLE;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~static_cast<DWORD>(WHDR_DONE);
  pwh->dwBytesRecorded = 0;
  pwh->lpNext = nullptr;
  if (d->tail != nullptr) {
    d->tail->lpNext = pwh;
  } else {
    d->head = pwh;
  }
  d->tail = pwh;
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT Start(HWAVEIN hwi) {
  Held held(hwi);
  Device* d = held.device();
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  if (d->state == State::Idle) d->state = State::Recording;
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

// Stop hands back the buffer being filled; reset hands back every buffer.
MMRESULT StopOrReset(HWAVEIN hwi, bool reset) {
  Held held(hwi);
  Device* d = held.device();
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex>& lk = held.lock();
  bool recording = d->state == State::Recording;
  if (!reset && !recording) return MMSYSERR_NOERROR;
  if (recording) d->state = State::Idle;
  Wake(d);
  if (recording && !d->live && t_inCallback != d) {
    unsigned ticket = ++d->flushAsked;
    d->cv.wait_for(lk, kAnswerTime,
                   [d, ticket] { return d->flushDone - ticket < 0x80000000u || d->threadDone; });
  }
  WaitForHandBacks(d, lk);
  Batch done;
  while (d->head != nullptr) {
    done.Add(PopFront(d));
    if (!reset) break;
  }
  if (done.first == nullptr) return MMSYSERR_NOERROR;
  HandBack(d, lk, done);
  return MMSYSERR_NOERROR;
}

MMRESULT Close(HWAVEIN hwi) {
  Held held(hwi);
  Device* d = held.device();
  if (d == nullptr) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex>& lk = held.lock();
  if (d->head != nullptr) return WAVERR_STILLPLAYING;
  if (t_inCallback == d || d->state == State::Closing) return MMSYSERR_HANDLEBUSY;
  d->state = State::Closing;
  Wake(d);
  WaitForHandBacks(d, lk);
  d->closed = true;
  LetSlotGo(d);
  bool joined = EndThread(d, lk);
  Notify(d, WIM_CLOSE, 0);
  LetGo(d, joined);
  Release(d);  // the handle's reference; the call's goes with held
  return MMSYSERR_NOERROR;
}

// Nothing thrown below (a thread or an allocation that fails) leaves the layer.
template <class Fn, class... Args>
MMRESULT Guarded(Fn fn, Args... args) noexcept {
  try {
    return fn(args...);
  } catch (...) {
    return MMSYSERR_NOMEM;
  }
}

}  // namespace

MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen) {
  return Guarded(Open, phwi, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return Guarded(Prepare, hwi, pwh, cbwh);
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return Guarded(Unprepare, hwi, pwh, cbwh);
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) { return Guarded(Add, hwi, pwh, cbwh); }

MMRESULT waveInStart(HWAVEIN hwi) { return Guarded(Start, hwi); }

MMRESULT waveInStop(HWAVEIN hwi) { return Guarded(StopOrReset, hwi, false); }

MMRESULT waveInReset(HWAVEIN hwi) { return Guarded(StopOrReset, hwi, true); }

MMRESULT waveInClose(HWAVEIN hwi) { return Guarded(Close, hwi); }
