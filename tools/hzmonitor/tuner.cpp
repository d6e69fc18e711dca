#include "tuner.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "note.h"

namespace {

// Two cents a column, rounded away from the centre: only an exact match sits
// on it, and 1 or 2 cents off already shows a column aside.
constexpr int kSide = 25;
constexpr int kCentsPerColumn = 2;
constexpr int kPrefix = 26;  // the width of "%5d Hz   %-4s %+3d cents "

std::string Needle(const TunerReading* r) {
  std::string needle = "[" + std::string(kSide, ' ') + "|" + std::string(kSide, ' ') + "]";
  const int centre = kSide + 1;
  if (r == nullptr) return needle;
  if (r->cents == 0) {
    needle[centre] = '^';
  } else {
    int columns = (std::abs(r->cents) + kCentsPerColumn - 1) / kCentsPerColumn;
    if (columns > kSide) columns = kSide;
    needle[centre + (r->cents < 0 ? -columns : columns)] = '*';
  }
  return needle;
}

}  // namespace

TunerReading ReadTuner(double hz) {
  TunerReading r;
  if (!(hz > 0)) return r;
  double midi = Midi(hz);
  long nearest = std::lround(midi);
  r.cents = static_cast<int>(std::lround((midi - double(nearest)) * 100.0));
  r.note = NoteName(nearest);
  return r;
}

std::string FormatReadout(int hz) {
  char line[128];
  if (hz <= 0) {
    std::snprintf(line, sizeof line, "%5s Hz   %-4s %3s %5s %s", "--", "---", "", "",
                  Needle(nullptr).c_str());
    return line;
  }
  TunerReading r = ReadTuner(hz);
  std::snprintf(line, sizeof line, "%5d Hz   %-4s %+3d cents %s", hz, r.note.c_str(), r.cents,
                Needle(&r).c_str());
  return line;
}

std::string NeedleLegend() {
  // "flat" under the needle's left end, "sharp" under its right end.
  const std::string left = "flat", right = "sharp", middle = "^ in tune  * 2 cents a column  | the note";
  const size_t width = 2 * kSide + 3;
  size_t gap = width - left.size() - right.size() - middle.size();
  return std::string(kPrefix, ' ') + left + std::string(gap / 2, ' ') + middle +
         std::string(gap - gap / 2, ' ') + right;
}
