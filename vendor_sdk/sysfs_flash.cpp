// Stand-in for the vendor flash SDK on Linux: switches the first flash or torch
// LED of the kernel's LED class.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define SDK_API extern "C" __attribute__((visibility("default")))

namespace {

std::string LedsRoot() {
  const char* root = std::getenv("QUENLO_LEDS_ROOT");
  return root != nullptr && *root != 0 ? root : "/sys/class/leds";
}

bool FindFlash(std::string* dir) {
  std::string root = LedsRoot();
  DIR* d = opendir(root.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.find("flash") != std::string::npos || name.find("torch") != std::string::npos) {
      names.push_back(name);
    }
  }
  closedir(d);
  if (names.empty()) return false;
  // Directory order is arbitrary; the same LED is chosen every time.
  std::sort(names.begin(), names.end());
  *dir = root + "/" + names.front();
  return true;
}

bool ReadNumber(const std::string& path, long* value) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  bool ok = std::fscanf(f, "%ld", value) == 1;
  std::fclose(f);
  return ok;
}

bool WriteNumber(const std::string& path, long value) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = std::fprintf(f, "%ld\n", value) > 0;
  return std::fclose(f) == 0 && ok;
}

int SetBrightness(bool on) {
  std::string dir;
  if (!FindFlash(&dir)) return -1;
  long level = 0;
  if (on && !ReadNumber(dir + "/max_brightness", &level)) return -1;
  return WriteNumber(dir + "/brightness", level) ? 0 : -1;
}

}  // namespace

SDK_API int SmiCameraFlashTurnOn(void) { return SetBrightness(true); }

SDK_API int SmiCameraFlashTurnOff(void) { return SetBrightness(false); }
