// Live tuner readout from the default microphone through QuenloHZDetect, loaded
// at run time as any host would load it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo.h"
#include "devices.h"
#include "hostkit/exports.h"
#include "hostkit/stop_signal.h"
#include "options.h"
#include "plot.h"
#include "readout.h"
#include "sound_length.h"
#ifdef _WIN32
#include "windows_posix.h"
#endif

namespace {

// Files and the demo play from their start in real time; they end when played.
constexpr double kEndMargin = 0.3;

Source DescribeSource(const Options& o, const DemoFile& demo) {
  char seconds[64] = "";
  if (o.seconds >= 0) std::snprintf(seconds, sizeof seconds, " for %.1f s", o.seconds);
#ifdef _WIN32
  // winmm's wave mapper; files and named devices are refused on Windows.
  Source mapper{"the default recording device",
                "Listening to the default recording device" +
                    std::string(o.seconds >= 0 ? seconds : " (Ctrl-C stops)")};
  mapper.microphone = true;
  return mapper;
#endif
  if (o.demo) {
    return {"the demo tune in " + demo.path(),
            "Playing the demo tune" + std::string(seconds) + " through the file-backed capture source"};
  }
  if (!o.file.empty()) {
    Source s{"the file " + o.file, "", true, SoundLength(o.file)};
    s.file = o.file;
    s.intro = "Playing " + o.file + (s.length >= 0 ? " (" + Clock(s.length) + ")" : "") + seconds +
              " through the file-backed capture source";
    return s;
  }
  const char* file = std::getenv("QUENLO_WAVEIN_FILE");
  if (file != nullptr && *file != 0) {
    const char* pace = std::getenv("QUENLO_WAVEIN_PACE");
    std::string name = "the file " + std::string(file) + " (pace " +
                       (pace != nullptr && *pace != 0 ? pace : "realtime") + ")";
    Source s{name, "Listening to " + name + seconds};
    s.file = file;
    return s;
  }
  const char* device = std::getenv("QUENLO_WAVEIN_DEVICE");
  std::string name = device != nullptr && *device != 0 ? "the ALSA device " + std::string(device)
                                                       : std::string("the default microphone");
  Source s{name, "Listening to " + name + std::string(o.seconds >= 0 ? seconds : " (Ctrl-C stops)")};
  s.microphone = o.device.empty();
  return s;
}

// The source named as the readout's first line names it.
std::string Title(const Options& o, const Source& source) {
  if (o.demo) return "hzmonitor --demo";
  if (!o.file.empty()) return "hzmonitor " + o.file;
  return "hzmonitor: " + source.name;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so that no signal can leave the demo file behind.
  hostkit::CatchStopSignals();
  Options options;
  if (int code = ParseOptions(argc, argv, &options); code >= 0) return code;
  if (options.listDevices) return ListCaptureDevices() ? kExitOk : kExitOutput;
  // The library reads its device where a host would set it.
  if (!options.device.empty()) setenv("QUENLO_WAVEIN_DEVICE", options.device.c_str(), 1);
  if (fcntl(STDOUT_FILENO, F_GETFL) == -1) {
    std::fprintf(stderr, "hzmonitor: standard output is closed\n");
    return kExitOutput;
  }

  DemoFile demo;  // removed on every return below
  if (options.demo) {
    if (!demo.Create()) return kExitOutput;
    setenv("QUENLO_WAVEIN_FILE", demo.path().c_str(), 1);
    setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
    double length = demo.seconds() + kEndMargin;
    if (options.seconds < 0 || options.seconds > length) options.seconds = length;
  }
  Source source = DescribeSource(options, demo);
  if (!options.file.empty()) {
    setenv("QUENLO_WAVEIN_FILE", options.file.c_str(), 1);
    setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
    double length = source.length + kEndMargin;
    if (source.length >= 0 && (options.seconds < 0 || options.seconds > length)) options.seconds = length;
  }

  hostkit::Library lib;  // kept loaded on the way out (see KeepLoaded)
  hostkit::DetectorExports detector;
  const char* missing = nullptr;
  if (!lib.Open(options.library)) {
    std::fprintf(stderr, "hzmonitor: cannot load %s: %s\n", options.library.c_str(), lib.error().c_str());
    return kExitNoLibrary;
  }
  if (!detector.Bind(lib, &missing)) {
    std::fprintf(stderr, "hzmonitor: %s lacks the detector's export %s\n", options.library.c_str(), missing);
    return kExitNoLibrary;
  }
  std::vector<Reading> readings;
  int code = hostkit::StopSignal() != 0 ? kExitSignal + hostkit::StopSignal()
                                        : RunReadout(detector, options, source, &readings);
  lib.KeepLoaded();
  // Drawn however the run ended, once it has run.
  std::string why;
  if (!options.plot.empty() && code != kExitNoStart && code != kExitNoMicrophone &&
      !DrawPlot(options.plot, Title(options, source), readings, &why)) {
    std::fprintf(stderr, "hzmonitor: cannot write %s: %s\n", options.plot.c_str(), why.c_str());
    if (code == kExitOk) code = kExitOutput;
  }
  return code;
}
