// --list-devices asks ALSA itself, as its own tools do.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices.h"

// alsa-lib 1.2.8 declares part of its API outside its own extern "C" block.
extern "C" {
#include <alsa/asoundlib.h>
}

bool ListCaptureDevices() {
  void** hints = nullptr;
  int r = snd_device_name_hint(-1, "pcm", &hints);
  if (r < 0) {
    std::fprintf(stderr, "hzmonitor: cannot list the ALSA devices: %s\n", snd_strerror(r));
    return false;
  }
  bool written = true;
  for (void** h = hints; *h != nullptr; ++h) {
    // Each field comes back as a heap copy of its own, or null when the hint lacks it, so all
    // three are freed on every pass, printed or not.
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    // No direction given means both.
    if (name != nullptr && (ioid == nullptr || std::strcmp(ioid, "Input") == 0)) {
      // The print stands before the && so that a failed write is remembered while the loop still
      // runs on and frees the hints.
      written = std::printf("%s\n", name) >= 0 && written;
      // A description "Card\nFront" gives two indented lines, of 4 and 5 characters; a null or
      // empty one gives none.
      for (const char* line = desc; line != nullptr && *line != 0;) {
        const char* end = std::strchr(line, '\n');
        int n = end != nullptr ? static_cast<int>(end - line) : static_cast<int>(std::strlen(line));
        written = std::printf("    %.*s\n", n, line) >= 0 && written;
        line = end != nullptr ? end + 1 : nullptr;
      }
    }
    std::free(name);
    std::free(desc);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  // Buffered text may fail only when flushed.
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "hzmonitor: cannot write the list of devices\n");
    return false;
  }
  return true;
}
