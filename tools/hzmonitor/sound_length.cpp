#include "sound_length.h"

#include "sound/file_bytes.h"
#include "sound/sound_file.h"

double SoundLength(const std::string& path) {
  FileBytes file;
  if (file.Open(path.c_str()) != nullptr) return -1;
  return PlayingSeconds(FileBytes::ReadAt, file.context(), file.size());
}
