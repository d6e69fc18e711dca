#include "quenlo_led.h"

#include <cstdio>
#include <new>

#include "platform.h"

namespace {

typedef int (*SmiFlashFn)(void);

const WCHAR kSdkFile[] = WSTR("SamsungMobilesdk_2.dll");
const WCHAR kFlashOnName[] = WSTR("SmiCameraFlashTurnOn");
const WCHAR kFlashOffName[] = WSTR("SmiCameraFlashTurnOff");

HMODULE g_hSdk;
SmiFlashFn g_pfnFlashOn;
SmiFlashFn g_pfnFlashOff;

SmiFlashFn Lookup(HMODULE sdk, LPCWSTR name) {
  // Through a plain function pointer type: FARPROC's own signature differs per target.
  return reinterpret_cast<SmiFlashFn>(reinterpret_cast<void (*)(void)>(GetProcAddressW(sdk, name)));
}

}  // namespace

// No exception reaches the host: a failed allocation in the loader, or an SDK that
// throws, ends in the export's documented status.
extern "C" {

QUENLO_LED_API int32_t InitLED(void) try {
  g_hSdk = LoadLibraryW(kSdkFile);
  if (g_hSdk == nullptr) return 1;
  g_pfnFlashOn = Lookup(g_hSdk, kFlashOnName);
  g_pfnFlashOff = Lookup(g_hSdk, kFlashOffName);
  return 999;
} catch (...) {
  return 1;
}

QUENLO_LED_API int32_t LEDPower(int32_t on) try {
  // An entry that was never bound is skipped rather than called.
  SmiFlashFn fn = on == 1 ? g_pfnFlashOn : g_pfnFlashOff;
  if (fn != nullptr) fn();
  return 999;
} catch (...) {
  // The status is 999 whatever happens: say what it cannot.
  std::fputs("QuenloLED: the vendor SDK's flash entry failed\n", stderr);
  return 999;
}

}  // extern "C"

int nQuenloLED = 0;

int fnQuenloLED(void) { return 42; }

CQuenloLED::CQuenloLED() {}

#if defined(__i386__)
// GCC warns about thiscall on a free function, but applies it.
#pragma GCC diagnostic ignored "-Wattributes"
#define QUENLO_MEMBER_CALL __attribute__((thiscall))
#else
#define QUENLO_MEMBER_CALL
#endif

// MSVC-built hosts take a constructor's object back from it (EAX/RAX); GCC's
// constructor returns nothing. The DLL exports this in its place at the
// constructor's name and ordinal.
extern "C" CQuenloLED* QUENLO_MEMBER_CALL QuenloLedConstruct(CQuenloLED* self) {
  return new (self) CQuenloLED;
}

CQuenloLED& CQuenloLED::operator=(const CQuenloLED&) { return *this; }
