#define _DEFAULT_SOURCE /* usleep */
/* The smallest host of the LED library: flash on, then off.
 * usage: led_host [LIBRARY] */
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include "quenlo_led.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "libQuenloLED.so.1";
  void* lib = dlopen(path, RTLD_NOW);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int32_t (*init)(void) = (int32_t (*)(void))dlsym(lib, "InitLED");
  int32_t (*power)(int32_t) = (int32_t (*)(int32_t))dlsym(lib, "LEDPower");
  if (init() != 999) {
    printf("vendor SDK not found\n");
    return 2;
  }
  printf("on: %d\n", power(1));
  usleep(200000);
  printf("off: %d\n", power(0));
  return 0;
}
