"""Checks one Windows preset's zip: everything a MinGW or MSVC project and a
user of the tools need, and nothing else. usage: windows_zip.py PRESET ZIP"""
import os
import sys
import zipfile

preset, path = sys.argv[1:]
names = [n.split("/", 1)[1] for n in zipfile.ZipFile(path).namelist() if not n.endswith("/")]
want = ["include/quenlo_hzdetect.h", "include/quenlo_led.h", "lib/cmake/Quenlo/QuenloConfig.cmake",
        "share/doc/quenlo/LICENSE"]
for name in ("QuenloHZDetect", "QuenloLED"):
    want += [f"bin/{name}.dll", f"bin/{name}.dll.debug", f"lib/{name}.lib", f"lib/{name}.def", f"lib/lib{name}.dll.a"]
for tool in ("hzmonitor", "ledctl"):
    want += [f"bin/{tool}.exe", f"bin/{tool}.exe.debug"]
missing = sorted(set(want) - set(names))
extra = sorted(n for n in names if n not in want and not n.startswith("lib/cmake/Quenlo/"))
print(f"{preset}: {os.path.basename(path)}, {os.path.getsize(path)} bytes, {len(names)} files")
if missing or extra:
    print(f"{preset}: the zip lacks {missing}, and holds what it should not: {extra}")
sys.exit(1 if missing or extra else 0)
