// hzmonitor's command line.
#pragma once

#include <string>

struct Options {
  bool demo = false;
  bool csv = false;
  double seconds = -1;  // until stopped
#ifdef _WIN32
  std::string library = "QuenloHZDetect.dll";  // beside hzmonitor.exe
#else
  std::string library = "libQuenloHZDetect.so.1";
#endif
  std::string file;    // a sound file to play instead of the microphone
  std::string plot;    // where to draw the run (.png or .svg)
  std::string device;  // the ALSA capture PCM; empty: QUENLO_WAVEIN_DEVICE or `default`
  bool listDevices = false;
};

// The exit codes, also listed by --help.
enum ExitCode {
  kExitOk = 0,
  kExitOutput = 1,     // the readout or the plot could not be written, or the demo file not made
  kExitNoStart = 2,    // the detector did not start on a source asked for; the reason follows
  kExitNoLibrary = 3,  // the detector library could not be loaded
  // No source asked for and the microphone did not start: run.sh plays the demo.
  kExitNoMicrophone = 4,
  kExitUsage = 64,
  kExitSignal = 128,  // plus the signal that ended the run
};

// Fills *options; returns -1 to go on, or the code to exit with at once.
int ParseOptions(int argc, char** argv, Options* options);
