// The platform the libraries are written against: the Win32 calls both use
// (win32.h), and waveform-audio input, which only the detector uses (wave_in.h).
#pragma once

#include "wave_in.h"
#include "win32.h"
