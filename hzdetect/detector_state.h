// The detector's static state, shared by the buffer handler (audio thread) and
// the exports (host threads).
#pragma once

#include <atomic>
#include <cstdint>

#include "pitch_tracker.h"
#include "platform.h"
#include "spectrum_analyzer.h"

// The capture rate the sizes below are built for.
constexpr int32_t kCaptureRate = 16384;
constexpr uint32_t kBytesPerSample = 2;  // 16-bit mono
// One buffer is 0.25 s of capture.
constexpr uint32_t kCaptureSamples = kCaptureRate / 4;
constexpr DWORD kCaptureBytes = kCaptureSamples * kBytesPerSample;
// Each analysis word pairs two samples, so words come kCaptureRate / 2 a second
// and a transform of kCaptureRate points has bins 0.5 Hz apart: the bin halved
// is the tone in hertz.
constexpr uint32_t kTransformSize = kCaptureRate;
// g_analysisWords holds as many words as the transform has points...
constexpr uint32_t kAnalysisArrayLength = kTransformSize;
// ...but an analysis reads as many as a buffer has samples: the copy (two
// samples a word) and as many zero words after it.
constexpr uint32_t kWordsAnalysed = kCaptureSamples;
static_assert(kCaptureBytes == 8192 && kTransformSize == 16384 && kWordsAnalysed == 4096,
              "the detector's buffer and transform sizes");
// Four digits, then a terminator that never moves; padded to a 64-bit word.
constexpr int kResultSlots = 4;
// The rate the capture format asks for: a setting with its initial value,
// which no operation changes; it must stay kCaptureRate, which the sizes need.
extern int32_t g_sampleRate;
extern HWAVEIN g_hWaveIn;
extern WAVEHDR g_waveHdr;
extern char g_captureBuffer[kCaptureBytes];
extern int32_t g_analysisWords[kAnalysisArrayLength];
extern float g_samples[kTransformSize];
extern WCHAR g_resultText[8];
// The four digit slots taken as one word, so that a value changes whole.
inline uint64_t* TextSlots() { return reinterpret_cast<uint64_t*>(g_resultText); }
extern std::atomic<int32_t> g_stopRequested;
extern std::atomic<int32_t> g_bufferCount;
extern std::atomic<int32_t> g_skipNext;
// Whether a start succeeded and no stop came since, and the tick of the start or
// of the last data notification: while recording, a text nothing has fed for
// kSilenceMs is no estimate any more.
extern std::atomic<int32_t> g_recording;
extern std::atomic<uint32_t> g_lastDataTick;
constexpr uint32_t kSilenceMs = kCaptureSilenceMs;
extern CSpectrumAnalyzer g_analyzer;
// The pitch of the latest buffer in hundredths of a hertz, 0 for none: one
// aligned 32-bit value, so any thread reads it whole.
extern std::atomic<int32_t> g_pitch;
extern CPitchTracker g_pitchTracker;

void CALLBACK WaveInProc(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                         DWORD_PTR dwParam2);

// Empties the text if capture has delivered nothing for kSilenceMs while
// recording: HZReturnChar's check, for platforms that say nothing when a device
// goes (winmm has no message for it), made on the host's thread.
void ForgetStaleText();
// The same for the pitch.
void ForgetStalePitch();

// Stops and closes the capture device if one is open; safe to call at any time.
void CloseCapture();
