// Desktop Windows has the real API; this adds what only Windows CE had.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define WSTR(s) L##s

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

// Desktop Windows would also search the current directory, where anyone can drop a
// DLL of the same name: only the application's folder and the system folders.
#define LoadLibraryW(name) LoadLibraryExW((name), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)

// Windows CE looks entry points up by wide name; desktop Windows only by narrow.
inline FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName) {
  char name[256];
  size_t i = 0;
  for (; lpProcName[i] != 0; ++i) {
    if (i + 1 >= sizeof name || lpProcName[i] > 0x7F) return nullptr;  // export names are ASCII
    name[i] = static_cast<char>(lpProcName[i]);
  }
  name[i] = 0;
  return GetProcAddress(hModule, name);
}
