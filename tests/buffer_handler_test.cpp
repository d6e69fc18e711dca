/*
 * Calls WaveInProc directly, with no audio thread: Load fills the global capture buffer, Notify
 * delivers a message, and the tests read the published text, the analysis arrays and the counters.
 * All that state is global, so the fixture resets the flags and counts before each test, while the
 * text and the arrays carry over. One test opens two real input handles on a sound file to see
 * which of them gets the buffer back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "detector_state.h"
#include "support/audio.h"

namespace {

std::string Text() {
  std::string s;
  for (const WCHAR* p = g_resultText; *p != 0; ++p) s.push_back(static_cast<char>(*p));
  return s;
}

// Needs exactly one capture buffer of samples. A failed ASSERT here leaves only this helper, and
// the calling test runs on.
void Load(const std::vector<int16_t>& samples) {
  ASSERT_EQ(samples.size() * 2, size_t(kCaptureBytes));
  std::memcpy(g_captureBuffer, samples.data(), kCaptureBytes);
}

// The parameter that would carry the header is 0, so the handler has to work from its globals.
void Notify(UINT msg = WIM_DATA, HWAVEIN hwi = nullptr) { WaveInProc(hwi, msg, 0, 0, 0); }

class BufferHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_skipNext = 0;
    g_stopRequested = 0;
    g_bufferCount = 0;
    g_recording = 0;
  }
};

// Runs first in its process, before anything has been analysed.
TEST_F(BufferHandler, TextIsEmptyBeforeTheFirstAnalysis) {
  EXPECT_EQ(g_resultText[0], 0);
  EXPECT_EQ(g_resultText[4], 0);
}

struct ToneCase {
  double hz;
  double noise;
  const char* text;
};

TEST_F(BufferHandler, PublishesTheDominantFrequency) {
  // Fractions are dropped, not rounded: 261.6 Hz must read 261 and 3999.5 Hz 3999.
  const ToneCase cases[] = {
      {440, 0, "440"},      {1000, 0, "1000"},     {123.4, 0, "123"},   {0, 0, "0"},
      {20, 0, "20"},        {55, 800, "55"},       {261.6, 500, "261"}, {880, 2000, "880"},
      {2500, 1000, "2500"}, {3999.5, 300, "3999"}, {4000, 0, "4000"},
  };
  for (const ToneCase& c : cases) {
    // Each analysis sets the flag to skip the next buffer; left set, every second case would still
    // show the text before it.
    g_skipNext = 0;
    Load(testaudio::Tone(c.hz, 4096, c.hz == 0 ? 0.0 : 8000.0, c.noise));
    Notify();
    EXPECT_EQ(Text(), c.text) << c.hz << " Hz, noise " << c.noise;
  }
}

TEST_F(BufferHandler, HighestValueIsNyquistAt4096) {
  // Words alternate between the extremes: all energy in the top bin.
  std::vector<int16_t> s(4096);
  // Both samples of a word are equal and the sign flips from word to word, a period of four
  // samples: 16384 / 4 = 4096 Hz.
  for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 2) % 2 == 0 ? 32767 : -32768;
  Load(s);
  Notify();
  EXPECT_EQ(Text(), "4096");
  EXPECT_EQ(g_resultText[4], 0);
}

TEST_F(BufferHandler, AnalysesEveryOtherBufferAndCountsEach) {
  Load(testaudio::Tone(440, 4096));
  Notify();
  EXPECT_EQ(Text(), "440");
  Load(testaudio::Tone(1000, 4096));
  Notify();
  EXPECT_EQ(Text(), "440");  // skipped
  EXPECT_EQ(g_bufferCount, 2);
  // The 1000 Hz tone is still in the capture buffer, so this third notification analyses what the
  // second one skipped.
  Notify();
  EXPECT_EQ(Text(), "1000");
  EXPECT_EQ(g_bufferCount, 3);
  EXPECT_EQ(g_skipNext, 1);
}

TEST_F(BufferHandler, OtherMessagesChangeNothing) {
  Load(testaudio::Tone(700, 4096));
  Notify();
  std::string before = Text();
  std::vector<int32_t> words(g_analysisWords, g_analysisWords + kAnalysisArrayLength);
  // A different tone, so that an analysis run by mistake would show in both the words and the
  // text.
  Load(testaudio::Tone(1500, 4096));
  for (UINT msg : {UINT(WIM_OPEN), UINT(WIM_CLOSE), 0u, UINT(WIM_DATA + 1), 0xFFFFFFFFu}) {
    Notify(msg);
    EXPECT_EQ(g_bufferCount, 1) << msg;
    EXPECT_EQ(g_skipNext, 1) << msg;
    EXPECT_EQ(Text(), before) << msg;
    EXPECT_EQ(0, std::memcmp(words.data(), g_analysisWords, sizeof g_analysisWords)) << msg;
  }
}

TEST_F(BufferHandler, WhenStoppingOnlyCounts) {
  Load(testaudio::Tone(700, 4096));
  Notify();
  std::vector<int32_t> words(g_analysisWords, g_analysisWords + kAnalysisArrayLength);
  // Cleared so that the stop request alone can be what prevents the analysis.
  g_skipNext = 0;
  g_stopRequested = 1;
  Load(testaudio::Tone(1500, 4096));
  Notify();
  EXPECT_EQ(g_bufferCount, 2);
  EXPECT_EQ(g_skipNext, 0);
  EXPECT_EQ(Text(), "700");
  EXPECT_EQ(0, std::memcmp(words.data(), g_analysisWords, sizeof g_analysisWords));
}

// Capture stopped delivering: no estimate rather than the last one, and nothing
// counted; after a stop the last estimate stays, as it does for data.
TEST_F(BufferHandler, AStallEmptiesTheTextWhileRecordingAndIsNotCounted) {
  Load(testaudio::Tone(700, 4096));
  Notify();
  // g_recording is 0 here: for a stall the handler goes by g_stopRequested, unlike
  // ForgetStaleText, which goes by g_recording.
  Notify(WIM_STALLED);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(g_bufferCount, 1);
  EXPECT_EQ(g_skipNext, 1);
  g_skipNext = 0;
  Notify();
  EXPECT_EQ(Text(), "700");
  g_stopRequested = 1;
  Notify(WIM_STALLED);
  EXPECT_EQ(Text(), "700");
}

// HZReturnChar's own check, for platforms that say nothing when a device goes.
TEST_F(BufferHandler, ATextNothingHasFedForThreeSecondsIsForgottenWhileRecording) {
  const struct {
    int32_t recording;
    uint32_t ageMs;  // since the last data notification
    const char* text;
  } cases[] = {{1, kSilenceMs + 1000, ""}, {1, kSilenceMs - 1000, "700"}, {0, kSilenceMs + 1000, "700"}};
  for (const auto& c : cases) {
    g_skipNext = 0;
    Load(testaudio::Tone(700, 4096));
    Notify();
    g_recording = c.recording;
    // Backdates the last data instead of sleeping. The ages lie a second to either side of the
    // limit, so a slow run does not tip a case over.
    g_lastDataTick = GetTickCount() - c.ageMs;
    ForgetStaleText();
    EXPECT_EQ(Text(), c.text) << "recording " << c.recording << ", " << c.ageMs << " ms";
  }
}

TEST_F(BufferHandler, WordsPairSamplesWithTheLaterOneHigh) {
  std::vector<int16_t> s(4096, 0);
  s[0] = -1, s[1] = 2, s[2] = 5, s[3] = -3;
  Load(s);
  Notify();
  // The earlier sample supplies the low 16 bits unsigned, so -1 adds 65535 and gives 196607; the
  // later one supplies the sign, so 5 and -3 give -196603.
  EXPECT_EQ(g_analysisWords[0], 65536 * 2 + 65535);
  EXPECT_EQ(g_analysisWords[1], 65536 * -3 + 5);
  EXPECT_EQ(g_samples[0], float(65536 * 2 + 65535));
  EXPECT_EQ(g_samples[1], float(65536 * -3 + 5));
  // 4096 samples make 2048 words, so this is the first element past them.
  EXPECT_EQ(g_samples[2048], 0.0f);  // the copy fills only the first half
}

// The handler queues the buffer on the device that delivered it.
std::vector<WAVEHDR*> g_returned;
void CALLBACK Record(HWAVEIN, UINT msg, DWORD_PTR, DWORD_PTR p1, DWORD_PTR) {
  if (msg == WIM_DATA) g_returned.push_back(reinterpret_cast<WAVEHDR*>(p1));
}

TEST_F(BufferHandler, RequeuesOnTheHandleItWasGiven) {
  std::string dir = testaudio::TempDir();
  std::string wav = dir + "/tone.wav";
  ASSERT_TRUE(testaudio::WriteWav(wav, testaudio::Tone(440, 8192)));
  setenv("QUENLO_WAVEIN_FILE", wav.c_str(), 1);
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};
  HWAVEIN a = nullptr, b = nullptr;
  ASSERT_EQ(waveInOpen(&a, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Record), 0, CALLBACK_FUNCTION), 0u);
  ASSERT_EQ(waveInOpen(&b, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Record), 0, CALLBACK_FUNCTION), 0u);
  g_waveHdr = WAVEHDR{};
  g_waveHdr.lpData = g_captureBuffer;
  g_waveHdr.dwBufferLength = kCaptureBytes;
  // Set to full so that the zero expected after requeueing is a visible change.
  g_waveHdr.dwBytesRecorded = kCaptureBytes;
  ASSERT_EQ(waveInPrepareHeader(b, &g_waveHdr, sizeof(WAVEHDR)), 0u);
  // A decoy: a handler that used the global handle instead of its argument would queue on a.
  g_hWaveIn = a;

  Notify(WIM_DATA, b);
  EXPECT_TRUE(g_waveHdr.dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(g_waveHdr.dwBytesRecorded, 0u);
  g_returned.clear();
  // Reset hands back whatever a handle has queued, so an empty list from a and one header from b
  // prove where the buffer went.
  EXPECT_EQ(waveInReset(a), 0u);
  EXPECT_TRUE(g_returned.empty());
  EXPECT_EQ(waveInReset(b), 0u);
  ASSERT_EQ(g_returned.size(), 1u);
  EXPECT_EQ(g_returned[0], &g_waveHdr);

  g_hWaveIn = nullptr;
  // Must follow the reset of b, since a header still queued cannot be unprepared.
  EXPECT_EQ(waveInUnprepareHeader(b, &g_waveHdr, sizeof(WAVEHDR)), 0u);
  EXPECT_EQ(waveInClose(a), 0u);
  EXPECT_EQ(waveInClose(b), 0u);
  unsetenv("QUENLO_WAVEIN_FILE");
}

// The format asks for the rate the buffer and the transform are sized for.
TEST(DetectorState, TheCaptureRateIsTheOneTheSizesAreBuiltFor) { EXPECT_EQ(g_sampleRate, kCaptureRate); }

}  // namespace
