// Loads a library by name the way a host does, and binds its exports. The types
// of the exports come from the public headers (see exports.h), so a changed
// export cannot be called through a stale prototype.
#pragma once

#include <dlfcn.h>

#include <string>

namespace hostkit {

class Library {
 public:
  Library() = default;
  explicit Library(const std::string& path) { Open(path); }
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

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
  // For a host about to exit: unloading then gains nothing, and orphans what the
  // library's own dependencies keep in globals (alsa-lib its configuration),
  // which leak checkers then report.
  void KeepLoaded() { handle_ = nullptr; }
  bool loaded() const { return handle_ != nullptr; }
  // dlerror()'s text for the last failed Open.
  const std::string& error() const { return error_; }

  void* Symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }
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
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace hostkit
