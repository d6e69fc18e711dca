// The Win32 calls both libraries use (types, the loader, text, the lock): the
// real API on Windows, our own small layer with the same names and rules elsewhere.
#pragma once

#ifdef _WIN32
#include "windows/platform_windows.h"
#else
#include "posix/platform_posix.h"
#endif
