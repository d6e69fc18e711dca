// Stand-in for the vendor flash SDK on Linux: switches the first flash or torch
// LED of the kernel's LED class. Anything in the tree that does not look like an
// LED class device (a value out of range, a FIFO, a missing or linked file) means
// "no LED": nothing is written and the call returns -1, without ever blocking.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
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

// Opens an attribute that must already exist as a regular file. O_NONBLOCK keeps a
// FIFO from stalling the open; the type is checked on what was actually opened.
int OpenAttribute(const std::string& path, int access) {
  int fd = open(path.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The kernel writes a decimal number and a newline; anything else is refused.
bool ReadMaxBrightness(const std::string& path, int* value) {
  int fd = OpenAttribute(path, O_RDONLY);
  if (fd < 0) return false;
  char text[32];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof text)) return false;
  if (text[n - 1] == '\n') --n;
  if (n == 0) return false;
  long long v = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) return false;
  }
  if (v < 1) return false;
  *value = static_cast<int>(v);
  return true;
}

bool WriteBrightness(int fd, int value) {
  char text[16];
  int len = std::snprintf(text, sizeof text, "%d\n", value);
  return write(fd, text, static_cast<size_t>(len)) == len;
}

int SetBrightness(bool on) {
  std::string dir;
  if (!FindFlash(&dir)) return -1;
  // Both files are checked for either switch: a tree that cannot be turned on is
  // not an LED to turn off either.
  int max = 0;
  if (!ReadMaxBrightness(dir + "/max_brightness", &max)) return -1;
  int fd = OpenAttribute(dir + "/brightness", O_WRONLY | O_TRUNC);
  if (fd < 0) return -1;
  bool ok = WriteBrightness(fd, on ? max : 0);
  return close(fd) == 0 && ok ? 0 : -1;
}

}  // namespace

SDK_API int SmiCameraFlashTurnOn(void) { return SetBrightness(true); }

SDK_API int SmiCameraFlashTurnOff(void) { return SetBrightness(false); }
