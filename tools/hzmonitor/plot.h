// A picture of a run: the pitch over time as a line, the dominant frequency as
// dots, the notes on the side, drawn with cairo as PNG or SVG by the file
// name's extension.
#pragma once

#include <string>
#include <vector>

struct Reading {
  double seconds;
  int hz;        // the dominant frequency; -1 before the first estimate
  double pitch;  // hertz; 0 when nothing pitched
};

// Whether this build can draw (it was built with cairo).
bool PlotBuiltIn();
// Draws readings to path; false with *why set when the file cannot be made.
bool DrawPlot(const std::string& path, const std::string& title, const std::vector<Reading>& readings,
              std::string* why);
