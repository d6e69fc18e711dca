#include "tuner.h"

#include <cmath>
#include <cstdio>

TunerReading ReadTuner(double hz) {
  TunerReading r;
  if (!(hz > 0)) return r;
  static const char* const kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  double midi = 69.0 + 12.0 * std::log2(hz / 440.0);
  long nearest = std::lround(midi);
  r.cents = static_cast<int>(std::lround((midi - double(nearest)) * 100.0));
  long octave = static_cast<long>(std::floor(double(nearest) / 12.0)) - 1;
  long index = ((nearest % 12) + 12) % 12;
  r.note = std::string(kNames[index]) + std::to_string(octave);
  return r;
}

std::string FormatReadout(int hz) {
  char line[128];
  if (hz <= 0) {
    std::snprintf(line, sizeof line, "%5s Hz   %-4s %3s %5s [          |          ]", "--", "---", "", "");
    return line;
  }
  TunerReading r = ReadTuner(hz);
  char needle[] = "[          |          ]";
  int pos = 11 + (r.cents * 10) / 50;  // 10 columns each side for 50 cents
  needle[pos] = r.cents == 0 ? '|' : '*';
  if (r.cents == 0) needle[11] = '^';
  std::snprintf(line, sizeof line, "%5d Hz   %-4s %+3d cents %s", hz, r.note.c_str(), r.cents, needle);
  return line;
}
