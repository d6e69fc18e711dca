#include "pitch_tracker.h"

int32_t CPitchTracker::Estimate(const int16_t*) { return 0; }
