// Built without libmpg123: libsndfile reads MPEG audio itself.
#include "sound_file.h"

const bool kMpegBuiltIn = false;

std::unique_ptr<SoundFile> OpenMpegFile(const SoundBytes&, Refusal* refusal) {
  *refusal = Refusal{Refusal::kUnreadable, "built without libmpg123"};
  return nullptr;
}
