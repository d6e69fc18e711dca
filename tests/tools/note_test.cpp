// Note names as the tuner and the plot show them, against MIDI's numbering
// (C-1 is note 0, A4 = 440 Hz is 69), low octaves included.
#include "note.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tuner.h"

namespace {

TEST(Note, NamesAndOctavesFollowMidiDownBelowEightHertz) {
  const struct {
    long midi;
    const char* name;
  } cases[] = {{69, "A4"},  {60, "C4"}, {61, "C#4"}, {59, "B3"},   {127, "G9"}, {12, "C0"},
               {11, "B-1"}, {0, "C-1"}, {-1, "B-2"}, {-12, "C-2"}, {-13, "B-3"}};
  for (const auto& c : cases) {
    EXPECT_EQ(NoteName(c.midi), c.name) << c.midi;
    // The frequency of the note itself is that note, in tune.
    double hz = 440.0 * std::pow(2.0, (double(c.midi) - 69.0) / 12.0);
    EXPECT_NEAR(Midi(hz), double(c.midi), 1e-9) << c.midi;
    TunerReading r = ReadTuner(hz);
    EXPECT_EQ(r.note, c.name) << hz;
    EXPECT_EQ(r.cents, 0) << hz;
  }
}

TEST(Note, NaturalNotesAndPitchClassesWrapBelowZero) {
  for (long octave = -3; octave <= 3; ++octave) {
    for (long n = 0; n < 12; ++n) {
      const long midi = 12 * octave + n;
      EXPECT_EQ(PitchClass(midi), n) << midi;
      EXPECT_EQ(Natural(midi), n == 0 || n == 2 || n == 4 || n == 5 || n == 7 || n == 9 || n == 11) << midi;
    }
  }
}

}  // namespace
