// The device thread: the only caller of a source. It opens the source, then
// runs one state machine over its account of the recording until the device
// closes. The lock is never held across a call into the source, nor across a
// line to standard error.
//
// Lost and found: when a live source fails while recording, the thread tells
// the callback (WIM_STALLED), lets the source go and opens the same device
// again about once a second; the queued buffers stay queued meanwhile and fill
// again once it is back.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device.h"

namespace {

// How often a live source that failed is opened again while recording.
constexpr std::chrono::milliseconds kReopenEvery(1000);
// A live source that delivers no frame for this long while recording has fallen silent.
constexpr std::chrono::milliseconds kSilenceLimit(kCaptureSilenceMs);
static_assert(kSilenceLimit > kLongestBurst, "a sound server's burst is no silence");
constexpr int kMaxFds = 16;

struct SourceRun {
  Flow flow = Flow::Stopped;
  std::unique_ptr<CaptureSource> source;  // null while Lost
  bool failureSaid = false;               // standard error heard why, this outage
  bool stalledSaid = false;               // the callback heard capture stopped delivering
  Clock::time_point lastFrames{};
  Clock::time_point nextOpen{};
};

// ---- staging: frames read without the lock, copied into the queue under it ----

// Frames the buffer h still has room for.
size_t Room(const Device* d, const WAVEHDR* h) {
  return (h->dwBufferLength - h->dwBytesRecorded) / d->format.nBlockAlign;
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

// Staged frames into the queued buffers; the full ones go into *done.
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

// ---- the state machine ----

// Standard error may be a pipe nobody reads: never written under the lock.
template <class... Args>
void SayUnlocked(std::unique_lock<std::mutex>& lk, const char* format, Args... args) {
  lk.unlock();
  SayWhy(format, args...);
  lk.lock();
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

// The source failed: standard error hears why once an outage, the callback
// hears that capture stopped delivering, and the source is let go.
void Lose(Device* d, SourceRun* rec, std::unique_lock<std::mutex>& lk) {
  rec->flow = Flow::Lost;
  if (!rec->failureSaid) {
    rec->failureSaid = true;
    SayUnlocked(lk, "capture stopped: %s: %s", d->name.c_str(), rec->source->Failure());
  }
  if (d->state == State::Recording && !rec->stalledSaid) {
    rec->stalledSaid = true;
    TellStalled(d, lk);
  }
  std::unique_ptr<CaptureSource> gone = std::move(rec->source);
  lk.unlock();
  gone.reset();  // may block in the backend
  lk.lock();
  rec->nextOpen = Clock::now() + kReopenEvery;
}

// A lost live source, while recording, is opened again by the same name.
void Reopen(Device* d, SourceRun* rec, std::unique_lock<std::mutex>& lk) {
  if (Clock::now() < rec->nextOpen) {
    d->cv.wait_until(lk, rec->nextOpen);
    return;
  }
  std::unique_ptr<CaptureSource> fresh;
  Refusal refusal;
  lk.unlock();
  MMRESULT r = OpenSource(d, &fresh, &refusal);
  lk.lock();
  rec->nextOpen = Clock::now() + kReopenEvery;
  if (r != MMSYSERR_NOERROR) return;
  rec->source = std::move(fresh);
  rec->flow = Flow::Found;
}

void StartSource(Device* d, SourceRun* rec, std::unique_lock<std::mutex>& lk) {
  lk.unlock();
  bool ok = rec->source->Start();
  lk.lock();
  if (!ok) {
    Lose(d, rec, lk);
    return;
  }
  const bool found = rec->flow == Flow::Found;
  rec->flow = Flow::Streaming;
  rec->lastFrames = Clock::now();
  rec->stalledSaid = false;
  if (d->live) d->staged = 0;  // frames from before a stop are not this recording's
  if (found) {
    // What the lost device half filled does not join up with the new one's frames.
    if (d->head != nullptr) d->head->dwBytesRecorded = 0;
    rec->failureSaid = false;
    SayUnlocked(lk, "capture resumed: %s", d->name.c_str());
  }
}

void StopSource(SourceRun* rec, std::unique_lock<std::mutex>& lk) {
  lk.unlock();
  rec->source->Stop();
  lk.lock();
  rec->flow = Flow::Stopped;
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
bool ReadOnce(Device* d, SourceRun* rec, pollfd* fds, std::unique_lock<std::mutex>& lk) {
  CaptureSource* src = rec->source.get();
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
    rec->lastFrames = Clock::now();
    rec->stalledSaid = false;
  }
  if (d->state != State::Recording) {
    if (d->live) d->staged = 0;
    return true;
  }
  Batch done;
  Fill(d, gap, &done);
  if (done.first != nullptr) {
    HandBack(d, lk, done);
  } else if (d->live && !rec->stalledSaid && Clock::now() - rec->lastFrames > kSilenceLimit) {
    rec->stalledSaid = true;
    TellStalled(d, lk);
  }
  return true;
}

void Record(Device* d, SourceRun* rec, std::unique_lock<std::mutex>& lk) {
  pollfd fds[kMaxFds];
  while (d->state != State::Closing) {
    if (d->flushAsked != d->flushDone) {  // a stop waits for this before anything else
      if (rec->flow == Flow::Streaming && !d->live) Flush(d, rec->source.get(), lk);
      d->flushDone = d->flushAsked;
      d->cv.notify_all();
      continue;
    }
    const bool recording = d->state == State::Recording;
    // A file with no buffer queued waits for one; a live device keeps capturing.
    const bool wanted = recording && (d->head != nullptr || d->live);
    switch (rec->flow) {
      case Flow::Stopped:
      case Flow::Found:
        if (wanted) {
          StartSource(d, rec, lk);
        } else {
          d->cv.wait(lk);
        }
        break;
      case Flow::Streaming:
        if (!recording) {
          StopSource(rec, lk);
        } else if (!wanted) {
          d->cv.wait(lk);
        } else if (!ReadOnce(d, rec, fds, lk)) {
          Lose(d, rec, lk);
        }
        break;
      case Flow::Lost:
        if (recording && d->live) {
          Reopen(d, rec, lk);
        } else {
          d->cv.wait(lk);
        }
        break;
    }
  }
  if (rec->flow == Flow::Streaming) {
    lk.unlock();
    rec->source->Stop();
    lk.lock();
  }
}

}  // namespace

void RunDevice(Device* d) {
  SourceRun rec;
  Refusal refusal;
  // Nothing thrown on this thread may end the host's process: an allocation that
  // fails in the open is the open's failure, one while recording ends the recording.
  MMRESULT r;
  try {
    r = OpenSource(d, &rec.source, &refusal);
  } catch (...) {
    rec.source.reset();
    refusal = {Refusal::kNoMemory, "out of memory"};
    r = CodeOf(refusal);
  }
  std::unique_lock<std::mutex> lk(d->mtx);
  d->opened = r;
  d->refusal = std::move(refusal);
  d->live = rec.source != nullptr && rec.source->Live();
  if (d->state == State::Opening)
    d->state = r == MMSYSERR_NOERROR && !d->query ? State::Idle : State::Closing;
  d->cv.notify_all();
  if (rec.source != nullptr) {
    try {
      Record(d, &rec, lk);
    } catch (...) {
      if (!lk.owns_lock()) lk.lock();
      SayUnlocked(lk, "capture stopped: %s: out of memory", d->name.c_str());
    }
  }
  lk.unlock();
  rec.source.reset();  // may block in the backend: nobody waits on it for long
  lk.lock();
  d->threadDone = true;
  d->cv.notify_all();
  lk.unlock();
  Release(d);
}
