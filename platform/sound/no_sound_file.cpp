// Built without libsndfile: no decoder, so only WAV files already in the
// device's format play, and only a WAV header tells how long a file plays.
#include "sound_file.h"
#include "wav_header.h"

std::unique_ptr<SoundFile> SoundFile::Open(ByteReader, void*, uint64_t, Refusal* refusal) {
  *refusal = Refusal{Refusal::kUnreadable, "built without libsndfile"};
  return nullptr;
}

bool CanDecode() { return false; }

double PlayingSeconds(ByteReader read, void* context, uint64_t size) {
  WavLayout wav;
  return ParseWavHeader(read, context, size, &wav) == WavError::None ? wav.Seconds() : -1;
}
