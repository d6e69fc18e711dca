// The signals that end a tool's run (Ctrl-C, kill, a closed terminal or pipe)
// only set a flag: the tool then ends as it would anyway, switching off or
// removing what it made, and exits with 128 + the signal, as shells expect.
#pragma once

#include <signal.h>
#include <time.h>

#include <cerrno>

namespace hostkit {

inline volatile sig_atomic_t g_stopSignal = 0;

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

// The signal that asked to stop, or 0.
inline int StopSignal() { return g_stopSignal; }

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

}  // namespace hostkit
