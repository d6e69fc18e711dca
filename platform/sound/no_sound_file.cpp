// Built without libsndfile: no decoder, so only WAV files already in the
// device's format play, and only a WAV header tells how long a file plays.
#include <cerrno>
#include <cstring>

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
    *problem = e == WavError::ReadFailed ? std::strerror(errno) : WavErrorText(e);
    return -1;
  }
  if (wav.formatTag != 1) {  // WAVE_FORMAT_PCM
    *problem = "not PCM (format tag " + std::to_string(wav.formatTag) + ")";
    return -1;
  }
  return wav.Seconds();
}
