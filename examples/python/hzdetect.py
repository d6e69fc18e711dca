"""The detector from Python through ctypes: record a few seconds, print the
dominant frequency and the pitch.

usage: python3 hzdetect.py [LIBRARY] [SECONDS]
"""
import ctypes
import sys
import time

path = sys.argv[1] if len(sys.argv) > 1 else "libQuenloHZDetect.so.1"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 3
lib = ctypes.CDLL(path)
lib.HZCheckStart.restype = ctypes.c_int32
lib.HZCheckStop.restype = ctypes.c_int32
# The text is 16-bit units on every platform: read them as such, not as wchar_t.
lib.HZReturnChar.restype = ctypes.POINTER(ctypes.c_uint16)
# Hundredths of a hertz, 0 when nothing pitched.
lib.HZReturnPitch.restype = ctypes.c_int32


def text():
    units = lib.HZReturnChar()
    out = ""
    for i in range(5):
        if units[i] == 0:
            break
        out += chr(units[i])
    return out


# HZCheckStart's status, named as in quenlo_hzdetect.h, and what it means.
QUENLO_HZ_STARTED = 999
QUENLO_HZ_NO_DEVICE = 1
QUENLO_HZ_QUEUE_FAILED = 2
QUENLO_HZ_START_FAILED = 3
START_TEXT = {
    QUENLO_HZ_NO_DEVICE: "no capture device",
    QUENLO_HZ_QUEUE_FAILED: "the capture buffer could not be queued",
    QUENLO_HZ_START_FAILED: "recording could not be started",
}

status = lib.HZCheckStart()
if status != QUENLO_HZ_STARTED:
    print(f"start failed: {status} ({START_TEXT.get(status, 'unexpected status')})", file=sys.stderr)
    lib.HZCheckStop()
    sys.exit(2)
end = time.monotonic() + seconds
while time.monotonic() < end:
    time.sleep(0.5)  # the estimate changes twice a second
    pitch = lib.HZReturnPitch()
    print(f"{text()} Hz, pitch {pitch // 100}.{pitch % 100:02d} Hz" if pitch > 0 else f"{text()} Hz, no pitch")
print(f"buffers: {lib.HZCheckStop()}")
