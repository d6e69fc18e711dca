/*
 * Finds the shared object that holds this code by asking dladdr about one of its own functions,
 * then takes dlopen references on that path to keep it mapped. HoldOwnModule and LetGoOfOwnModule
 * work as a pair around an exit flag, while PinOwnModule takes one lasting reference however often
 * it is called.
 */
#include "own_module.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_exiting{false};
std::atomic<bool> g_watchingExit{false};

}  // namespace

const char* OwnModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) != 0 && info.dli_fname != nullptr)
    return info.dli_fname;
  return nullptr;
}

void OwnModuleName(char* out, size_t room) {
  const char* path = OwnModulePath();
  if (path == nullptr) path = "";
  const char* base = std::strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  if (std::strncmp(base, "lib", 3) == 0) base += 3;
  size_t n = std::strcspn(base, ".");
  std::snprintf(out, room, "%.*s", static_cast<int>(n), base);
}

void* HoldOwnModule() {
  // Registered after the module's static objects, so it runs before their
  // destructors at exit.
  if (!g_watchingExit.exchange(true)) std::atexit([] { g_exiting.store(true); });
  const char* path = OwnModulePath();
  // RTLD_NOLOAD only adds a reference to an object that is already mapped; it never loads a second
  // copy.
  return path != nullptr ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
}

void LetGoOfOwnModule(void* held) {
  if (held != nullptr && !g_exiting.load()) dlclose(held);
}

void PinOwnModule() {
  static std::atomic<bool> pinned{false};
  if (pinned.exchange(true)) return;
  // The reference is never given back: that is the point.
  if (const char* path = OwnModulePath()) dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
