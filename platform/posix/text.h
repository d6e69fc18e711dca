// Text between the device's wide strings and the UTF-8 that POSIX takes, both
// ways in text.cpp: MultiByteToWideChar one way, this the other.
#pragma once

#include <string>

#include "platform_posix.h"

// File and entry names are wide on the device; the POSIX loader takes UTF-8.
// False for a null string or an unpaired surrogate.
bool ToUtf8(LPCWSTR w, std::string* out);
