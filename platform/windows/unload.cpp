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

// The unload runs under the loader lock, and closing waits for winmm's thread,
// which waits for that lock; at exit that thread is gone.
UnloadCapture CaptureAtUnload() { return g_processExiting ? UnloadCapture::Nothing : UnloadCapture::Stop; }
