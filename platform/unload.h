// What a library may still do with its capture device while it is being unloaded.
#pragma once

enum class UnloadCapture {
  Close,    // stop and close it, as at any other time
  Stop,     // stop it but leave the handle open: closing would wait for a thread
            // that waits for a lock the unload holds
  Nothing,  // the process is exiting and its audio threads are gone already
};

UnloadCapture CaptureAtUnload();
