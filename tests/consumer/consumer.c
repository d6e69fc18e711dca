/* Links both libraries: the text is empty before any recording, and without the
 * vendor SDK stand-in's LED tree the flash calls still answer 999. */
#include <quenlo_hzdetect.h>
#include <quenlo_led.h>
#include <stdio.h>

int main(void) {
  const QuenloChar* text = HZReturnChar();
  int32_t init = InitLED();
  int32_t power = LEDPower(0);
  printf("text empty: %s, InitLED: %d, LEDPower: %d\n", text[0] == 0 ? "yes" : "no", init, power);
  return text[0] == 0 && init == 999 && power == 999 ? 0 : 1;
}
