// What a tuner shows for a frequency: the nearest note and how far off it is.
#pragma once

#include <string>

struct TunerReading {
  std::string note;  // "A4"; empty when there is no pitch
  int cents = 0;     // -50 ... +50 from that note
};

TunerReading ReadTuner(double hz);
// One line: the frequency, the note and a needle for the cents.
std::string FormatReadout(int hz);
// What the needle's marks mean, aligned under the needle.
std::string NeedleLegend();
