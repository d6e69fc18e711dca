// The signals that end a tool's run (Ctrl-C, kill, a closed terminal or pipe)
// only set a flag: the tool then ends as it would anyway, switching off or
// removing what it made, and exits with 128 + the signal, as shells expect.
// On Windows, Ctrl-C and Ctrl-Break in the console do the same (130 and 149).
#pragma once

#include <signal.h>
#include <time.h>

#include <cerrno>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#include <windows.h>
#endif

namespace hostkit {

inline volatile sig_atomic_t g_stopSignal = 0;

// The signal that asked to stop, or 0.
inline int StopSignal() { return g_stopSignal; }

#ifdef _WIN32
// The console calls this on a thread of its own; returning TRUE keeps the process.
inline BOOL WINAPI ConsoleStop(DWORD event) {
  if (event == CTRL_C_EVENT) g_stopSignal = SIGINT;
  if (event == CTRL_BREAK_EVENT) g_stopSignal = SIGBREAK;
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

inline void CatchStopSignals() { SetConsoleCtrlHandler(ConsoleStop, TRUE); }

inline bool SleepUnlessStopped(long ms) {
  while (g_stopSignal == 0 && ms > 0) {
    long step = ms < 50 ? ms : 50;
    Sleep(static_cast<DWORD>(step));
    ms -= step;
  }
  return g_stopSignal == 0;
}
#else
inline void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = [](int sig) { g_stopSignal = sig; };
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    // A hang-up ignored by nohup stays ignored.
    if (sig == SIGHUP && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

// Sleeps ms milliseconds, or less when a stop signal comes; false if one did.
// Steps of at most 50 ms bound the wait when the signal went to another thread
// or came just before a step began.
inline bool SleepUnlessStopped(long ms) {
  while (g_stopSignal == 0 && ms > 0) {
    long step = ms < 50 ? ms : 50;
    timespec t{0, step * 1000000L};
    if (nanosleep(&t, nullptr) == 0 || errno != EINTR) ms -= step;
  }
  return g_stopSignal == 0;
}
#endif

}  // namespace hostkit
