// Built without libsndfile: no decoder, so only WAV files already in the
// device's format play, and only a WAV header tells how long a file plays.
#include "sound_file.h"
#include "wav_header.h"

std::unique_ptr<SoundFile> SoundFile::Open(ByteReader, void*, uint64_t, Refusal* refusal) {
  *refusal = Refusal{Refusal::kUnreadable, "built without libsndfile"};
  return nullptr;
}

bool CanDecode() { return false; }

double PlayingSeconds(ByteReader read, void* context, uint64_t size, std::string* problem) {
  WavLayout wav;
  WavError e = ParseWavHeader(read, context, size, &wav);
  if (e != WavError::None) {
    *problem = WavRefusal(e).reason;
    return -1;
  }
  if (wav.formatTag != kWavPcm) {
    *problem = NotPcm(wav.formatTag).reason;
    return -1;
  }
  return wav.Seconds();
}
