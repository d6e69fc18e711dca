#include "sound_length.h"

#include "sound/file_bytes.h"
#include "sound/sound_file.h"

namespace {

// As the file source opens it: a FIFO or a device is not waited on.
double Read(const std::string& path, std::string* problem) {
  FileBytes file;
  if (const char* reason = file.Open(path.c_str())) {
    *problem = reason;
    return -1;
  }
  return PlayingSeconds(FileBytes::ReadAt, file.context(), file.size(), problem);
}

}  // namespace

double SoundLength(const std::string& path) {
  std::string problem;
  return Read(path, &problem);
}

std::string SoundProblem(const std::string& path) {
  std::string problem;
  Read(path, &problem);
  return problem;
}
