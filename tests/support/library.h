// Loads a built library the way a host does (the host kit's loader), and fails
// the test when the library or an export is missing.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../tools/hostkit/library.h"

class Library : public hostkit::Library {
 public:
  Library() = default;
  explicit Library(const std::string& path) : hostkit::Library(path) { EXPECT_TRUE(loaded()) << error(); }

  template <class Fn>
  Fn* Get(const char* name) {
    Fn* sym = hostkit::Library::Get<Fn>(name);
    EXPECT_NE(sym, nullptr) << name;
    return sym;
  }
};
