// What a library may still do with a device while it is being unloaded.
#pragma once

// The process is ending: its other threads, the audio ones among them, are gone.
bool ProcessIsExiting();

// Whether a device may be closed during the unload. Not on Windows, where the unload
// runs under the loader lock and closing waits for the audio thread, which waits
// for that lock.
bool UnloadMayCloseDevice();
