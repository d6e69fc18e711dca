// Built without the file-backed capture source (Windows, where the detector
// records through winmm alone): no demo file and no file lengths. The options
// refuse the demo and FILE before these could be asked.
#include <cstdio>

#include "demo.h"
#include "sound_length.h"

bool DemoFile::Create() {
  std::fprintf(stderr, "hzmonitor: this build plays no files, so no demo\n");
  return false;
}

void DemoFile::Remove() {}

double SoundLength(const std::string&) { return -1; }

std::string SoundProblem(const std::string&) { return ""; }
