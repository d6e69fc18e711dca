// Built without cairo: --plot is refused on the command line.
#include "plot.h"

bool PlotBuiltIn() { return false; }

bool DrawPlot(const std::string&, const std::string&, const std::vector<Reading>&, std::string* why) {
  *why = "built without cairo";
  return false;
}
