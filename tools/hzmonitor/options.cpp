/*
 * Turns the command line into an Options, or into an exit code when there is nothing to run. CLI11
 * fills the fields and a few locals, then ParseOptions answers help and checks the rest in order,
 * stopping at the first thing it refuses. Throughout, -1 means go on, and a value of 0 or more is
 * the status main returns at once. Usage and Help print their text and hand back that status, so a
 * check can end with a single return.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plot.h"

namespace {

#ifdef _WIN32
const char kUsage[] =
    "usage: hzmonitor [--csv] [--seconds N] [--library PATH]\n"
    "       hzmonitor --list-devices\n";
#else
const char kUsage[] =
    "usage: hzmonitor [--demo] [--csv] [--seconds N] [--plot PATH] [--device NAME] [--library PATH] [FILE]\n"
    "       hzmonitor --list-devices\n";
#endif

// An empty why prints only the synopsis and the hint. It all goes to standard error, so it cannot
// mix with readings a script takes from standard output.
int Usage(const std::string& why = "") {
  if (!why.empty()) std::fprintf(stderr, "hzmonitor: %s\n", why.c_str());
  std::fprintf(stderr, "%sTry 'hzmonitor --help' for the options and exit codes.\n", kUsage);
  return kExitUsage;
}

#ifdef _WIN32
// What this build does, and what it refuses: the detector records through
// winmm's wave mapper, and there is no file-backed capture source or cairo.
int Help() {
  std::printf(
      "%s"
      "  A tuner on the default recording device (the one chosen in Windows's sound\n"
      "  settings, which winmm's wave mapper opens): the pitch heard, with its note\n"
      "  and cents, and the dominant frequency beside it.\n"
      "  --csv           one line per poll: seconds,hertz,pitch,note,cents (the seconds\n"
      "                  since the start; the dominant frequency in whole hertz; the\n"
      "                  pitch in hertz with two decimals, and its note and cents, all\n"
      "                  three empty when nothing pitched is heard)\n"
      "  --seconds N     stop after N seconds (default: until Ctrl-C)\n"
      "  --list-devices  list winmm's recording devices\n"
      "  --library P     load the detector from P (default: QuenloHZDetect.dll beside\n"
      "                  hzmonitor.exe)\n"
      "Not in the Windows build (refused with status 64): playing FILE and --demo (there\n"
      "is no file-backed capture source), --device NAME (choose the device in Windows's\n"
      "sound settings instead) and --plot (built without cairo).\n"
      "exit status:\n"
      "  0    the run ended as asked\n"
      "  1    the readout could not be written (or the devices could not be listed)\n"
      "  3    the detector library could not be loaded\n"
      "  4    no recording device: the detector did not start on the default one\n"
      "  64   a bad command line, or what this build cannot do\n"
      "  130  Ctrl-C ended the run (149 for Ctrl-Break)\n",
      kUsage);
  return kExitOk;
}

// Returns -1 when the options ask nothing this build lacks, else says why and
// returns the usage status.
int RefuseWhatWindowsLacks(const Options& o) {
  // An empty --device passes here and is caught by the count test in ParseOptions; --plot is left
  // to the PlotBuiltIn test there.
  if (o.demo) return Usage("--demo: the Windows build has no file-backed capture source to play it");
  if (!o.file.empty())
    return Usage(o.file + ": the Windows build plays no files, it listens to the default recording device");
  if (!o.device.empty()) {
    return Usage(
        "--device: on Windows the detector records from the device chosen in Windows's sound settings");
  }
  return -1;
}
#else
// The format takes two strings: the synopsis at the top, and after the --plot entry a note that is
// empty when PlotBuiltIn says drawing is possible.
int Help() {
  std::printf(
      "%s"
      "  A tuner on the default microphone, or on FILE: any sound file (WAV, AIFF,\n"
      "  FLAC, Ogg, MP3, ...) played at its own pace, with how far it has got. It\n"
      "  shows the pitch heard, with its note and cents, and the dominant frequency\n"
      "  beside it. QUENLO_WAVEIN_FILE names a file too (at the pace in\n"
      "  QUENLO_WAVEIN_PACE: realtime or fast).\n"
      "  --demo          play a built-in tune through the file-backed capture source\n"
      "  --csv           one line per poll: seconds,hertz,pitch,note,cents (the seconds\n"
      "                  since the start; the dominant frequency in whole hertz; the\n"
      "                  pitch in hertz with two decimals, and its note and cents, all\n"
      "                  three empty when nothing pitched is heard)\n"
      "  --seconds N     stop after N seconds (default: until Ctrl-C, or the end of FILE)\n"
      "  --plot PATH     when the run ends (Ctrl-C too), draw its pitch over time as a\n"
      "                  line and the dominant frequency as dots, with the notes on the\n"
      "                  axis, as PNG or SVG by PATH's extension%s\n"
      "  --device NAME   listen to the ALSA capture device NAME (default: the one in\n"
      "                  QUENLO_WAVEIN_DEVICE, else `default`)\n"
      "  --list-devices  list the ALSA capture devices with their descriptions\n"
      "  --library P     load the detector from P (default: libQuenloHZDetect.so.1)\n"
      "exit status:\n"
      "  0    the run ended as asked (or FILE has played)\n"
      "  1    the readout or the plot could not be written (or the demo file could not be made,\n"
      "       or the devices could not be listed)\n"
      "  2    the detector did not start on FILE, --demo, --device or QUENLO_WAVEIN_FILE\n"
      "  3    the detector library could not be loaded\n"
      "  4    no microphone: none of those was asked for and the default capture device (or\n"
      "       QUENLO_WAVEIN_DEVICE's) did not start; ./run.sh plays the demo instead\n"
      "  64   a bad command line\n"
      "  128+N  signal N ended the run (130 for Ctrl-C)\n",
      kUsage, PlotBuiltIn() ? "" : "\n                  (not in this build: it was built without cairo)");
  return kExitOk;
}
#endif

// The size test must come first: with a string shorter than tail, s.size() - n would wrap round to
// a huge position.
bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

int ParseOptions(int argc, char** argv, Options* o) {
  CLI::App app("hzmonitor");
  app.set_help_flag();  // --help is ours, with the exit codes
  bool help = false;
  // Taken as text so that strtod below can judge the whole word; left empty, it keeps o->seconds
  // at its default of -1, no limit.
  std::string seconds;
  app.add_flag("-h,--help", help);
  app.add_flag("--demo", o->demo);
  app.add_flag("--csv", o->csv);
  app.add_option("--seconds", seconds);
  app.add_option("--library", o->library);
  // Kept to tell --device with an empty name, which is refused, from no --device at all, which
  // leaves the choice to the environment or the default.
  CLI::Option* device = app.add_option("--device", o->device);
  app.add_flag("--list-devices", o->listDevices);
  app.add_option("--plot", o->plot);
  app.add_option("FILE", o->file);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError&) {
    // CLI11 reports an unknown option or a missing value by throwing; its own message is dropped
    // for the tool's synopsis.
    return Usage();
  }
  // Asked before the checks below, so --help is answered even beside options they would refuse.
  if (help) return Help();
#ifdef _WIN32
  if (int code = RefuseWhatWindowsLacks(*o); code >= 0) return code;
#endif
  if (device->count() > 0 && o->device.empty()) return Usage();
  if (!seconds.empty()) {
    char* end = nullptr;
    o->seconds = std::strtod(seconds.c_str(), &end);
    // "2.5" passes, "5s" leaves end on the s, and "-1" is refused since a negative value means no
    // limit. Writing !(x >= 0) also catches NaN, for which x >= 0 is false, and the upper bound
    // stops infinity.
    if (end == seconds.c_str() || *end != 0 || !(o->seconds >= 0) || o->seconds > 1e9) return Usage();
  }
  if (o->demo && !o->file.empty()) return Usage("--demo plays its own tune: give it no FILE");
  if (!o->plot.empty()) {
    // Checked now, before anything is recorded, because the plot is drawn only when the run has
    // ended. The match is exact in case: run.svg passes, run.PNG does not.
    if (!PlotBuiltIn()) return Usage("--plot: this build cannot draw (it was built without cairo)");
    if (!EndsWith(o->plot, ".png") && !EndsWith(o->plot, ".svg")) {
      return Usage("--plot " + o->plot + ": the name must end in .png or .svg");
    }
  }
  return -1;
}
