// Note names as the tuner and the plot show them, against MIDI's numbering
// (C-1 is note 0, A4 = 440 Hz is 69), low octaves included; the tuner's CSV
// rows and live line from the pitch and the text.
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

// Hundredths of a hertz print exactly; note and cents come from the pitch,
// never from the text, and are empty with it.
TEST(Tuner, CsvRowsFromThePitchBesideTheText) {
  const struct {
    double seconds;
    int hz;
    int32_t pitch;
    const char* row;
  } cases[] = {
      {0, -1, 0, "0.00,,,,"},                       // before the first estimate
      {0.25, 440, 0, "0.25,440,,,"},                // a peak, nothing pitched
      {0.5, 0, 0, "0.50,0,,,"},                     // the text's 0 is a value
      {0.75, 440, 44000, "0.75,440,440.00,A4,0"},   //
      {1, 880, 44000, "1.00,880,440.00,A4,0"},      // the second harmonic the peak
      {1.25, -1, 44000, "1.25,,440.00,A4,0"},       // a pitch before the text
      {2, 439, 43900, "2.00,439,439.00,A4,-4"},     // -3.94 cents
      {3, 441, 44100, "3.00,441,441.00,A4,4"},      // +3.93 cents
      {4, 440, 44001, "4.00,440,440.01,A4,0"},      // +0.04 cents
      {5, 452, 45289, "5.00,452,452.89,A4,50"},     // +49.99 cents, still A4
      {6, 453, 45290, "6.00,453,452.90,A#4,-50"},   // -49.97 cents from A#4
      {7, 40, 4005, "7.00,40,40.05,E1,-49"},        // E1 is 41.20 Hz
      {8, 3192, 210000, "8.00,3192,2100.00,C7,6"},  // C7 is 2093.00 Hz
      {9, 440, -5, "9.00,440,,,"},                  // not a pitch
  };
  for (const auto& c : cases) EXPECT_EQ(CsvRow(c.seconds, c.hz, c.pitch), c.row) << c.pitch;
}

// The live line: the pitch with its note and needle, the text beside it.
TEST(Tuner, LiveLineShowsThePitchAndTheDominantFrequency) {
  const std::string centre(25, ' ');
  const struct {
    int32_t pitch;
    int hz;
    std::string line;
  } cases[] = {
      {44000, 440, " 440.00 Hz   A4    +0 cents [" + centre + "^" + centre + "]   dominant  440 Hz"},
      {43900, 880,
       " 439.00 Hz   A4    -4 cents [" + std::string(23, ' ') + "* |" + centre + "]   dominant  880 Hz"},
      {44100, 440,
       " 441.00 Hz   A4    +4 cents [" + centre + "| *" + std::string(23, ' ') + "]   dominant  440 Hz"},
      {45290, 453,
       " 452.90 Hz   A#4  -50 cents [*" + std::string(24, ' ') + "|" + centre + "]   dominant  453 Hz"},
      {210000, 3192,
       "2100.00 Hz   C7    +6 cents [" + centre + "|  *" + std::string(22, ' ') + "]   dominant 3192 Hz"},
      {0, 440, "     -- Hz   ---            [" + centre + "|" + centre + "]   dominant  440 Hz"},
      {0, 0, "     -- Hz   ---            [" + centre + "|" + centre + "]   dominant    0 Hz"},
      {0, -1, "     -- Hz   ---            [" + centre + "|" + centre + "]   dominant   -- Hz"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatReadout(c.pitch, c.hz), c.line) << c.pitch;
  // The legend spans the needle: "flat" under its left end, "sharp" under its right.
  const std::string line = FormatReadout(44000, 440), legend = NeedleLegend();
  EXPECT_EQ(legend.find("flat"), line.find('['));
  EXPECT_EQ(legend.size(), line.find(']') + 1);
}

}  // namespace
