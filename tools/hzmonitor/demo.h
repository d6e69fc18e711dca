// The built-in demo tune, written to a temporary WAV file for the file-backed
// capture source. The file goes with this object, on every way out of main.
#pragma once

#include <string>

class DemoFile {
 public:
  DemoFile() = default;
  ~DemoFile() { Remove(); }
  DemoFile(const DemoFile&) = delete;
  DemoFile& operator=(const DemoFile&) = delete;

  // Writes the tune below $TMPDIR (or /tmp); false with a message on stderr.
  bool Create();
  void Remove();
  const std::string& path() const { return path_; }
  double seconds() const { return seconds_; }

 private:
  std::string dir_, path_;
  double seconds_ = 0;
};
