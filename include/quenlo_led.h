/*
 * QuenloLED: the camera flash LED, switched through the device vendor's SDK
 * (SamsungMobilesdk_2.dll), which the library loads by file name.
 *
 * InitLED() loads the SDK and binds its two flash entry points. It returns 999,
 * or 1 when the SDK could not be loaded. It may be called again; the SDK is never
 * unloaded. On Linux the SDK is looked for beside this library first, then by
 * the dynamic linker's usual rules; on Windows in the application's folder and
 * the system folders (never the current directory).
 *
 * LEDPower(1) turns the flash on; any other value turns it off. It always returns
 * 999, and does nothing when InitLED has not bound the entry it needs.
 *
 * No threads of its own: call from one host thread at a time.
 */
#ifndef QUENLO_LED_H
#define QUENLO_LED_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(QUENLO_LED_BUILD)
#define QUENLO_LED_API /* the .def file lists the exports */
#else
#define QUENLO_LED_API __declspec(dllimport)
#endif
#else
#define QUENLO_LED_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

QUENLO_LED_API int32_t InitLED(void);
QUENLO_LED_API int32_t LEDPower(int32_t on);

#ifdef __cplusplus
}

/* Sample C++ exports. Their names follow GCC's C++ ABI: hosts built with another
 * C++ compiler should use the C functions above only. */
class QUENLO_LED_API CQuenloLED {
 public:
  CQuenloLED();
  CQuenloLED& operator=(const CQuenloLED& other);
};

QUENLO_LED_API int fnQuenloLED(void);
extern QUENLO_LED_API int nQuenloLED;
#endif

#endif
