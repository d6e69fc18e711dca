#include "unload.h"

// dlclose and exit run the unload on a host thread that holds nothing the device
// thread waits for, so the device can be closed as usual.
bool ProcessIsExiting() { return false; }

bool UnloadMayCloseDevice() { return true; }
