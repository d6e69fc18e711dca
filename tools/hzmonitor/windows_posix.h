// The few POSIX calls hzmonitor makes, on the Windows C runtime.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#ifndef F_GETFL
#define F_GETFL 3
#endif

inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }

// All hzmonitor asks fcntl is whether a descriptor is open.
inline int fcntl(int fd, int) { return _get_osfhandle(fd) == -1 ? -1 : 0; }

// Windows has no such signal: a write to a closed pipe fails with EPIPE, and
// hzmonitor then exits with the status a POSIX shell would see.
#ifndef SIGPIPE
#define SIGPIPE 13
#endif

// Turns on the console's handling of the escapes that redraw a line; false
// when standard output is no console that can.
inline bool EnableConsoleEscapes() {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
  const DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return GetConsoleMode(out, &mode) != 0 &&
         SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
