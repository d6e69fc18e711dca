// The detector's text as a careful host reads it (see the host kit).
#pragma once

#include "../../tools/hostkit/result_text.h"

using hostkit::ReadResultText;
