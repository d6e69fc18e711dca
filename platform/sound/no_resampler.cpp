// Built without libsoxr: files at the device's rate play, others are refused.
#include <string>

#include "resampler.h"

std::unique_ptr<Resampler> Resampler::Create(double inRate, double, Refusal* refusal) {
  refusal->kind = Refusal::kNonsense;
  refusal->reason = std::to_string(static_cast<long>(inRate)) +
                    " Hz, and this build cannot resample (built without libsoxr)";
  return nullptr;
}

Resampler::~Resampler() = default;

size_t Resampler::Process(const float*, size_t inFrames, size_t* used, float*, size_t) {
  *used = inFrames;
  return 0;
}

size_t Resampler::Flush(float*, size_t) { return 0; }
