// Notes of the equal-tempered scale by MIDI number (A4 = 440 Hz = 69), as the
// tuner and the plot both name them.
#pragma once

#include <string>

// The MIDI number of a frequency, fractional: 69 at 440 Hz, 12 an octave.
double Midi(double hz);
// "A4", "C#-1", "B-2": the octave numbered as MIDI's, C-1 being note 0.
std::string NoteName(long midi);
// The note within its octave: 0 for C ... 9 for A, 11 for B.
long PitchClass(long midi);
// C, D, E, F, G, A or B.
bool Natural(long midi);
