// A Windows host of both DLLs, run under Wine: resolves every export by ordinal
// and by name and checks what each does. Prints one line per check; exit status
// is the number of failed checks.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quenlo_hzdetect.h"

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++g_failures;
}

FARPROC Export(HMODULE dll, int ordinal, const char* name) {
  FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
  FARPROC byName = GetProcAddress(dll, name);
  Check(byOrdinal != nullptr && byOrdinal == byName,
        std::string("export @") + std::to_string(ordinal) + " is " + name);
  return byOrdinal;
}

template <class Fn>
Fn As(FARPROC p) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(p));
}

std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; *w != 0; ++w) s.push_back(static_cast<char>(*w));
  return s;
}

HMODULE Load(const char* path) {
  HMODULE dll = LoadLibraryA(path);
  Check(dll != nullptr, std::string("load ") + path);
  if (dll == nullptr) std::exit(100);
  return dll;
}

struct Detector {
  explicit Detector(const char* path) : dll(Load(path)) {
    text = As<QuenloChar* (*)()>(Export(dll, 1, "HZReturnChar"));
    start = As<int32_t (*)()>(Export(dll, 2, "HZCheckStart"));
    stop = As<int32_t (*)()>(Export(dll, 3, "HZCheckStop"));
    pitch = As<int32_t (*)()>(Export(dll, 4, "HZReturnPitch"));
  }
  HMODULE dll;
  QuenloChar* (*text)();
  int32_t (*start)();
  int32_t (*stop)();
  int32_t (*pitch)();
};

// The tone's pitch in hundredths of a hertz, within half a hertz.
bool PitchOf(int32_t pitch, const char* hz) { return std::abs(pitch - std::atoi(hz) * 100) <= 50; }

int DetectorWithoutDevice(const char* path) {
  Detector d(path);
  QuenloChar* p = d.text();
  Check(p != nullptr && p[0] == 0, "text is empty before any recording");
  Check(d.pitch() == 0, "pitch is 0 before any recording");
  Check(d.stop() == 0, "stop before any start returns 0");
  Check(d.start() == QUENLO_HZ_NO_DEVICE, "start without an audio device returns 1");
  Check(d.stop() == 0, "stop after the failed start returns 0");
  Check(d.text() == p && p[0] == 0, "text unchanged and the pointer stable");
  Check(d.pitch() == 0, "pitch still 0");
  Check(FreeLibrary(d.dll) != 0, "unload");
  return g_failures;
}

// Starts on the default device and waits up to 10 s for the tone.
void StartAndHear(Detector& d, const char* expected) {
  Check(d.start() == QUENLO_HZ_STARTED, "start on the default device returns 999");
  std::string seen;
  for (int i = 0; i < 1000 && seen != expected; ++i) {
    Sleep(10);
    seen = Narrow(d.text());
  }
  Check(seen == expected, "publishes " + std::string(expected) + " (saw \"" + seen + "\")");
  int32_t pitch = d.pitch();
  for (int i = 0; i < 1000 && !PitchOf(pitch, expected); ++i) {
    Sleep(10);
    pitch = d.pitch();
  }
  Check(PitchOf(pitch, expected),
        "pitch reads " + std::string(expected) + "00 +- 50 (saw " + std::to_string(pitch) + ")");
}

int DetectorCapture(const char* path, const char* expected, bool unloadWhileRecording) {
  Detector d(path);
  DWORD began = GetTickCount();
  StartAndHear(d, expected);
  if (unloadWhileRecording) {
    Check(FreeLibrary(d.dll) != 0, "unload while recording");
    Sleep(500);  // a callback into unloaded code would crash here
    Check(GetModuleHandleA(path) == nullptr, "gone from the process, which runs on 0.5 s later");
    return g_failures;
  }
  Sleep(3000);
  DWORD recorded = GetTickCount() - began;
  int32_t count = d.stop();
  // A buffer each 250 ms plus the one the stop hands back; the device may take up
  // to 1.5 s to start (under emulation), and Wine's capture begins with a burst
  // of up to 8 buffers.
  int32_t paced = static_cast<int32_t>(recorded / 250) + 1;
  Check(count >= paced - 6 && count <= paced + 8,
        "stop counts " + std::to_string(count) + " buffers for " + std::to_string(recorded) + " ms recorded");
  Check(d.stop() == count, "a second stop returns the same count");
  Check(Narrow(d.text()) == expected, "the last estimate stays after stop");
  Check(PitchOf(d.pitch(), expected), "the last pitch stays after stop");
  Check(FreeLibrary(d.dll) != 0, "unload");
  return g_failures;
}

// The sound server is killed once this has printed "heard": winmm says nothing
// and hands nothing back, and the text must not keep showing the tone.
int DetectorOutage(const char* path, const char* expected) {
  Detector d(path);
  StartAndHear(d, expected);
  std::printf("heard %s\n", expected);
  std::fflush(stdout);
  DWORD t0 = GetTickCount();
  while (!Narrow(d.text()).empty() && GetTickCount() - t0 < 15000) Sleep(20);
  DWORD took = GetTickCount() - t0;
  Check(Narrow(d.text()).empty(),
        "the text goes empty " + std::to_string(took) + " ms after the tone was heard");
  Check(d.pitch() == 0, "the pitch is 0 with it");
  DWORD t1 = GetTickCount();
  int32_t count = d.stop();
  Check(GetTickCount() - t1 < 2000,
        "stop returns at once with the count so far (" + std::to_string(count) + ")");
  Check(Narrow(d.text()).empty(), "the text stays empty after the stop");
  Check(FreeLibrary(d.dll) != 0, "unload");
  return g_failures;
}

#if defined(__i386__)
// Members take `this` in ECX on 32-bit x86; GCC warns about the attribute on a
// plain function type, but applies it.
#pragma GCC diagnostic ignored "-Wattributes"
#define MEMBER_CALL __attribute__((thiscall))

// Calls a one-argument member as MSVC code does: the object in ECX, the argument
// pushed, and no stack adjustment afterwards (the callee pops). Returns whether
// the stack pointer came back level; a caller-pops member would leave it 4 low.
bool CalleePopsOneArgument(FARPROC member, void* self, const void* arg) {
  void* result;
  void* ecx = self;  // the callee may change ECX
  unsigned before, after;
  asm volatile(
      "movl %%esp, %[before]\n\t"
      "pushl %[arg]\n\t"
      "call *%[fn]\n\t"
      "movl %%esp, %[after]\n\t"
      "movl %[before], %%esp"
      : "=a"(result), [before] "=&S"(before), [after] "=&D"(after), "+c"(ecx)
      : [arg] "r"(arg), [fn] "r"(member)
      : "edx", "memory", "cc");
  return before == after && result == self;
}
#else
#define MEMBER_CALL
#endif

int Led(const char* path, bool sdkPresent) {
  HMODULE dll = Load(path);
  auto init = As<int32_t (*)()>(Export(dll, 1, "InitLED"));
  auto power = As<int32_t (*)(int32_t)>(Export(dll, 2, "LEDPower"));
  auto ctor = As<void*(MEMBER_CALL*)(void*)>(Export(dll, 3, "_ZN10CQuenloLEDC1Ev"));
  auto assign = As<void*(MEMBER_CALL*)(void*, const void*)>(Export(dll, 4, "_ZN10CQuenloLEDaSERKS_"));
  auto fn = As<int (*)()>(Export(dll, 5, "_Z11fnQuenloLEDv"));
  auto n = reinterpret_cast<int*>(Export(dll, 6, "nQuenloLED"));
  Check(GetProcAddress(dll, MAKEINTRESOURCEA(7)) == nullptr, "no export @7");

  Check(fn() == 42, "fnQuenloLED() returns 42");
  Check(*n == 0, "nQuenloLED is 0 after load");
  char a = 0, b = 0;
  Check(ctor(&a) == &a && ctor(&b) == &b, "the constructor hands back its object, as MSVC callers expect");
  Check(assign(&a, &b) == &a, "assignment returns the left-hand object");
#if defined(__i386__)
  Check(CalleePopsOneArgument(GetProcAddress(dll, MAKEINTRESOURCEA(4)), &a, &b),
        "operator= takes the object in ECX and pops its argument (thiscall)");
#endif

  if (!sdkPresent) {
    Check(init() == 1, "InitLED without the SDK returns 1");
    Check(power(1) == 999 && power(0) == 999, "LEDPower after a failed InitLED is safe");
    return g_failures;
  }
  Check(power(1) == 999, "LEDPower before InitLED is safe");
  Check(init() == 999, "InitLED with the SDK beside the application returns 999");
  HMODULE sdk = GetModuleHandleA("SamsungMobilesdk_2.dll");
  Check(sdk != nullptr, "the SDK is loaded");
  if (sdk == nullptr) return g_failures;
  auto onCalls = As<int (*)()>(GetProcAddress(sdk, "SdkDoubleOnCalls"));
  auto offCalls = As<int (*)()>(GetProcAddress(sdk, "SdkDoubleOffCalls"));
  struct {
    int32_t arg, on, off;
  } table[] = {{1, 1, 0}, {0, 1, 1}, {2, 1, 2}, {-1, 1, 3}, {1, 2, 3}};
  for (const auto& row : table) {
    int32_t r = power(row.arg);
    Check(r == 999 && onCalls() == row.on && offCalls() == row.off,
          "LEDPower(" + std::to_string(row.arg) + ") calls flash-" + (row.arg == 1 ? "on" : "off"));
  }
  return g_failures;
}

// What winmm tells a client while its device goes away and comes back: every
// callback with its time, and what each call answers at the end.
struct Seen {
  DWORD ms;
  UINT msg;
  DWORD bytes;
};
Seen g_seen[8192];
std::atomic<int> g_seenCount{0};
std::atomic<bool> g_requeue{true};
DWORD g_t0;

void CALLBACK Watch(HWAVEIN h, UINT msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR) {
  auto* hdr = reinterpret_cast<WAVEHDR*>(p1);
  int i = g_seenCount++;
  if (i < 8192) g_seen[i] = {GetTickCount() - g_t0, msg, msg == WIM_DATA ? hdr->dwBytesRecorded : 0};
  if (msg == WIM_DATA && g_requeue) waveInAddBuffer(h, hdr, sizeof *hdr);
}

int WinmmOutage(int seconds) {
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};
  HWAVEIN h = nullptr;
  g_t0 = GetTickCount();
  MMRESULT r = waveInOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Watch), 0, CALLBACK_FUNCTION);
  std::printf("open: %u\n", r);
  if (r != 0) return 1;
  static char mem[2][8192];
  WAVEHDR hdr[2]{};
  for (int i = 0; i < 2; ++i) {
    hdr[i].lpData = mem[i];
    hdr[i].dwBufferLength = 8192;
    waveInPrepareHeader(h, &hdr[i], sizeof hdr[i]);
    waveInAddBuffer(h, &hdr[i], sizeof hdr[i]);
  }
  std::printf("start: %u\n", waveInStart(h));
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  g_requeue = false;
  DWORD t = GetTickCount();
  r = waveInStop(h);
  std::printf("stop: %u in %lu ms\n", r, static_cast<unsigned long>(GetTickCount() - t));
  std::printf("reset: %u\n", waveInReset(h));
  for (auto& x : hdr)
    std::printf("unprepare: %u (flags %lx)\n", waveInUnprepareHeader(h, &x, sizeof x), x.dwFlags);
  std::printf("close: %u\n", waveInClose(h));
  int n = std::min(g_seenCount.load(), 8192);
  // Runs of whole buffers on one line each; anything else on its own.
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && g_seen[j].msg == WIM_DATA && g_seen[j].bytes == 8192 &&
           (j == i || g_seen[j].ms - g_seen[j - 1].ms < 500))
      ++j;
    if (j > i) {
      std::printf("%6lu..%6lu ms: %d whole buffers\n", static_cast<unsigned long>(g_seen[i].ms),
                  static_cast<unsigned long>(g_seen[j - 1].ms), j - i);
      i = j;
      continue;
    }
    std::printf("%6lu ms: message %#x, %lu bytes\n", static_cast<unsigned long>(g_seen[i].ms), g_seen[i].msg,
                static_cast<unsigned long>(g_seen[i].bytes));
    ++i;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "detector-nodevice" && argc == 3) return DetectorWithoutDevice(argv[2]);
  if (mode == "detector-capture" && argc == 4) return DetectorCapture(argv[2], argv[3], false);
  if (mode == "detector-unload" && argc == 4) return DetectorCapture(argv[2], argv[3], true);
  if (mode == "detector-outage" && argc == 4) return DetectorOutage(argv[2], argv[3]);
  if (mode == "led-present" && argc == 3) return Led(argv[2], true);
  if (mode == "led-missing" && argc == 3) return Led(argv[2], false);
  if (mode == "winmm-outage" && argc == 3) return WinmmOutage(std::atoi(argv[2]));
  std::fprintf(stderr,
               "usage: wine_host detector-nodevice DLL | detector-capture DLL HZ | detector-unload DLL HZ"
               " | detector-outage DLL HZ | led-present DLL | led-missing DLL | winmm-outage SECONDS\n");
  return 100;
}
