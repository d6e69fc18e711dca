#define _DEFAULT_SOURCE /* usleep */
/* The smallest host of the detector: load it at run time, record for a few
 * seconds, print what it hears.   usage: hzdetect_host [LIBRARY] [SECONDS] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "quenlo_hzdetect.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libQuenloHZDetect.so.1";
  int seconds = argc > 2 ? atoi(argv[2]) : 3;
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int32_t (*start)(void) = (int32_t (*)(void))dlsym(lib, "HZCheckStart");
  int32_t (*stop)(void) = (int32_t (*)(void))dlsym(lib, "HZCheckStop");
  QuenloChar* (*text)(void) = (QuenloChar * (*)(void)) dlsym(lib, "HZReturnChar");

  int32_t status = start();
  if (status != 999) {
    printf("start failed: %d\n", status);
    stop();
    return 2;
  }
  for (int i = 0; i < seconds * 2; ++i) {
    usleep(500000); /* the estimate changes twice a second */
    char hz[8] = {0};
    const QuenloChar* t = text();
    for (int k = 0; k < 4 && t[k] != 0; ++k) hz[k] = (char)t[k];
    printf("%s Hz\n", hz);
  }
  printf("buffers: %d\n", stop());
  dlclose(lib);
  return 0;
}
