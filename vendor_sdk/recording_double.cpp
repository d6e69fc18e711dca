// Test double of the vendor flash SDK: counts the calls of each entry point.
// Built without one of the entries to stand for an SDK that lacks it, or with a
// flash-on that throws.
#if defined(_WIN32)
#define SDK_API extern "C" __declspec(dllexport)
#else
#define SDK_API extern "C" __attribute__((visibility("default")))
#endif

#include <stdexcept>

namespace {
int g_onCalls;
int g_offCalls;
}  // namespace

#if defined(SDK_DOUBLE_THROWS)
// An SDK written in C++ that lets its own failure escape.
SDK_API int SmiCameraFlashTurnOn(void) {
  ++g_onCalls;
  throw std::runtime_error("the flash did not answer");
}
#elif !defined(SDK_DOUBLE_WITHOUT_ON)
SDK_API int SmiCameraFlashTurnOn(void) { return ++g_onCalls; }
#endif

#ifndef SDK_DOUBLE_WITHOUT_OFF
SDK_API int SmiCameraFlashTurnOff(void) { return ++g_offCalls; }
#endif

SDK_API int SdkDoubleOnCalls(void) { return g_onCalls; }
SDK_API int SdkDoubleOffCalls(void) { return g_offCalls; }
