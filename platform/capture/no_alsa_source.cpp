// Built where ALSA is absent: only the file-backed source can capture.
#include "capture_source.h"

std::unique_ptr<CaptureSource> OpenAlsaSource(const char*, const WAVEFORMATEX&, Refusal* refusal) {
  *refusal = {Refusal::kUnreadable, "built without ALSA: only QUENLO_WAVEIN_FILE can capture"};
  return nullptr;
}
