// Built without libmpg123: libsndfile reads MPEG audio itself.
#include "sound_file.h"

bool LooksLikeMpeg(SoundBytes*) { return false; }

std::unique_ptr<SoundFile> OpenMpegFile(const SoundBytes&, Refusal*) {
  return nullptr;
}
