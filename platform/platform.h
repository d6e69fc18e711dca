// The platform calls the libraries are written against: the real Win32 API on
// Windows, our own small layer with the same names and rules elsewhere.
#pragma once

#ifdef _WIN32
#include "windows/platform_windows.h"
#else
#include "posix/platform_posix.h"
#endif

// How long a recording device may deliver nothing before it counts as stopped
// (the POSIX layer then sends WIM_STALLED; on either platform the detector's
// text is then no estimate any more): well over a buffer's time, and over the
// bursts in which a sound server with a long latency delivers.
constexpr DWORD kCaptureSilenceMs = 3000;
