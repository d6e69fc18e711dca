// Built where ALSA is absent: only the file-backed source can capture.
#include "capture_source.h"

MMRESULT OpenAlsaSource(const WAVEFORMATEX&, std::unique_ptr<CaptureSource>*) { return MMSYSERR_NODRIVER; }
