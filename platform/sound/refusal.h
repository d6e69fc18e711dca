// Why a source cannot be opened, as one value from the decoder up to the
// capture layer: what kind of no it is, and the reason in the backend's words.
#pragma once

#include <string>

struct Refusal {
  enum Kind {
    kUnreadable,  // nothing could read the bytes or open the device
    kNonsense,    // they claim a format that makes no sense, or one we cannot reach
    kNoMemory,
  };
  Kind kind = kUnreadable;
  std::string reason;
};

// What a header claims that makes no sense, in the same words whoever reads it.
inline Refusal NoChannels() { return {Refusal::kNonsense, "no channels"}; }
inline Refusal NoSuchRate(long long hz) {
  return {Refusal::kNonsense, "a rate of " + std::to_string(hz) + " Hz (1 Hz to 10 MHz make sense)"};
}
