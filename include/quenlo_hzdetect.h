/*
 * QuenloHZDetect: the dominant frequency heard by the default microphone.
 *
 * HZCheckStart() opens the default capture device (16-bit mono, 16384 samples/s)
 * and starts recording; HZReturnChar() gives the latest estimate as text; and
 * HZCheckStop() stops, closes the device and says how many buffers arrived.
 *
 * HZCheckStart returns
 *   QUENLO_HZ_STARTED       999  recording started
 *   QUENLO_HZ_NO_DEVICE     1    no capture device (opening it failed)
 *   QUENLO_HZ_QUEUE_FAILED  2    the capture buffer could not be queued
 *   QUENLO_HZ_START_FAILED  3    recording could not be started
 * Calling it while a device is open first stops and closes that device.
 *
 * HZCheckStop returns the number of 0.25-second buffers delivered since the last
 * start, including the one the device hands back when it stops: one buffer
 * recorded and then a stop gives 2. After a start that returned 3 it gives 1
 * (the queued buffer is handed back unrecorded). It is safe to call at any time.
 *
 * HZReturnChar returns the same pointer on every call, valid while the library
 * is loaded: a NUL-terminated string of 16-bit units holding whole hertz from "0"
 * to "4096" (empty before the first estimate). It changes twice a second while
 * recording and keeps its last value after a stop. The audio thread rewrites it
 * while you read: it is always terminated within five units and holds digits
 * only; one aligned 64-bit read of the first four units sees one whole value.
 *
 * HZReturnPitch returns the note being played: the fundamental heard in the
 * latest 0.25-second buffer, in hundredths of a hertz (44000 is 440.00 Hz,
 * 4000 to 210000 and more), or 0 when nothing pitched is heard (silence, noise,
 * before the first buffer). Unlike the text it is the pitch, not the strongest
 * peak: a note rich in harmonics, or with its fundamental weak or missing, reads
 * at its fundamental. It changes four times a second while recording, is 0
 * while capture delivers nothing (as the text is empty) and keeps its last
 * value after a stop. It is one aligned 32-bit value: any thread may call it at
 * any moment.
 *
 * Call the first three functions from one host thread at a time.
 */
#ifndef QUENLO_HZDETECT_H
#define QUENLO_HZDETECT_H

#include <stdint.h>

#if defined(_WIN32)
#include <stddef.h> /* wchar_t in C; stddef.h is there even without a C library */
typedef wchar_t QuenloChar;
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef char16_t QuenloChar;
#endif

#if defined(_WIN32)
#if defined(QUENLO_HZDETECT_BUILD)
#define QUENLO_HZ_API /* the .def file lists the exports */
#else
#define QUENLO_HZ_API __declspec(dllimport)
#endif
#else
#define QUENLO_HZ_API __attribute__((visibility("default")))
#endif

#define QUENLO_HZ_STARTED 999
#define QUENLO_HZ_NO_DEVICE 1
#define QUENLO_HZ_QUEUE_FAILED 2
#define QUENLO_HZ_START_FAILED 3

#ifdef __cplusplus
extern "C" {
#endif

QUENLO_HZ_API QuenloChar* HZReturnChar(void);
QUENLO_HZ_API int32_t HZCheckStart(void);
QUENLO_HZ_API int32_t HZCheckStop(void);
QUENLO_HZ_API int32_t HZReturnPitch(void);

#ifdef __cplusplus
}
#endif

#endif
