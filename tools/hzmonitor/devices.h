// The capture devices a user can name with --device.
#pragma once

// Lists ALSA's capture PCMs on standard output, each name with its description
// indented below it (as ALSA's own tools list them); false, having said why on
// standard error, when they cannot be listed. On Windows: winmm's recording
// devices, by number and name.
bool ListCaptureDevices();
