// Switches the camera flash through QuenloLED, loaded at run time.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: ledctl on | off | blink N [--interval MS] [--library PATH]\n"
               "  Switches the camera flash LED through the vendor SDK.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = "libQuenloLED.so.1";
  std::string command;
  long count = 0;
  long intervalMs = 200;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (a == "--interval" && i + 1 < argc) {
      intervalMs = std::strtol(argv[++i], nullptr, 10);
    } else if (command.empty() && (a == "on" || a == "off")) {
      command = a;
    } else if (command.empty() && a == "blink" && i + 1 < argc) {
      command = a;
      char* end = nullptr;
      count = std::strtol(argv[++i], &end, 10);
      if (*end != 0 || count < 0) return Usage(), 64;
    } else {
      Usage();
      return a == "--help" || a == "-h" ? 0 : 64;
    }
  }
  if (command.empty() || intervalMs < 0) return Usage(), 64;

  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "ledctl: cannot load %s: %s\n", library.c_str(), dlerror());
    return 3;
  }
  auto init = reinterpret_cast<int32_t (*)()>(dlsym(lib, "InitLED"));
  auto power = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib, "LEDPower"));
  if (init == nullptr || power == nullptr) {
    std::fprintf(stderr, "ledctl: %s lacks the LED library's exports\n", library.c_str());
    return 3;
  }
  if (init() != 999) {
    std::fprintf(stderr, "ledctl: vendor SDK not found\n");
    return 2;
  }
  if (command == "on") {
    power(1);
  } else if (command == "off") {
    power(0);
  } else {
    for (long i = 0; i < count; ++i) {
      power(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
      power(0);
      if (i + 1 < count) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
  }
  return 0;
}
