// Test double of the vendor flash SDK: counts the calls of each entry point.
// Built without one of the entries to stand for an SDK that lacks it.
#if defined(_WIN32)
#define SDK_API extern "C" __declspec(dllexport)
#else
#define SDK_API extern "C" __attribute__((visibility("default")))
#endif

namespace {
int g_onCalls;
int g_offCalls;
}  // namespace

#ifndef SDK_DOUBLE_WITHOUT_ON
SDK_API int SmiCameraFlashTurnOn(void) { return ++g_onCalls; }
#endif

#ifndef SDK_DOUBLE_WITHOUT_OFF
SDK_API int SmiCameraFlashTurnOff(void) { return ++g_offCalls; }
#endif

SDK_API int SdkDoubleOnCalls(void) { return g_onCalls; }
SDK_API int SdkDoubleOffCalls(void) { return g_offCalls; }
