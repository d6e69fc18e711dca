// Just the part of the Win32 surface the libraries use, with the same names,
// layouts and error codes, so the library code reads as it would on the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "lock.h"  // the slim reader/writer lock

typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int BOOL;
typedef uintptr_t DWORD_PTR;

// Wide text is 16-bit on every platform the libraries run on.
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
#define WSTR(s) u##s

#define CALLBACK

struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void (*FARPROC)(void);

// ---- dynamic loading ----
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);
BOOL FreeLibrary(HMODULE hModule);

// ---- text ----
#define CP_ACP 0
#define CP_UTF8 65001

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
char* _itoa(int value, char* buffer, int radix);
size_t wcslen(const WCHAR* s);

// ---- time ----
// Milliseconds since some fixed moment, wrapping at 2^32 as on the device.
inline DWORD GetTickCount() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<DWORD>(static_cast<uint64_t>(t.tv_sec) * 1000u +
                            static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}
