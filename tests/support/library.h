// Loads a built library the way a host does, and resolves its exports by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

class Library {
 public:
  explicit Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(handle_, nullptr) << dlerror();
  }
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <class Fn>
  Fn* Get(const char* name) {
    void* sym = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
    EXPECT_NE(sym, nullptr) << name;
    return reinterpret_cast<Fn*>(sym);
  }
  bool Has(const char* name) { return handle_ != nullptr && dlsym(handle_, name) != nullptr; }
  void Close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_;
};
