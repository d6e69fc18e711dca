// Loads a library by name the way a host does, and binds its exports. The types
// of the exports come from the public headers (see exports.h), so a changed
// export cannot be called through a stale prototype.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

namespace hostkit {

class Library {
 public:
  Library() = default;
  explicit Library(const std::string& path) { Open(path); }
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

#ifdef _WIN32
  // A bare name is looked for beside the program first, as Windows looks for DLLs.
  bool Open(const std::string& path) {
    Close();
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) error_ = SystemMessage(GetLastError());
    return handle_ != nullptr;
  }
  void Close() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
  void* Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
  }
#else
  bool Open(const std::string& path) {
    Close();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      error_ = why != nullptr ? why : "cannot load " + path;
    }
    return handle_ != nullptr;
  }
  void Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  void* Symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }
#endif
  // For a host about to exit: unloading then gains nothing, and orphans what the
  // library's own dependencies keep in globals (alsa-lib its configuration),
  // which leak checkers then report.
  void KeepLoaded() { handle_ = nullptr; }
  bool loaded() const { return handle_ != nullptr; }
  // The system's reason for the last failed Open (dlerror(), or Windows's message).
  const std::string& error() const { return error_; }

  bool Has(const char* name) const { return Symbol(name) != nullptr; }

  // Fn is a function or object type: Get<int32_t(int32_t)>("LEDPower").
  template <class Fn>
  Fn* Get(const char* name) const {
    return reinterpret_cast<Fn*>(Symbol(name));
  }
  // Binds *out, typed by the caller's declaration; false when the name is missing.
  template <class Ptr>
  bool Bind(const char* name, Ptr* out) const {
    *out = reinterpret_cast<Ptr>(Symbol(name));
    return *out != nullptr;
  }

 private:
#ifdef _WIN32
  static std::string SystemMessage(DWORD code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
    return n > 0 ? std::string(text, n) + " (error " + std::to_string(code) + ")"
                 : "Windows error " + std::to_string(code);
  }
#endif
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace hostkit
