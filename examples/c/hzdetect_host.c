#define _DEFAULT_SOURCE /* usleep */
/* The smallest host of the detector: load it at run time, record for a few
 * seconds, print what it hears (the dominant frequency and the pitch).
 * usage: hzdetect_host [LIBRARY] [SECONDS]
 * Build: cc -I PREFIX/include -o hzdetect_host hzdetect_host.c -ldl */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "quenlo_hzdetect.h"

/* What HZCheckStart's status means. */
static const char* start_text(int32_t status) {
  switch (status) {
    case QUENLO_HZ_NO_DEVICE:
      return "no capture device";
    case QUENLO_HZ_QUEUE_FAILED:
      return "the capture buffer could not be queued";
    case QUENLO_HZ_START_FAILED:
      return "recording could not be started";
    default:
      return "unexpected status";
  }
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libQuenloHZDetect.so.1";
  int seconds = argc > 2 ? atoi(argv[2]) : 3;
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int32_t (*start)(void) = (int32_t(*)(void))dlsym(lib, "HZCheckStart");
  int32_t (*stop)(void) = (int32_t(*)(void))dlsym(lib, "HZCheckStop");
  QuenloChar* (*text)(void) = (QuenloChar * (*)(void)) dlsym(lib, "HZReturnChar");
  int32_t (*pitch)(void) = (int32_t(*)(void))dlsym(lib, "HZReturnPitch");
  if (start == NULL || stop == NULL || text == NULL || pitch == NULL) {
    fprintf(stderr, "%s is not the detector library\n", path);
    return 1;
  }

  int32_t status = start();
  if (status != QUENLO_HZ_STARTED) {
    fprintf(stderr, "start failed: %d (%s)\n", status, start_text(status));
    stop();
    return 2;
  }
  for (int i = 0; i < seconds * 2; ++i) {
    usleep(500000); /* the estimate changes twice a second */
    char hz[8] = {0};
    const QuenloChar* t = text();
    for (int k = 0; k < 4 && t[k] != 0; ++k) hz[k] = (char)t[k];
    int32_t p = pitch(); /* hundredths of a hertz, 0 when nothing pitched */
    if (p > 0) {
      printf("%s Hz, pitch %d.%02d Hz\n", hz, (int)(p / 100), (int)(p % 100));
    } else {
      printf("%s Hz, no pitch\n", hz);
    }
  }
  printf("buffers: %d\n", stop());
  dlclose(lib);
  return 0;
}
