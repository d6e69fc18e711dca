#include "unload.h"

#include <windows.h>

namespace {
bool g_processExiting;
}

// The runtime calls this before it destroys the statics at detach; a non-null
// reserved argument means the process is exiting rather than unloading the library.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) g_processExiting = reserved != nullptr;
  return TRUE;
}

bool ProcessIsExiting() { return g_processExiting; }

bool UnloadMayCloseDevice() { return false; }
