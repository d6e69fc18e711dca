/*
 * Defines the storage behind the detector's shared state.
 */
#include "detector_state.h"

int32_t g_sampleRate = kCaptureRate;
HWAVEIN g_hWaveIn;
WAVEHDR g_waveHdr;
char g_captureBuffer[kCaptureBytes];
int32_t g_analysisWords[kAnalysisArrayLength];
float g_samples[kTransformSize];
// TextSlots() swaps the first four slots as one 64-bit atomic, hence the alignment; slot 4 stays
// zero as terminator.
alignas(8) WCHAR g_resultText[8];
std::atomic<int32_t> g_stopRequested;
std::atomic<int32_t> g_bufferCount;
std::atomic<int32_t> g_skipNext;
std::atomic<int32_t> g_recording;
std::atomic<uint32_t> g_lastDataTick;
CSpectrumAnalyzer g_analyzer;
std::atomic<int32_t> g_pitch;
CPitchTracker g_pitchTracker;
