// One waveform-input device as both rooms of the layer see it: the calls
// (wave_in.cpp) and the device thread (device_thread.cpp), with what both use in
// device.cpp. Everything here is guarded by mtx unless said otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_source.h"

using Clock = std::chrono::steady_clock;

// How long a host call waits for the device thread.
constexpr std::chrono::milliseconds kAnswerTime(1000);
// Frames the device thread reads at a time, without the lock.
constexpr size_t kStageFrames = 4096;

// A recording as the two sides of a device see it. State is the host's: what its
// calls asked for. Flow is the device thread's: where it stands with its source,
// following State (started when recording and frames are wanted, stopped when
// not; while recording, a live source that failed is lost and found again).
enum class State {
  Opening,    // the device thread opens the source
  Idle,       // open, not recording
  Recording,  // started (the source may be lost and being opened again)
  Closing,    // the device thread winds down, or was left behind
};
enum class Flow {
  Stopped,    // open, not started
  Streaming,  // started: frames flow into the queue
  Lost,       // failed and let go; opened again while recording a live device
  Found,      // opened again after a failure, not yet started
};

struct Device {
  std::mutex mtx;
  std::condition_variable cv;
  State state = State::Opening;
  bool live = false;
  bool threadDone = false;
  bool closed = false;  // its handle was closed: every call on it is refused
  MMRESULT opened = MMSYSERR_NOERROR;
  Refusal refusal;  // why it did not open
  // The queue, linked through lpNext.
  WAVEHDR* head = nullptr;
  WAVEHDR* tail = nullptr;
  int handing = 0;                         // callbacks decided on and not yet made
  int calling = 0;                         // threads inside the callback
  unsigned flushAsked = 0, flushDone = 0;  // a stop asks for the frames already due
  HWAVEIN handle = nullptr;                // what the callback is told, set before WIM_OPEN
  WAVEFORMATEX format{};
  DWORD_PTR callback = 0;
  DWORD_PTR instance = 0;
  int wakeFd = -1;
  void* module = nullptr;    // held while a backend that may block is open
  std::atomic<int> refs{2};  // the handle's and the device thread's, and each call's meanwhile
  std::thread thread;
  // Set before the device thread starts.
  std::string name;  // what every message calls the device: the file's path or "ALSA device NAME"
  std::string file;
  std::string pcm = "default";
  bool realtime = true;
  bool query = false;
  // The device thread's own: frames read and not yet copied into a buffer.
  std::vector<char> stage;
  size_t staged = 0, stagedAt = 0;

  ~Device();
};

// One line on standard error, "NAME: wave input: ...", NAME being the module's.
void SayWhy(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whoever finishes last (the host, the device thread, a call under way) frees the device.
void Release(Device* d);
void Wake(Device* d);

// ---- the source ----

// Where the frames come from, from the environment: QUENLO_WAVEIN_FILE and its
// QUENLO_WAVEIN_PACE, or the ALSA device named by QUENLO_WAVEIN_DEVICE. Quiet:
// nothing said on standard error.
MMRESULT ChooseSource(Device* d, bool quiet);
// Every message names the device this way, and nowhere else.
void Name(Device* d);
// The code a call answers with for a source that was refused.
MMRESULT CodeOf(const Refusal& refusal);
MMRESULT OpenSource(const Device* d, std::unique_ptr<CaptureSource>* out, Refusal* refusal);

// ---- the queue ----

// Buffers on their way back, linked through reserved: a callback may queue one
// again (which rewrites lpNext) before the rest have been handed back.
struct Batch {
  WAVEHDR* first = nullptr;
  WAVEHDR* last = nullptr;
  void Add(WAVEHDR* h);
};
WAVEHDR* PopFront(Device* d);

// ---- the callback protocol: one call at a time, never under the lock ----

void HandBack(Device* d, std::unique_lock<std::mutex>& lk, const Batch& batch);
void TellStalled(Device* d, std::unique_lock<std::mutex>& lk);

// The device thread: opens the source, then records until the device closes.
void RunDevice(Device* d);
