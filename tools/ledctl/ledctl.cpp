// Switches the camera flash through QuenloLED, loaded at run time.
#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/exports.h"
#include "common/stop_signal.h"

namespace {

enum ExitCode {
  kExitOk = 0,
  kExitNoSdk = 2,
  kExitNoLibrary = 3,
  kExitNoLed = 4,
  kExitUsage = 64,
  // A base to which main adds the signal's number, so SIGINT, which is 2, ends in 130.
  kExitSignal = 128,
};

void Usage() {
  std::fputs(
      "usage: ledctl on | off | blink N [--interval MS] [--library PATH]\n"
      "Try 'ledctl --help' for the options and exit codes.\n",
      stderr);
}

#ifdef _WIN32
constexpr char kDefaultLibrary[] = "QuenloLED.dll";

void Help() {
  std::printf(
      "usage: ledctl on | off | blink N [--interval MS] [--library PATH]\n"
      "  Switches the camera flash LED through the vendor SDK; blink N turns it on\n"
      "  and off N times, MS milliseconds each (default 200).\n"
      "  --library P  load the LED library from P (default: QuenloLED.dll beside ledctl.exe)\n"
      "The LED library loads SamsungMobilesdk_2.dll from the application's folder or the\n"
      "system folders, never from the current directory.\n"
      "exit status:\n"
      "  0    switched\n"
      "  2    vendor SDK not found\n"
      "  3    the LED library could not be loaded\n"
      "  64   a bad command line\n"
      "  130  Ctrl-C ended a blink (149 for Ctrl-Break; the flash is switched off first)\n");
}
#else
constexpr char kDefaultLibrary[] = "libQuenloLED.so.1";

void Help() {
  std::printf(
      "usage: ledctl on | off | blink N [--interval MS] [--library PATH]\n"
      "  Switches the camera flash LED through the vendor SDK; blink N turns it on\n"
      "  and off N times, MS milliseconds each (default 200).\n"
      "  --library P  load the LED library from P (default: libQuenloLED.so.1)\n"
      "On Linux the SDK stand-in switches the first LED-class device whose name holds\n"
      "\"flash\" or \"torch\" under QUENLO_LEDS_ROOT (default /sys/class/leds).\n"
      "exit status:\n"
      "  0    switched\n"
      "  2    vendor SDK not found\n"
      "  3    the LED library could not be loaded\n"
      "  4    no flash or torch LED to switch (or it cannot be written)\n"
      "  64   a bad command line\n"
      "  128+N  signal N ended a blink (the flash is switched off first)\n");
}
#endif

// A whole number of digits only that fits a long.
bool ParseCount(const std::string& text, long* value) {
  if (text.empty()) return false;
  for (char ch : text) {
    // strtol would let leading blanks and a sign through, so only digits get that far; -5 and +5
    // are both refused.
    if (ch < '0' || ch > '9') return false;
  }
  errno = 0;
  *value = std::strtol(text.c_str(), nullptr, 10);
  // Only an overflow is left to fail: strtol reports it through errno, which is cleared first
  // because success does not reset it.
  return errno == 0;
}

int BadNumber(const char* what, const std::string& text) {
  std::fprintf(stderr, "ledctl: %s wants a whole number of 0 or more, not '%s'\n", what, text.c_str());
  Usage();
  return kExitUsage;
}

// The defaults hold unless ParseCommand overwrites them. count matters only for blink, and
// intervalMs is both the time lit and the time dark.
struct Command {
  std::string what;  // on, off or blink
  long count = 0;
  long intervalMs = 200;
  std::string library = kDefaultLibrary;
};

// Returns -1 to go on, or the code to exit with at once.
int ParseCommand(int argc, char** argv, Command* c) {
  CLI::App app("ledctl");
  app.set_help_flag();  // --help is ours, with the exit codes
  bool help = false;
  // Bare words are gathered here, so their number is checked along with the first one: "on 3" and
  // "blink" alone are both refused.
  std::vector<std::string> words;  // on | off | blink N
  std::string interval;
  app.add_flag("-h,--help", help);
  app.add_option("--library", c->library);
  CLI::Option* intervalOption = app.add_option("--interval", interval);
  app.add_option("command", words);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError&) {
    return Usage(), kExitUsage;
  }
  // Answered before the words are checked, so --help needs no command.
  if (help) return Help(), kExitOk;
  if (words.size() == 1 && (words[0] == "on" || words[0] == "off")) {
    c->what = words[0];
  } else if (words.size() == 2 && words[0] == "blink") {
    c->what = words[0];
    if (!ParseCount(words[1], &c->count)) return BadNumber("blink", words[1]);
  } else {
    return Usage(), kExitUsage;
  }
  // Tested by count, not by emptiness: an empty --interval is refused, while an absent one keeps
  // 200.
  if (intervalOption->count() > 0 && !ParseCount(interval, &c->intervalMs))
    return BadNumber("--interval", interval);
  return -1;
}

#ifndef _WIN32
// The check the SDK stand-in cannot make itself (its calls return nothing the
// LED library passes on): is there a flash or torch LED, chosen as it chooses
// one, and can it be written?
bool FindLed(std::string* problem) {
  const char* env = std::getenv("QUENLO_LEDS_ROOT");
  std::string root = env != nullptr && *env != 0 ? env : "/sys/class/leds";
  std::vector<std::string> names;
  // A directory that cannot be opened yields no names and ends in the same message as one without
  // a match.
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.find("flash") != std::string::npos || name.find("torch") != std::string::npos) {
        names.push_back(name);
      }
    }
    closedir(d);
  }
  if (names.empty()) {
    *problem = "no flash or torch LED under " + root;
    return false;
  }
  // readdir promises no order, so the lowest name is taken to make the choice repeatable: of
  // cam:torch and cam:flash it is cam:flash.
  std::string brightness = root + "/" + *std::min_element(names.begin(), names.end()) + "/brightness";
  if (access(brightness.c_str(), W_OK) != 0) {
    *problem = "cannot switch " + brightness + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Comes before everything else so that a signal during a blink is noted and the flash can still
  // be switched off, instead of the process dying with it lit.
  hostkit::CatchStopSignals();
  Command c;
  // Help returns 0, so the test is for 0 or more, and only -1 goes on.
  if (int code = ParseCommand(argc, argv, &c); code >= 0) return code;

  hostkit::Library lib;
  hostkit::LedExports led;
  const char* missing = nullptr;
  if (!lib.Open(c.library)) {
    std::fprintf(stderr, "ledctl: cannot load %s: %s\n", c.library.c_str(), lib.error().c_str());
    return kExitNoLibrary;
  }
  // The exports are bound before the first call through led; on failure, missing holds the name
  // for the message.
  if (!led.Bind(lib, &missing)) {
    std::fprintf(stderr, "ledctl: %s lacks the LED library's export %s\n", c.library.c_str(), missing);
    return kExitNoLibrary;
  }
  if (led.init() != 999) {
    std::fprintf(stderr, "ledctl: vendor SDK not found\n");
    return kExitNoSdk;
  }
#ifndef _WIN32
  std::string problem;
  // Asked after init, so a missing SDK is reported as 2 even where there is no LED either.
  if (!FindLed(&problem)) {
    std::fprintf(stderr, "ledctl: %s\n", problem.c_str());
    return kExitNoLed;
  }
#endif

  if (c.what == "on") {
    led.power(1);
  } else if (c.what == "off") {
    led.power(0);
  } else {
    for (long i = 0; i < c.count; ++i) {
      led.power(1);
      bool on = hostkit::SleepUnlessStopped(c.intervalMs);
      led.power(0);  // also when a signal cut the blink short
      // No pause follows the last blink: blink 2 at 200 ms is on 200, off 200, on 200, off, 600 ms
      // in all. A stop during either pause ends the loop with the flash already switched off, and
      // blink 0 never enters it.
      if (!on || (i + 1 < c.count && !hostkit::SleepUnlessStopped(c.intervalMs))) break;
    }
  }
  // Checked after the switching, so a blink cut short reports the signal and not 0.
  if (int sig = hostkit::StopSignal()) return kExitSignal + sig;
  return kExitOk;
}
