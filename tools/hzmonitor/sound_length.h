// How long a sound file plays, from its header, as the file source reads it.
#pragma once

#include <string>

// Seconds, or -1 when the file does not say (or cannot be read).
double SoundLength(const std::string& path);
// Why the file source cannot play the file, as far as its header tells;
// empty when nothing is wrong with it there.
std::string SoundProblem(const std::string& path);
