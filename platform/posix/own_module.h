// The shared object this layer is linked into: its name for messages, and ways
// to keep it mapped while one of its threads may still run in it.
#pragma once

// The path of the shared object (or program) this layer is linked into, or null.
const char* OwnModulePath();

// One line on standard error, "NAME: wave input: ...", NAME being the module's.
void SayWhy(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A counted reference: while it is held, a host's dlclose does not unload the
// module. Null where the layer is not in a shared object.
void* HoldOwnModule();
// Gives the reference back, except once the process is exiting: then the last
// reference going could unmap the module under the code giving it back.
void LetGoOfOwnModule(void* held);

// Keeps the module mapped until the process ends.
void PinOwnModule();
