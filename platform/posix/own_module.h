// The shared object this layer is linked into: its name for messages, and a way
// to keep it mapped while one of its threads may still run.
#pragma once

// One line on standard error, "NAME: wave input: ...", NAME being the module's.
void SayWhy(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keeps the module mapped until the process ends: a dlclose no longer unloads it.
void PinOwnModule();
