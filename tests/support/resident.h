// How much of the process is in memory, for tests that bound it.
#pragma once

#include <fstream>
#include <string>

// The resident set in KiB, or -1 where /proc says nothing.
inline long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
