#include "unload.h"

// dlclose and exit run the unload on a host thread that holds nothing the device
// thread waits for, and the device thread runs until the process ends, so the
// device is closed as usual.
UnloadCapture CaptureAtUnload() { return UnloadCapture::Close; }
