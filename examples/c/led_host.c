#define _DEFAULT_SOURCE /* usleep */
/* The smallest host of the LED library: flash on, then off.
 * usage: led_host [LIBRARY]
 * Build: cc -I PREFIX/include -o led_host led_host.c -ldl */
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
  int32_t (*init)(void) = (int32_t(*)(void))dlsym(lib, "InitLED");
  int32_t (*power)(int32_t) = (int32_t(*)(int32_t))dlsym(lib, "LEDPower");
  if (init == NULL || power == NULL) {
    fprintf(stderr, "%s is not the LED library\n", path);
    return 1;
  }
  int32_t status = init();
  if (status != 999) {
    /* 1: SamsungMobilesdk_2.dll is missing beside the library and on the
     * linker's path, or is not a loadable library. */
    fprintf(stderr, "InitLED failed: %d (vendor SDK not found)\n", status);
    return 2;
  }
  printf("on: %d\n", power(1));
  usleep(200000);
  printf("off: %d\n", power(0));
  return 0;
}
