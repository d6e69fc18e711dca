// Records through the detector and shows what it hears: a redrawn line on a
// terminal, a line per change in a log, or a CSV row per poll.
#pragma once

#include <string>
#include <vector>

#include "hostkit/exports.h"
#include "options.h"
#include "plot.h"

struct Source {
  std::string name;     // for messages: "the default microphone"
  std::string intro;    // the first line of the readout
  bool played = false;  // a file played from its start: the readout shows how far it has got
  double length = -1;   // of that file, in seconds, when known
  std::string file{};   // the file that stands in for the microphone, if any
  // No source asked for (no FILE, demo, --device or file in the environment).
  bool microphone = false;
};

// Runs until the time is up or a stop signal comes; returns the exit code.
// Every poll's reading goes to *readings.
int RunReadout(const hostkit::DetectorExports& detector, const Options& options, const Source& source,
               std::vector<Reading>* readings);
// m:ss (h:mm:ss from an hour on).
std::string Clock(double seconds);
