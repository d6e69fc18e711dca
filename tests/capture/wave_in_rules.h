// The waveform-input rules any winmm keeps, whatever records: wave_in_test holds
// our POSIX layer to them, wave_in_rules.exe a real winmm (Wine's in the Windows
// legs). Each rule's result is what Microsoft's waveIn reference documents, or
// for Wine what Wine is known to answer instead.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform.h"
#ifndef _WIN32
#include <unistd.h>
#endif

namespace waveinrules {

// The sizes agree with each other: one channel of 16 bits is 2 bytes a frame, and 16384 frames a
// second make 32768 bytes. Rules that need a bad format copy this one and change a single field,
// so only that field can be the reason for a refusal.
const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};
// A buffer's bytes for a quarter of a second, and for two seconds.
constexpr DWORD kQuarter = 8192;
// At 32768 bytes a second, 8192 bytes last 0.25 s and 65536 last 2 s.
constexpr DWORD kLong = 65536;

inline void Nap(unsigned ms) {
#ifdef _WIN32
  Sleep(ms);
#else
  // usleep counts microseconds, and POSIX lets it refuse a million or more. The waits in this
  // header, 5 and 300 ms, stay below that.
  usleep(ms * 1000);
#endif
}

// The callback's messages; one thread calls it at a time, so no lock (MinGW's
// win32 threads have no std::mutex).
struct Events {
  // One bound serves both sets of arrays: Record counts a message before it looks at its data, so
  // dataCount never passes messageCount and its index stays under 64 too.
  static constexpr int kMax = 64;
  UINT messages[kMax] = {};
  std::atomic<int> messageCount{0};
  WAVEHDR* data[kMax] = {};
  DWORD bytes[kMax] = {};
  DWORD flags[kMax] = {};
  std::atomic<int> dataCount{0};
  std::vector<UINT> Messages() const { return std::vector<UINT>(messages, messages + messageCount.load()); }
};

// The instance value is the Events address given to waveInOpen, so that object must outlive the
// open device. Each slot is filled before its count is stored, so a thread that loads the count
// finds every entry below it complete.
inline void CALLBACK Record(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  auto* e = reinterpret_cast<Events*>(instance);
  const int m = e->messageCount.load();
  // Once 64 messages are in, later ones are dropped, a WIM_CLOSE or a returned buffer included.
  if (m == Events::kMax) return;
  e->messages[m] = msg;
  e->messageCount.store(m + 1);
  if (msg != WIM_DATA) return;
  auto* h = reinterpret_cast<WAVEHDR*>(p1);
  const int d = e->dataCount.load();
  e->data[d] = h;
  // Length and flags are copied during the callback because the header changes afterwards:
  // unpreparing it, for one, clears WHDR_PREPARED.
  e->bytes[d] = h->dwBytesRecorded;
  e->flags[d] = h->dwFlags;
  e->dataCount.store(d + 1);
}

// What went otherwise than every implementation does, besides a rule's result.
struct Checks {
  // A failed check is only noted here and the rule runs on, so one run can report several
  // deviations.
  std::vector<std::string> failed;
  void That(bool ok, const std::string& what) {
    if (!ok) failed.push_back(what);
  }
  // Also used for flags and counts, which are compared and printed as plain decimal numbers.
  void Code(MMRESULT got, MMRESULT want, const std::string& what) {
    That(got == want, what + " returned " + std::to_string(got) + ", not " + std::to_string(want));
  }
};

// A device opened with Record, its headers prepared and queued by the rules.
struct Device {
  // The driver holds the addresses of events, of the headers and of their memory while the device
  // is open. The atomics inside Events make a Device impossible to copy, so those addresses stay
  // put until it goes out of scope.
  Events events;
  HWAVEIN h = nullptr;
  WAVEHDR hdr[2] = {};
  std::vector<char> mem[2];

  MMRESULT Open() {
    return waveInOpen(&h, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(&Record),
                      reinterpret_cast<DWORD_PTR>(&events), CALLBACK_FUNCTION);
  }
  MMRESULT Prepare(int i, DWORD bytes) {
    // The memory is sized before its address is taken, since assign may move it. For the same
    // reason this must not be called for a header that is still queued.
    mem[i].assign(bytes, 0);
    hdr[i] = WAVEHDR{};
    hdr[i].lpData = mem[i].data();
    hdr[i].dwBufferLength = bytes;
    return waveInPrepareHeader(h, &hdr[i], sizeof(WAVEHDR));
  }
  MMRESULT Add(int i) { return waveInAddBuffer(h, &hdr[i], sizeof(WAVEHDR)); }
  MMRESULT Unprepare(int i) { return waveInUnprepareHeader(h, &hdr[i], sizeof(WAVEHDR)); }
  // Opened with n buffers of the given bytes queued: false, said in c, if not.
  bool Queued(Checks& c, int n, DWORD bytes) {
    MMRESULT r = Open();
    c.Code(r, 0, "waveInOpen");
    // n is at most 2, the number of headers; with 0 the device is merely opened. The first code
    // other than 0 ends the loop and is the one reported.
    for (int i = 0; r == 0 && i < n; ++i) {
      c.Code(r = Prepare(i, bytes), 0, "waveInPrepareHeader");
      if (r == 0) c.Code(r = Add(i), 0, "waveInAddBuffer");
    }
    return r == 0;
  }
  bool WaitForData(int n, unsigned ms = 10000) {
    // The limit counts naps, not clock time: 10000 ms is 2000 naps of 5 ms, and the real wait may
    // be somewhat longer. The count is read once more at the end, so a buffer that arrives during
    // the last nap still counts.
    for (unsigned t = 0; events.dataCount.load() < n && t < ms; t += 5) Nap(5);
    return events.dataCount.load() >= n;
  }
  // Whatever a rule left: handed back, unprepared, closed; each checked.
  void Finish(Checks& c) {
    if (h == nullptr) return;
    // Reset has to come first: a queued buffer can make both the unprepare and the close answer
    // WAVERR_STILLPLAYING.
    c.Code(waveInReset(h), 0, "waveInReset");
    for (int i = 0; i < 2; ++i) {
      // The header's own flag decides, so one that was never prepared, or that the rule has
      // already unprepared, is passed over.
      if (hdr[i].dwFlags & WHDR_PREPARED) c.Code(Unprepare(i), 0, "waveInUnprepareHeader");
    }
    c.Code(waveInClose(h), 0, "waveInClose");
    h = nullptr;
  }
};

// Wine answers as result.
constexpr MMRESULT kSame = ~MMRESULT(0);

// run returns the one code the rule is about; whatever else it finds wrong goes into Checks. wine
// is set just where Wine's code differs from result.
struct Rule {
  const char* name;
  const char* documented;  // Microsoft's reference, in short
  bool recording;          // a device that records is there; else none at all
  MMRESULT (*run)(Checks&);
  MMRESULT result;  // as documented; where the reference names no code, ours
  MMRESULT wine = kSame;
};

// The header is prepared as far as it shows: the handle alone is at fault.
inline MMRESULT BadHandles(Checks& c) {
  Checks here;
  // The address of a live local serves as the handle: not null and readable, yet never given out
  // by waveInOpen.
  HWAVEIN bogus = reinterpret_cast<HWAVEIN>(&here);
  WAVEHDR hdr{};
  std::vector<char> mem(64);
  hdr.lpData = mem.data();
  hdr.dwBufferLength = 64;
  const MMRESULT got[] = {waveInStart(bogus), waveInStop(nullptr), waveInReset(bogus), waveInClose(bogus),
                          waveInPrepareHeader(bogus, &hdr, sizeof hdr)};
  // The flag is set by hand because a bad handle cannot prepare a header. Without it, these two
  // calls could answer WAVERR_UNPREPARED and hide what they say of the handle.
  hdr.dwFlags = WHDR_PREPARED;
  const MMRESULT prepared[] = {waveInAddBuffer(bogus, &hdr, sizeof hdr),
                               waveInUnprepareHeader(bogus, &hdr, sizeof hdr)};
  // The first code that differs is returned as it is, so the rule's result shows what was answered
  // instead.
  for (MMRESULT r : got) {
    if (r != MMSYSERR_INVALHANDLE) return r;
  }
  for (MMRESULT r : prepared) {
    if (r != MMSYSERR_INVALHANDLE) return r;
  }
  c.Code(hdr.dwFlags, WHDR_PREPARED, "dwFlags after the refused calls");
  return MMSYSERR_INVALHANDLE;
}

// Handle and header are both wrong here, so the code tells which of the two is looked at first.
inline MMRESULT AddUnpreparedToABadHandle(Checks&) {
  Checks here;
  WAVEHDR hdr{};
  std::vector<char> mem(64);
  hdr.lpData = mem.data();
  hdr.dwBufferLength = 64;
  return waveInAddBuffer(reinterpret_cast<HWAVEIN>(&here), &hdr, sizeof hdr);
}

inline MMRESULT NoDeviceToOpen(Checks& c) {
  Device d;
  d.h = reinterpret_cast<HWAVEIN>(&d);
  const MMRESULT r = d.Open();
  if (r == 0) return r;
  c.That(d.events.messageCount.load() == 0, "the refused open announced nothing");
  return r;
}

inline MMRESULT NoDeviceToQuery(Checks&) {
  return waveInOpen(nullptr, WAVE_MAPPER, &kFormat, 0, 0, WAVE_FORMAT_QUERY);
}

// Closes whatever does open, since a format or flag refused by one implementation may be accepted
// by another. A query opens nothing, so it leaves nothing to close.
inline MMRESULT OpenOf(UINT device, const WAVEFORMATEX& format, DWORD flags) {
  HWAVEIN h = nullptr;
  const MMRESULT r = waveInOpen(&h, device, &format, 0, 0, flags);
  if (r == 0 && h != nullptr && !(flags & WAVE_FORMAT_QUERY)) waveInClose(h);
  return r;
}

inline MMRESULT NoSuchDevice(Checks&) { return OpenOf(7, kFormat, CALLBACK_NULL); }
inline MMRESULT UnknownCallbackType(Checks&) { return OpenOf(WAVE_MAPPER, kFormat, 0x50000); }
inline MMRESULT BlockAlignOfTwoFrames(Checks&) {
  WAVEFORMATEX bad = kFormat;
  // One 16-bit channel makes 2 bytes a frame; 4 contradicts that while the other fields stay
  // right.
  bad.nBlockAlign = 4;
  return OpenOf(WAVE_MAPPER, bad, CALLBACK_NULL);
}

inline MMRESULT QueryOfARateOfZero(Checks& c) {
  Device d;
  HWAVEIN const mine = reinterpret_cast<HWAVEIN>(&d);
  // The handle starts as a known value, the device's own address, so that any write to it by the
  // query shows.
  d.h = mine;
  WAVEFORMATEX bad = kFormat;
  bad.nSamplesPerSec = 0;
  const MMRESULT r =
      waveInOpen(&d.h, WAVE_MAPPER, &bad, reinterpret_cast<DWORD_PTR>(&Record),
                 reinterpret_cast<DWORD_PTR>(&d.events), CALLBACK_FUNCTION | WAVE_FORMAT_QUERY);
  c.That(d.h == mine, "the refused query left the caller's handle alone");
  return r;
}

inline MMRESULT QueryOpensNothing(Checks& c) {
  Device d;
  HWAVEIN const mine = reinterpret_cast<HWAVEIN>(&d);
  d.h = mine;
  // Handle and callback are both passed although a query needs neither: a real open would change
  // the one or send WIM_OPEN to the other.
  const MMRESULT r =
      waveInOpen(&d.h, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(&Record),
                 reinterpret_cast<DWORD_PTR>(&d.events), CALLBACK_FUNCTION | WAVE_FORMAT_QUERY);
  c.That(d.h == mine, "the query left the caller's handle alone");
  c.That(d.events.messageCount.load() == 0, "the query announced no open");
  return r;
}

inline MMRESULT OpenAndCloseAnnounced(Checks& c) {
  Device d;
  const MMRESULT r = d.Open();
  if (r != 0) return r;
  c.Code(waveInClose(d.h), 0, "waveInClose");
  // Read straight after the close, so WIM_CLOSE must have arrived before waveInClose returned.
  c.That(d.events.Messages() == std::vector<UINT>{WIM_OPEN, WIM_CLOSE},
         "WIM_OPEN, then WIM_CLOSE and nothing else");
  return r;
}

// A rule run on a device opened with n buffers of the given bytes queued, then
// finished; a device that does not open fails it.
template <class Body>
MMRESULT OnQueued(Checks& c, int n, DWORD bytes, Body rule) {
  Device d;
  // ~1 is 0xFFFFFFFE, which is neither a code in the table nor kSame, 0xFFFFFFFF, so a failed
  // setup cannot pass for an expected result.
  if (!d.Queued(c, n, bytes)) return ~MMRESULT(1);
  // The rule's code is kept before Finish runs; what goes wrong in the cleanup reaches c alone.
  const MMRESULT r = rule(d);
  d.Finish(c);
  return r;
}

// Header 0 pointing at 64 bytes, not prepared.
inline void Unprepared(Device& d) {
  d.mem[0].assign(64, 0);
  d.hdr[0].lpData = d.mem[0].data();
  d.hdr[0].dwBufferLength = 64;
}

inline MMRESULT AddUnprepared(Checks& c) {
  return OnQueued(c, 0, 0, [](Device& d) {
    Unprepared(d);
    return d.Add(0);
  });
}

inline MMRESULT PrepareWithAShortSize(Checks& c) {
  return OnQueued(c, 0, 0, [&c](Device& d) {
    Unprepared(d);
    const MMRESULT r = waveInPrepareHeader(d.h, &d.hdr[0], sizeof(WAVEHDR) - 1);
    // Either outcome is consistent: refused, or accepted with the flag set. Finish relies on that
    // flag to unprepare an accepted header.
    c.That(r != 0 || (d.hdr[0].dwFlags & WHDR_PREPARED), "a header prepared says so");
    return r;
  });
}

inline MMRESULT ClosedHandle(Checks& c) {
  Device d;
  MMRESULT r = d.Open();
  if (r != 0) return r;
  c.Code(waveInClose(d.h), 0, "waveInClose");
  // waveInClose takes the handle by value, so d.h still holds the old one. Finish is not used
  // here, as it would call on that closed handle.
  r = waveInStart(d.h);
  c.Code(waveInReset(d.h), r, "waveInReset on the closed handle, as waveInStart,");
  return r;
}

// 40 rounds give the memory or the slot a closed device had many chances to be
// taken by the next.
inline MMRESULT ClosedHandleWhenAnotherOpens(Checks& c) {
  for (int round = 0; round < 40; ++round) {
    Device old, fresh;
    MMRESULT r = old.Open();
    if (r != 0) return r;
    c.Code(waveInClose(old.h), 0, "waveInClose");
    if ((r = fresh.Open()) != 0) return r;
    // The stale handle is tried while the fresh device is open. If it is accepted, the fresh
    // device is finished and the code returned at once, without the remaining rounds.
    r = waveInStart(old.h);
    if (r != MMSYSERR_INVALHANDLE) {
      fresh.Finish(c);
      return r;
    }
    c.That(fresh.h != old.h, "a new device's handle is not a closed one's");
    c.Code(waveInClose(old.h), MMSYSERR_INVALHANDLE, "waveInClose on the closed handle");
    // A result of 0 also shows that closing the stale handle did not take the fresh device with
    // it.
    c.Code(waveInClose(fresh.h), 0, "waveInClose");
  }
  return MMSYSERR_INVALHANDLE;
}

inline MMRESULT AddQueued(Checks& c) {
  // Input was never started, so nothing fills the buffer and it is certain to be still queued at
  // the second add.
  return OnQueued(c, 1, kQuarter, [](Device& d) { return d.Add(0); });
}

inline MMRESULT UnprepareQueued(Checks& c) {
  return OnQueued(c, 1, kQuarter, [&c](Device& d) {
    const MMRESULT r = d.Unprepare(0);
    c.That(r == 0 || (d.hdr[0].dwFlags & WHDR_PREPARED), "a refused unprepare left the header prepared");
    return r;
  });
}

inline MMRESULT CloseQueued(Checks& c) {
  return OnQueued(c, 1, kQuarter, [](Device& d) {
    // If the close is refused, h stays set and Finish resets, unprepares and closes as usual.
    const MMRESULT r = waveInClose(d.h);
    if (r == 0) d.h = nullptr;  // closed: nothing left to finish
    return r;
  });
}

// Both buffers handed back in the order queued, the second with no bytes.
inline void BothBack(Checks& c, const Device& d) {
  const Events& e = d.events;
  const int n = e.dataCount.load();
  // The count is tested first, so the entries are read only once both are written. There is no
  // wait: the callbacks must have run before waveInReset returned.
  c.That(n == 2 && e.data[0] == &d.hdr[0] && e.data[1] == &d.hdr[1],
         "both buffers came back, in the order queued (" + std::to_string(n) + " came)");
  if (n == 2) c.Code(e.bytes[1], 0, "dwBytesRecorded of the one not begun");
}

inline MMRESULT ResetNeverStarted(Checks& c) {
  return OnQueued(c, 2, kQuarter, [&c](Device& d) {
    const MMRESULT r = waveInReset(d.h);
    BothBack(c, d);
    for (int i = 0; i < d.events.dataCount.load(); ++i) {
      c.Code(d.events.bytes[i], 0, "dwBytesRecorded");
      // WHDR_INQUEUE must already be gone when the callback runs, or a callback could not queue
      // the same header again.
      c.Code(d.events.flags[i], WHDR_PREPARED | WHDR_DONE, "dwFlags in the callback");
    }
    return r;
  });
}

// Once queued, or once handed back by a reset.
inline MMRESULT PrepareAgain(Checks& c, bool handedBack) {
  return OnQueued(c, 1, kQuarter, [&c, handedBack](Device& d) {
    if (handedBack) c.Code(waveInReset(d.h), 0, "waveInReset");
    const DWORD before = d.hdr[0].dwFlags;
    // Confirms the starting state, queued or done, so that the comparison after the second prepare
    // is made from the state the rule names.
    c.Code(before, handedBack ? WHDR_PREPARED | WHDR_DONE : WHDR_PREPARED | WHDR_INQUEUE, "dwFlags before");
    const MMRESULT r = waveInPrepareHeader(d.h, &d.hdr[0], sizeof(WAVEHDR));
    c.Code(d.hdr[0].dwFlags, before, "dwFlags after the second prepare");
    return r;
  });
}
inline MMRESULT PrepareQueuedAgain(Checks& c) { return PrepareAgain(c, false); }
inline MMRESULT PrepareDoneAgain(Checks& c) { return PrepareAgain(c, true); }

inline MMRESULT StopNeverStarted(Checks& c) {
  return OnQueued(c, 1, kQuarter, [&c](Device& d) {
    const MMRESULT r = waveInStop(d.h);
    // Without a start there is no current buffer, so the stop has nothing to hand back.
    c.Code(static_cast<MMRESULT>(d.events.dataCount.load()), 0, "buffers handed back");
    c.That(d.hdr[0].dwFlags & WHDR_INQUEUE, "the buffer is still queued");
    return r;
  });
}

inline MMRESULT BuffersComeBackFullInOrder(Checks& c) {
  return OnQueued(c, 2, kQuarter, [&c](Device& d) {
    const MMRESULT r = waveInStart(d.h);
    if (r != 0) return r;
    c.That(d.WaitForData(2), "two buffers came back within 10 s");
    // Fewer than two when the wait ran out, so only entries that were recorded are checked. Two
    // quarter-second buffers need about 0.5 s of the 10 s allowed.
    const int n = d.events.dataCount.load() < 2 ? d.events.dataCount.load() : 2;
    for (int i = 0; i < n; ++i) {
      c.That(d.events.data[i] == &d.hdr[i], "buffer " + std::to_string(i) + " came back in its turn");
      c.Code(d.events.bytes[i], kQuarter, "dwBytesRecorded");
      c.Code(d.events.flags[i], WHDR_PREPARED | WHDR_DONE, "dwFlags in the callback");
    }
    return r;
  });
}

// Two 2 s buffers, the call made 0.3 s into the first.
template <class Call>  // winmm's calls are WINAPI, ours plain
MMRESULT WhileRecording(Checks& c, Device& d, Call call) {
  c.Code(waveInStart(d.h), 0, "waveInStart");
  Nap(300);
  // By now about 9830 of the first buffer's 65536 bytes have been recorded, and the second is
  // untouched.
  return call(d.h);
}

inline MMRESULT StopHandsBackTheOneBeingFilled(Checks& c) {
  return OnQueued(c, 2, kLong, [&c](Device& d) {
    const MMRESULT r = WhileRecording(c, d, waveInStop);
    const int n = d.events.dataCount.load();
    c.That(n == 1 && d.events.data[0] == &d.hdr[0],
           "the first buffer alone came back (" + std::to_string(n) + " came)");
    if (n >= 1) c.That(d.events.bytes[0] < kLong, "with less than its length");
    // It stays queued until Finish resets the device, which hands it back so that it can be
    // unprepared.
    c.That(d.hdr[1].dwFlags & WHDR_INQUEUE, "the second buffer is still queued");
    return r;
  });
}

inline MMRESULT ResetWhileRecording(Checks& c) {
  return OnQueued(c, 2, kLong, [&c](Device& d) {
    const MMRESULT r = WhileRecording(c, d, waveInReset);
    BothBack(c, d);
    return r;
  });
}

// Rows are filled by position, and one that stops after result keeps kSame for wine. BadHandles
// stands here twice, since the code for a bad handle must not depend on whether a device is
// present.
const Rule kRules[] = {
    {"BadHandle", "a handle no open gave: MMSYSERR_INVALHANDLE", false, BadHandles, MMSYSERR_INVALHANDLE},
    {"NoDeviceToOpen", "no device driver is present: MMSYSERR_NODRIVER", false, NoDeviceToOpen,
     MMSYSERR_NODRIVER, MMSYSERR_BADDEVICEID},
    {"NoDeviceToQuery", "no device driver is present: MMSYSERR_NODRIVER", false, NoDeviceToQuery,
     MMSYSERR_NODRIVER, MMSYSERR_BADDEVICEID},
    {"BadHandleWithADevice", "a handle no open gave: MMSYSERR_INVALHANDLE", true, BadHandles,
     MMSYSERR_INVALHANDLE},
    {"AddUnpreparedToABadHandle",
     "a bad handle and a header not prepared: either code (ours names the handle)", true,
     AddUnpreparedToABadHandle, MMSYSERR_INVALHANDLE, WAVERR_UNPREPARED},
    {"NoSuchDeviceId", "a device identifier out of range: MMSYSERR_BADDEVICEID", true, NoSuchDevice,
     MMSYSERR_BADDEVICEID},
    {"UnknownCallbackType", "fdwOpen of no callback type it defines: no code named (ours MMSYSERR_INVALFLAG)",
     true, UnknownCallbackType, MMSYSERR_INVALFLAG, MMSYSERR_NOERROR},
    {"InconsistentBlockAlign", "PCM's nBlockAlign is nChannels * wBitsPerSample / 8, else WAVERR_BADFORMAT",
     true, BlockAlignOfTwoFrames, WAVERR_BADFORMAT, MMSYSERR_NOERROR},
    {"QueryOfARateOfZero", "WAVE_FORMAT_QUERY of a format not supported: WAVERR_BADFORMAT", true,
     QueryOfARateOfZero, WAVERR_BADFORMAT, MMSYSERR_INVALPARAM},
    {"QueryOpensNothing", "WAVE_FORMAT_QUERY: 0, and no device is opened", true, QueryOpensNothing, 0},
    {"OpenAndCloseAnnounced", "WIM_OPEN on open, WIM_CLOSE on close", true, OpenAndCloseAnnounced, 0},
    {"AddUnprepared", "waveInAddBuffer of a header not prepared: WAVERR_UNPREPARED", true, AddUnprepared,
     WAVERR_UNPREPARED},
    {"PrepareWithAShortSize", "cbwh under sizeof(WAVEHDR): no code named (ours MMSYSERR_INVALPARAM)", true,
     PrepareWithAShortSize, MMSYSERR_INVALPARAM},
    {"ClosedHandle", "once waveInClose succeeds the handle is no longer valid: MMSYSERR_INVALHANDLE", true,
     ClosedHandle, MMSYSERR_INVALHANDLE},
    {"ClosedHandleWhenAnotherOpens",
     "once waveInClose succeeds the handle is no longer valid, also after another open: MMSYSERR_INVALHANDLE",
     true, ClosedHandleWhenAnotherOpens, MMSYSERR_INVALHANDLE, MMSYSERR_NOERROR},
    {"AddQueued", "waveInAddBuffer of a queued header: no code named (ours WAVERR_STILLPLAYING)", true,
     AddQueued, WAVERR_STILLPLAYING, MMSYSERR_NOERROR},
    {"UnprepareQueued", "waveInUnprepareHeader of a queued header: WAVERR_STILLPLAYING", true,
     UnprepareQueued, WAVERR_STILLPLAYING},
    {"CloseQueued", "waveInClose with buffers still queued: WAVERR_STILLPLAYING", true, CloseQueued,
     WAVERR_STILLPLAYING, MMSYSERR_NOERROR},
    {"ResetNeverStarted", "waveInReset marks every pending buffer done and returns it", true,
     ResetNeverStarted, 0},
    {"PrepareQueuedAgain", "preparing a prepared header: 0, no effect", true, PrepareQueuedAgain, 0},
    {"PrepareDoneAgain", "preparing a prepared header: 0, no effect", true, PrepareDoneAgain, 0},
    {"StopNeverStarted", "waveInStop when input is not started: 0, no effect", true, StopNeverStarted, 0},
    {"BuffersComeBackFullInOrder", "buffers are returned when full, in the order queued", true,
     BuffersComeBackFullInOrder, 0},
    {"StopHandsBackTheOneBeingFilled", "waveInStop returns the current buffer, empty ones stay queued", true,
     StopHandsBackTheOneBeingFilled, 0},
    {"ResetWhileRecording", "waveInReset returns every pending buffer, the current one first", true,
     ResetWhileRecording, 0},
};

}  // namespace waveinrules
