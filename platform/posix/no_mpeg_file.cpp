// Built without libmpg123: libsndfile reads MPEG audio itself.
#include "sound_file.h"

const bool kMpegBuiltIn = false;

std::unique_ptr<SoundFile> OpenMpegFile(const SoundBytes&, std::string* reason, SoundFile::Refusal* refusal) {
  *reason = "built without libmpg123";
  *refusal = SoundFile::Refusal::kUnreadable;
  return nullptr;
}
