"""The LED library from Python through ctypes: flash on, then off.

usage: python3 led.py [LIBRARY]
"""
import ctypes
import sys
import time

path = sys.argv[1] if len(sys.argv) > 1 else "libQuenloLED.so.1"
lib = ctypes.CDLL(path)
lib.InitLED.restype = ctypes.c_int32
lib.LEDPower.restype = ctypes.c_int32
lib.LEDPower.argtypes = [ctypes.c_int32]

status = lib.InitLED()
if status != 999:
    # 1: SamsungMobilesdk_2.dll is missing beside the library and on the linker's
    # path, or is not a loadable library.
    print(f"InitLED failed: {status} (vendor SDK not found)", file=sys.stderr)
    sys.exit(2)
print(f"on: {lib.LEDPower(1)}")
time.sleep(0.2)
print(f"off: {lib.LEDPower(0)}")
