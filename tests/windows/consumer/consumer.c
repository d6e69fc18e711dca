/* A host of both DLLs built from the zip's CMake package: by MinGW against the
 * .dll.a import libraries, or by an MSVC-ABI compiler against QuenloHZDetect.lib
 * and QuenloLED.lib. There is no MSVC C runtime here, so that build has its own
 * entry point, and the program calls only the kernel32 functions declared below.
 * Prints one line per check; the exit status is the number of failed checks. */
#include "quenlo_hzdetect.h"
#include "quenlo_led.h"

#define WINAPI __stdcall
__declspec(dllimport) void* WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int WINAPI
    WriteFile(void* file, const void* data, unsigned long size, unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned int code);

static unsigned g_failures;

static void Print(const char* text) {
  unsigned long n = 0, written = 0;
  while (text[n] != 0) ++n;
  WriteFile(GetStdHandle((unsigned long)-11), text, n, &written, 0);
}

static void Check(int ok, const char* what) {
  Print(ok ? "ok: " : "FAIL: ");
  Print(what);
  Print("\n");
  if (!ok) ++g_failures;
}

void __cdecl ConsumerMain(void) {
  const QuenloChar* text = HZReturnChar();
  Check(text != 0 && text[0] == 0, "HZReturnChar is empty before any recording");
  Check(HZCheckStart() == QUENLO_HZ_NO_DEVICE, "HZCheckStart without an audio device returns 1");
  Check(HZCheckStop() == 0, "HZCheckStop after the failed start returns 0");
  Check(HZReturnChar() == text, "HZReturnChar's pointer is stable");
  Check(LEDPower(1) == 999, "LEDPower before InitLED returns 999");
  Check(InitLED() == 999, "InitLED finds the SDK beside the program");
  Check(LEDPower(1) == 999 && LEDPower(0) == 999, "LEDPower on and off return 999");
  ExitProcess(g_failures);
}

#ifdef __MINGW32__
/* MinGW links its own runtime, which calls main. */
int main(void) { ConsumerMain(); }
#endif
