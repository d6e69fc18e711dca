// Waveform-audio input with the platform's rules: buffer flags drive every
// transition, callbacks come from one device thread, and every call answers with
// the error code of the rule it broke.
//
// No call waits on the backend without bound: only the device thread calls a
// source, never while holding the device lock, and a host call that needs the
// device thread's answer waits a second at most, then goes on without it.
//
// Lost and found: when a live source fails while recording, the device thread
// tells the callback (WIM_STALLED), lets the source go and opens the same device
// again about once a second; the queued buffers stay queued meanwhile and fill
// again once it is back.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_source.h"
#include "posix/own_module.h"

void Why::Say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a host call waits for the device thread.
constexpr std::chrono::milliseconds kAnswerTime(1000);
// How often a live source that failed is opened again while recording.
constexpr std::chrono::milliseconds kReopenEvery(1000);
// A live source that delivers no frame for this long while recording has fallen
// silent: well over a buffer's time, and over the 2-second bursts in which a
// sound server with a long latency (PulseAudio's sine source) delivers.
constexpr std::chrono::milliseconds kSilenceLimit(3000);
// Frames the device thread reads at a time, without the lock.
constexpr size_t kStageFrames = 4096;
constexpr int kMaxFds = 16;

enum class State {
  Opening,    // the device thread opens the source
  Idle,       // open, not recording
  Recording,  // started (the source may be lost and being opened again)
  Closing,    // the device thread winds down, or was left behind
};

struct Device {
  std::mutex mtx;
  std::condition_variable cv;
  State state = State::Opening;
  bool live = false;
  bool threadDone = false;
  MMRESULT opened = MMSYSERR_NOERROR;
  Why why;
  // The queue, linked through lpNext.
  WAVEHDR* head = nullptr;
  WAVEHDR* tail = nullptr;
  int handing = 0;                         // callbacks decided on and not yet made
  int calling = 0;                         // threads inside the callback
  unsigned flushAsked = 0, flushDone = 0;  // a stop asks for the frames already due
  WAVEFORMATEX format{};
  DWORD_PTR callback = 0;
  DWORD_PTR instance = 0;
  int wakeFd = -1;
  void* module = nullptr;    // held while a backend that may block is open
  std::atomic<int> refs{2};  // the handle's and the device thread's
  std::thread thread;
  // Set before the device thread starts.
  std::string file;
  std::string pcm = "default";
  bool realtime = true;
  bool query = false;
  // The device thread's own: frames read and not yet copied into a buffer.
  std::vector<char> stage;
  size_t staged = 0, stagedAt = 0;

  ~Device() {
    if (wakeFd >= 0) close(wakeFd);
  }
};

// Plain atomics only: this table must outlive every other static at unload.
constexpr int kMaxDevices = 32;
std::atomic<Device*> g_devices[kMaxDevices];

// The device whose callback this thread is running, so that a call made from
// inside the callback does not wait for itself.
thread_local Device* t_inCallback = nullptr;

Device* Find(HWAVEIN h) {
  if (h == nullptr) return nullptr;
  for (auto& slot : g_devices) {
    Device* d = slot.load(std::memory_order_acquire);
    if (d != nullptr && reinterpret_cast<HWAVEIN>(d) == h) return d;
  }
  return nullptr;
}

// Whoever finishes last, the host or the device thread, frees the device.
void Release(Device* d) {
  if (d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d;
}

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

size_t Room(const Device* d, const WAVEHDR* h) {
  return (h->dwBufferLength - h->dwBytesRecorded) / d->format.nBlockAlign;
}

// Buffers on their way back, linked through reserved: a callback may queue one
// again (which rewrites lpNext) before the rest have been handed back.
struct Batch {
  WAVEHDR* first = nullptr;
  WAVEHDR* last = nullptr;
  void Add(WAVEHDR* h) {
    h->reserved = 0;
    if (last != nullptr) {
      last->reserved = reinterpret_cast<DWORD_PTR>(h);
    } else {
      first = h;
    }
    last = h;
  }
};

WAVEHDR* PopFront(Device* d) {
  WAVEHDR* h = d->head;
  d->head = h->lpNext;
  if (d->head == nullptr) d->tail = nullptr;
  h->lpNext = nullptr;
  h->dwFlags = (h->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE;
  return h;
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

// Hands back a batch the caller took off the queue.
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

// Copies staged frames into h; returns how many.
size_t CopyStaged(Device* d, WAVEHDR* h) {
  const size_t frameBytes = d->format.nBlockAlign;
  size_t n = std::min(Room(d, h), d->staged);
  std::memcpy(h->lpData + h->dwBytesRecorded, d->stage.data() + d->stagedAt * frameBytes, n * frameBytes);
  h->dwBytesRecorded += static_cast<DWORD>(n * frameBytes);
  d->staged -= n;
  d->stagedAt += n;
  return n;
}

void Fill(Device* d, bool gap, Batch* done) {
  // Never hand back audio with a hole in it as if it were whole.
  if (gap && d->head != nullptr) d->head->dwBytesRecorded = 0;
  while (d->head != nullptr) {
    size_t room = Room(d, d->head);
    if (CopyStaged(d, d->head) < room) return;
    done->Add(PopFront(d));
  }
  // Nobody listens: what a live device captured is lost, as on real hardware.
  if (d->live) d->staged = 0;
}

// A stop hands back the buffer being filled with the frames whose time has
// come; only a source that never blocks is asked for them.
void Flush(Device* d, CaptureSource* src, std::unique_lock<std::mutex>& lk) {
  while (d->head != nullptr && Room(d, d->head) > 0) {
    if (d->staged == 0) {
      size_t want = std::min(Room(d, d->head), kStageFrames);
      bool gap = false;
      lk.unlock();
      long got = src->Take(d->stage.data(), want, &gap);
      lk.lock();
      if (got <= 0) return;
      d->staged = static_cast<size_t>(got);
      d->stagedAt = 0;
    }
    if (d->head != nullptr) CopyStaged(d, d->head);
  }
}

// What every message calls the device.
std::string Named(const Device* d) { return d->file.empty() ? "ALSA device " + d->pcm : d->file; }

MMRESULT OpenSource(const Device* d, std::unique_ptr<CaptureSource>* out, Why* why) {
  return d->file.empty() ? OpenAlsaSource(d->pcm.c_str(), d->format, out, why)
                         : OpenFileSource(d->file.c_str(), d->realtime, d->format, out, why);
}

// The device thread's own account of a recording.
struct Flow {
  std::unique_ptr<CaptureSource> source;  // null while lost
  bool streaming = false;                 // the source was started
  bool resuming = false;                  // opened again after a failure, not yet started
  bool failureSaid = false;               // standard error heard why, this outage
  bool stalledSaid = false;               // the callback heard capture stopped delivering
  Clock::time_point lastFrames{};
  Clock::time_point nextOpen{};
};

// Standard error may be a pipe nobody reads: never written under the lock.
template <class... Args>
void SayUnlocked(std::unique_lock<std::mutex>& lk, const char* format, Args... args) {
  lk.unlock();
  SayWhy(format, args...);
  lk.lock();
}

// The source failed: standard error hears why once an outage, the callback
// hears that capture stopped delivering, and the source is let go.
void Lose(Device* d, Flow* flow, std::unique_lock<std::mutex>& lk) {
  flow->streaming = false;
  flow->resuming = false;
  if (!flow->failureSaid) {
    flow->failureSaid = true;
    SayUnlocked(lk, "capture stopped: %s", flow->source->Failure());
  }
  if (d->state == State::Recording && !flow->stalledSaid) {
    flow->stalledSaid = true;
    TellStalled(d, lk);
  }
  std::unique_ptr<CaptureSource> gone = std::move(flow->source);
  lk.unlock();
  gone.reset();  // may block in the backend
  lk.lock();
  flow->nextOpen = Clock::now() + kReopenEvery;
}

// A lost live source, while recording, is opened again by the same name.
void Reopen(Device* d, Flow* flow, std::unique_lock<std::mutex>& lk) {
  if (Clock::now() < flow->nextOpen) {
    d->cv.wait_until(lk, flow->nextOpen);
    return;
  }
  std::unique_ptr<CaptureSource> fresh;
  Why why;
  lk.unlock();
  MMRESULT r = OpenSource(d, &fresh, &why);
  lk.lock();
  flow->nextOpen = Clock::now() + kReopenEvery;
  if (r != MMSYSERR_NOERROR) return;
  flow->source = std::move(fresh);
  flow->resuming = true;
}

// What the wait before a read found.
enum class Wait {
  Frames,     // frames may be there: read
  LookAgain,  // the host changed something, or the wake was a quiet one
  Failed,     // the source has failed
};

Wait WaitForFrames(Device* d, CaptureSource* src, size_t wanted, pollfd* fds) {
  int timeout = 0;
  int n = src->WaitOn(fds + 1, kMaxFds - 1, wanted, &timeout);
  if (n < 0) return Wait::Failed;
  fds[0] = {d->wakeFd, POLLIN, 0};
  int p = poll(fds, static_cast<nfds_t>(n) + 1, timeout);
  if (p < 0) return errno == EINTR ? Wait::LookAgain : Wait::Failed;
  if (p > 0 && (fds[0].revents & POLLIN)) {
    uint64_t v;
    while (read(d->wakeFd, &v, sizeof v) > 0) {
    }
    return Wait::LookAgain;
  }
  if (p > 0 && n > 0) {
    int ready = src->Ready(fds + 1, n);
    return ready > 0 ? Wait::Frames : ready == 0 ? Wait::LookAgain : Wait::Failed;
  }
  return Wait::Frames;  // the time-out: the source sorts out where it stands
}

// One wait and one read while recording, and whatever buffers they complete;
// false once the source has failed.
bool ReadOnce(Device* d, Flow* flow, pollfd* fds, std::unique_lock<std::mutex>& lk) {
  CaptureSource* src = flow->source.get();
  size_t wanted = d->head != nullptr ? Room(d, d->head) : 0;
  bool haveStaged = d->staged > 0;
  lk.unlock();
  Wait wait = haveStaged ? Wait::LookAgain : WaitForFrames(d, src, wanted, fds);
  long got = 0;
  bool gap = false;
  if (wait == Wait::Frames) {
    size_t most = d->live ? kStageFrames : std::min(wanted, kStageFrames);
    got = src->Take(d->stage.data(), most, &gap);
    if (got < 0) wait = Wait::Failed;
  }
  lk.lock();
  if (wait == Wait::Failed) return false;
  if (got > 0) {
    d->staged = static_cast<size_t>(got);
    d->stagedAt = 0;
    flow->lastFrames = Clock::now();
    flow->stalledSaid = false;
  }
  if (d->state != State::Recording) {
    if (d->live) d->staged = 0;
    return true;
  }
  Batch done;
  Fill(d, gap, &done);
  if (done.first != nullptr) {
    HandBack(d, lk, done);
  } else if (d->live && !flow->stalledSaid && Clock::now() - flow->lastFrames > kSilenceLimit) {
    flow->stalledSaid = true;
    TellStalled(d, lk);
  }
  return true;
}

void Record(Device* d, Flow* flow, std::unique_lock<std::mutex>& lk) {
  pollfd fds[kMaxFds];
  while (d->state != State::Closing) {
    if (d->flushAsked != d->flushDone) {
      if (flow->streaming && !d->live) Flush(d, flow->source.get(), lk);
      d->flushDone = d->flushAsked;
      d->cv.notify_all();
      continue;
    }
    const bool recording = d->state == State::Recording;
    if (flow->source == nullptr) {
      if (recording && d->live) {
        Reopen(d, flow, lk);
      } else {
        d->cv.wait(lk);
      }
      continue;
    }
    if (!recording || (d->head == nullptr && !d->live)) {
      if (flow->streaming && !recording) {
        lk.unlock();
        flow->source->Stop();
        lk.lock();
        flow->streaming = false;
        continue;
      }
      d->cv.wait(lk);
      continue;
    }
    if (!flow->streaming) {
      lk.unlock();
      bool ok = flow->source->Start();
      lk.lock();
      if (!ok) {
        Lose(d, flow, lk);
        continue;
      }
      flow->streaming = true;
      flow->lastFrames = Clock::now();
      flow->stalledSaid = false;
      if (d->live) d->staged = 0;  // frames from before a stop are not this recording's
      if (flow->resuming) {
        // What the lost device half filled does not join up with the new one's frames.
        if (d->head != nullptr) d->head->dwBytesRecorded = 0;
        flow->resuming = false;
        flow->failureSaid = false;
        SayUnlocked(lk, "capture resumed: %s", Named(d).c_str());
      }
      continue;
    }
    if (!ReadOnce(d, flow, fds, lk)) Lose(d, flow, lk);
  }
  if (flow->streaming) {
    lk.unlock();
    flow->source->Stop();
    lk.lock();
  }
}

void Run(Device* d) {
  Flow flow;
  Why why;
  // Nothing thrown on this thread may end the host's process: an allocation that
  // fails in the open is the open's failure, one while recording ends the recording.
  MMRESULT r;
  try {
    r = OpenSource(d, &flow.source, &why);
  } catch (...) {
    flow.source.reset();
    why.Say("%s", "out of memory");
    r = MMSYSERR_NOMEM;
  }
  std::unique_lock<std::mutex> lk(d->mtx);
  d->opened = r;
  d->why = why;
  d->live = flow.source != nullptr && flow.source->Live();
  if (d->state == State::Opening)
    d->state = r == MMSYSERR_NOERROR && !d->query ? State::Idle : State::Closing;
  d->cv.notify_all();
  if (flow.source != nullptr) {
    try {
      Record(d, &flow, lk);
    } catch (...) {
      if (!lk.owns_lock()) lk.lock();
      SayUnlocked(lk, "%s", "capture stopped: out of memory");
    }
  }
  lk.unlock();
  flow.source.reset();  // may block in the backend: nobody waits on it for long
  lk.lock();
  d->threadDone = true;
  d->cv.notify_all();
  lk.unlock();
  Release(d);
}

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
  SayWhy("%s did not answer within %d ms; going on without it", Named(d).c_str(),
         static_cast<int>(kAnswerTime.count()));
  return false;
}

bool ValidFormat(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > 384000) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Where the frames come from: QUENLO_WAVEIN_FILE and its QUENLO_WAVEIN_PACE, or
// the ALSA device named by QUENLO_WAVEIN_DEVICE.
MMRESULT ChooseSource(Device* d, bool quiet) {
  const char* pcm = std::getenv("QUENLO_WAVEIN_DEVICE");
  if (pcm != nullptr && *pcm != 0) d->pcm = pcm;
  const char* file = std::getenv("QUENLO_WAVEIN_FILE");
  if (file == nullptr || *file == 0) return MMSYSERR_NOERROR;
  const char* pace = std::getenv("QUENLO_WAVEIN_PACE");
  if (pace != nullptr && *pace != 0) {
    if (std::strcmp(pace, "fast") == 0) {
      d->realtime = false;
    } else if (std::strcmp(pace, "realtime") != 0) {
      if (!quiet) SayWhy("QUENLO_WAVEIN_PACE=%s: neither realtime nor fast", pace);
      return MMSYSERR_INVALPARAM;
    }
  }
  d->file = file;
  return MMSYSERR_NOERROR;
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
    d->thread = std::thread(Run, d);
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
      SayWhy("%s did not open within %d ms", Named(d).c_str(), static_cast<int>(kAnswerTime.count()));
    Release(d);
    return MMSYSERR_NODRIVER;
  }
  MMRESULT r = d->opened;
  int slot = -1;
  for (int i = 0; r == MMSYSERR_NOERROR && !query && i < kMaxDevices && slot < 0; ++i) {
    Device* expected = nullptr;
    if (g_devices[i].compare_exchange_strong(expected, d)) slot = i;
  }
  if (r != MMSYSERR_NOERROR || query || slot < 0) {
    Why why = d->why;
    if (slot < 0 && r == MMSYSERR_NOERROR && !query) r = MMSYSERR_NOMEM;
    d->state = State::Closing;
    Wake(d);
    LetGo(d, EndThread(d, lk));
    if (r != MMSYSERR_NOERROR && !query && why.text[0] != 0) SayWhy("%s", why.text);
    Release(d);
    return r;
  }
  lk.unlock();
  *phwi = reinterpret_cast<HWAVEIN>(d);
  Notify(d, WIM_OPEN, 0);
  return MMSYSERR_NOERROR;
}

// Every call finds its device and takes its lock the same way; on success the
// device is locked.
MMRESULT FindAndLock(HWAVEIN hwi, Device** d, std::unique_lock<std::mutex>* lk) {
  *d = Find(hwi);
  if (*d == nullptr) return MMSYSERR_INVALHANDLE;
  *lk = std::unique_lock<std::mutex>((*d)->mtx);
  return MMSYSERR_NOERROR;
}

// ... and the calls on a header check the header as well.
MMRESULT ValidateAndLock(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh, Device** d,
                         std::unique_lock<std::mutex>* lk) {
  if (Find(hwi) == nullptr) return MMSYSERR_INVALHANDLE;
  if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  return FindAndLock(hwi, d, lk);
}

MMRESULT Prepare(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device* d;
  std::unique_lock<std::mutex> lk;
  if (MMRESULT r = ValidateAndLock(hwi, pwh, cbwh, &d, &lk)) return r;
  // Prepared already, queued or not: nothing changes, WHDR_DONE stays.
  if (pwh->dwFlags & WHDR_PREPARED) return MMSYSERR_NOERROR;
  pwh->dwFlags = (pwh->dwFlags | WHDR_PREPARED) & ~static_cast<DWORD>(WHDR_DONE);
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device* d;
  std::unique_lock<std::mutex> lk;
  if (MMRESULT r = ValidateAndLock(hwi, pwh, cbwh, &d, &lk)) return r;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  pwh->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT Add(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  Device* d;
  std::unique_lock<std::mutex> lk;
  if (MMRESULT r = ValidateAndLock(hwi, pwh, cbwh, &d, &lk)) return r;
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (pwh->lpData == nullptr || pwh->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
  if (d->state == State::Closing) return MMSYSERR_INVALHANDLE;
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
  Device* d;
  std::unique_lock<std::mutex> lk;
  if (MMRESULT r = FindAndLock(hwi, &d, &lk)) return r;
  if (d->state == State::Idle) d->state = State::Recording;
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

// Stop hands back the buffer being filled; reset hands back every buffer.
MMRESULT Halt(HWAVEIN hwi, bool all) {
  Device* d;
  std::unique_lock<std::mutex> lk;
  if (MMRESULT r = FindAndLock(hwi, &d, &lk)) return r;
  bool recording = d->state == State::Recording;
  if (!all && !recording) return MMSYSERR_NOERROR;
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
    if (!all) break;
  }
  if (done.first == nullptr) return MMSYSERR_NOERROR;
  HandBack(d, lk, done);
  return MMSYSERR_NOERROR;
}

MMRESULT Close(HWAVEIN hwi) {
  Device* d;
  std::unique_lock<std::mutex> lk;
  if (MMRESULT r = FindAndLock(hwi, &d, &lk)) return r;
  if (d->head != nullptr) return WAVERR_STILLPLAYING;
  if (t_inCallback == d || d->state == State::Closing) return MMSYSERR_HANDLEBUSY;
  d->state = State::Closing;
  Wake(d);
  WaitForHandBacks(d, lk);
  for (auto& slot : g_devices) {
    Device* expected = d;
    slot.compare_exchange_strong(expected, nullptr);
  }
  bool joined = EndThread(d, lk);
  Notify(d, WIM_CLOSE, 0);
  LetGo(d, joined);
  Release(d);
  return MMSYSERR_NOERROR;
}

}  // namespace

namespace {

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

MMRESULT waveInStop(HWAVEIN hwi) { return Guarded(Halt, hwi, false); }

MMRESULT waveInReset(HWAVEIN hwi) { return Guarded(Halt, hwi, true); }

MMRESULT waveInClose(HWAVEIN hwi) { return Guarded(Close, hwi); }
