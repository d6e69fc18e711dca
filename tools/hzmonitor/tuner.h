// What a tuner shows for a pitch: the nearest note and how far off it is, with
// the dominant frequency beside it.
#pragma once

#include <cstdint>
#include <string>

struct TunerReading {
  std::string note;  // "A4"; empty when there is no pitch
  int cents = 0;     // -50 ... +50 from that note
};

TunerReading ReadTuner(double hz);
// HZReturnPitch's hundredths of a hertz as hertz with two decimals ("440.00"),
// exactly; empty for 0 (nothing pitched) or less.
std::string PitchText(int32_t pitch);
// One poll as a CSV row: seconds,hertz,pitch,note,cents. hz is the text's
// value, -1 before the first estimate.
std::string CsvRow(double seconds, int hz, int32_t pitch);
// One line: the pitch, its note and a needle for the cents, then the dominant
// frequency.
std::string FormatReadout(int32_t pitch, int hz);
// What the needle's marks mean, aligned under the needle.
std::string NeedleLegend();
