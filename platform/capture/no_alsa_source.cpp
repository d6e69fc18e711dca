// Built where ALSA is absent: only the file-backed source can capture.
#include "capture_source.h"

MMRESULT OpenAlsaSource(const char*, const WAVEFORMATEX&, std::unique_ptr<CaptureSource>*, Why* why) {
  why->Say("built without ALSA: only QUENLO_WAVEIN_FILE can capture");
  return MMSYSERR_NODRIVER;
}
