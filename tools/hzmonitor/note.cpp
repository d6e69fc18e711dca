#include "note.h"

#include <cmath>

long PitchClass(long midi) { return ((midi % 12) + 12) % 12; }

double Midi(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }

std::string NoteName(long midi) {
  static const char* const kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // Rounded down, so the octave below C-1 (about 8 Hz) is -2, not -1 again.
  long octave = static_cast<long>(std::floor(double(midi) / 12.0)) - 1;
  return std::string(kNames[PitchClass(midi)]) + std::to_string(octave);
}

bool Natural(long midi) {
  long n = PitchClass(midi);
  return n != 1 && n != 3 && n != 6 && n != 8 && n != 10;
}
