// Why a sound file cannot be played, as one value from the decoder up to the
// file source: what kind of no it is, and the reason in the decoder's words.
#pragma once

#include <string>

struct Refusal {
  enum Kind {
    kUnreadable,  // no decoder could read the bytes
    kNonsense,    // they claim a rate or a channel count that makes no sense, or one we cannot reach
  };
  Kind kind = kUnreadable;
  std::string reason;
};
