// What both sides of a device share (device.h): its lines to standard error.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device.h"
#include "posix/own_module.h"

void SayWhy(const char* format, ...) {
  char name[64], what[4500], line[4600];
  OwnModuleName(name, sizeof name);
  if (name[0] == 0) std::snprintf(name, sizeof name, "capture");
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(what, sizeof what, format, ap);
  va_end(ap);
  // The whole line in one write, so lines from two threads do not interleave.
  int n = std::snprintf(line, sizeof line, "%s: wave input: %s\n", name, what);
  if (n > 0) std::fwrite(line, 1, std::strlen(line), stderr);
}
