#include "options.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Usage() {
  std::fputs(
      "usage: hzmonitor [--demo] [--csv] [--seconds N] [--device NAME] [--library PATH]\n"
      "       hzmonitor --list-devices\n"
      "Try 'hzmonitor --help' for the options and exit codes.\n",
      stderr);
}

void Help() {
  std::printf(
      "usage: hzmonitor [--demo] [--csv] [--seconds N] [--device NAME] [--library PATH]\n"
      "       hzmonitor --list-devices\n"
      "  Shows the dominant frequency heard by the default microphone, or by the WAV\n"
      "  file in QUENLO_WAVEIN_FILE (at the pace in QUENLO_WAVEIN_PACE).\n"
      "  --demo          play a built-in tune through the file-backed capture source\n"
      "  --csv           one line per poll: seconds since the start, hertz, note, cents\n"
      "  --seconds N     stop after N seconds (default: until Ctrl-C)\n"
      "  --device NAME   listen to the ALSA capture device NAME (default: the one in\n"
      "                  QUENLO_WAVEIN_DEVICE, else `default`)\n"
      "  --list-devices  list the ALSA capture devices with their descriptions\n"
      "  --library P     load the detector from P (default: libQuenloHZDetect.so.1)\n"
      "exit status:\n"
      "  0    the run ended as asked\n"
      "  1    the readout could not be written (or the demo file could not be made,\n"
      "       or the devices could not be listed)\n"
      "  2    the detector did not start (no capture device, ...)\n"
      "  3    the detector library could not be loaded\n"
      "  64   a bad command line\n"
      "  128+N  signal N ended the run (130 for Ctrl-C)\n");
}

}  // namespace

int ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--demo") {
      o->demo = true;
    } else if (a == "--csv") {
      o->csv = true;
    } else if (a == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      o->seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != 0 || !(o->seconds >= 0) || o->seconds > 1e9) {
        return Usage(), kExitUsage;
      }
    } else if (a == "--library" && i + 1 < argc) {
      o->library = argv[++i];
    } else if (a == "--device" && i + 1 < argc && argv[i + 1][0] != 0) {
      o->device = argv[++i];
    } else if (a == "--list-devices") {
      o->listDevices = true;
    } else if (a == "--help" || a == "-h") {
      return Help(), kExitOk;
    } else {
      return Usage(), kExitUsage;
    }
  }
  return -1;
}
