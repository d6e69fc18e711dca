// Records through the detector and shows what it hears: a redrawn line on a
// terminal, a line per change in a log, or a CSV row per poll.
#pragma once

#include <string>

#include "common/exports.h"
#include "options.h"

struct Source {
  std::string name;   // for messages: "the default microphone"
  std::string intro;  // the first line of the readout
};

// Runs until the time is up or a stop signal comes; returns the exit code.
int RunReadout(const hostkit::DetectorExports& detector, const Options& options, const Source& source);
