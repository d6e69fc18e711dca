// The shared object this layer is linked into: its name for messages, and ways
// to keep it mapped while one of its threads may still run in it.
#pragma once

#include <cstddef>

// The path of the shared object (or program) this layer is linked into, or null.
const char* OwnModulePath();

// Its name for messages: "libQuenloHZDetect.so.1" says "QuenloHZDetect", a
// program its own name; empty when it has none.
void OwnModuleName(char* out, size_t room);

// A counted reference: while it is held, a host's dlclose does not unload the
// module. Null where the layer is not in a shared object.
void* HoldOwnModule();
// Gives the reference back, except once the process is exiting: then the last
// reference going could unmap the module under the code giving it back.
void LetGoOfOwnModule(void* held);

// Keeps the module mapped until the process ends.
void PinOwnModule();
