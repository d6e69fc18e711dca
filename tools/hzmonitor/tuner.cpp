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
constexpr int kPrefix = 28;  // the width of "%7s Hz   %-4s %+3d cents "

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

std::string PitchText(int32_t pitch) {
  if (pitch <= 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", int(pitch / 100), int(pitch % 100));
  return text;
}

std::string CsvRow(double seconds, int hz, int32_t pitch) {
  char row[96];
  std::string hertz = hz < 0 ? "" : std::to_string(hz);
  TunerReading r = ReadTuner(pitch / 100.0);
  std::string cents = r.note.empty() ? "" : std::to_string(r.cents);
  std::snprintf(row, sizeof row, "%.2f,%s,%s,%s,%s", seconds, hertz.c_str(), PitchText(pitch).c_str(),
                r.note.c_str(), cents.c_str());
  return row;
}

std::string FormatReadout(int32_t pitch, int hz) {
  char line[160];
  std::string dominant = hz < 0 ? "--" : std::to_string(hz);
  if (pitch <= 0) {
    std::snprintf(line, sizeof line, "%7s Hz   %-4s %3s %5s %s   dominant %4s Hz", "--", "---", "", "",
                  Needle(nullptr).c_str(), dominant.c_str());
    return line;
  }
  TunerReading r = ReadTuner(pitch / 100.0);
  std::snprintf(line, sizeof line, "%7s Hz   %-4s %+3d cents %s   dominant %4s Hz", PitchText(pitch).c_str(),
                r.note.c_str(), r.cents, Needle(&r).c_str(), dominant.c_str());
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
