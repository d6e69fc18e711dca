"""Export tables and resources of the two DLLs, read from the PE files, and one
machine type for them and the other PE files given (the host, the SDK double)."""
import re
import sys

import pefile

DETECTOR = {1: "HZReturnChar", 2: "HZCheckStart", 3: "HZCheckStop"}
LED = {
    1: "InitLED",
    2: "LEDPower",
    3: "_ZN10CQuenloLEDC1Ev",
    4: "_ZN10CQuenloLEDaSERKS_",
    5: "_Z11fnQuenloLEDv",
    6: "nQuenloLED",
}
VERSION_STRINGS = {
    "CompanyName": "",
    "FileDescription": "QuenloHZDetect DLL",
    "FileVersion": "1, 0, 0, 1",
    "InternalName": "QuenloHZDetect",
    "LegalTrademarks": "",
    "OLESelfRegister": "",
    "OriginalFilename": "QuenloHZDetect.DLL",
    "ProductName": "QuenloHZDetect Dynamic Link Library",
    "ProductVersion": "1, 0, 0, 1",
}
SYSTEM_DLLS = {"kernel32.dll", "winmm.dll"}
MACHINES = {0x8664: "x64", 0x14C: "x86", 0xAA64: "arm64"}
# The C runtime every Windows of that machine has: msvcrt for the mingw-w64 GCC
# builds, the Universal CRT's API sets for ARM64.
UCRT = re.compile(r"api-ms-win-crt-[a-z]+-l1-1-0\.dll")


def is_crt(machine, dll):
    return UCRT.fullmatch(dll) is not None if machine == "arm64" else dll == "msvcrt.dll"

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def exports(pe):
    return {e.ordinal: (e.name or b"").decode() for e in pe.DIRECTORY_ENTRY_EXPORT.symbols}


def imports(pe):
    return {i.dll.decode().lower() for i in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def version_strings(pe):
    out = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                out[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
    return out


def resource(pe, type_name, ident):
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.name is not None and str(t.name) == type_name:
            for r in t.directory.entries:
                if r.id == ident:
                    return [(lang.id, lang.data.struct.Size) for lang in r.directory.entries]
    return []


def main(detector_path, led_path, *others):
    det = pefile.PE(detector_path)
    led = pefile.PE(led_path)
    machines = {p: pefile.PE(p, fast_load=True).FILE_HEADER.Machine for p in (detector_path, led_path, *others)}
    kinds = {MACHINES.get(m, hex(m)) for m in machines.values()}
    check(len(kinds) == 1 and kinds <= set(MACHINES.values()),
          f"all PE files are for one machine, x64, x86 or arm64 (got {sorted(kinds)})")
    machine = next(iter(kinds))
    for name, pe, want in (("detector", det, DETECTOR), ("LED", led, LED)):
        got = exports(pe)
        check(got == want, f"{name} exports exactly {want} (got {got})")
        extra = {d for d in imports(pe) - SYSTEM_DLLS if not is_crt(machine, d)}
        check(not extra, f"{name} imports only system DLLs (extra: {sorted(extra)})")
        check(any(is_crt(machine, d) for d in imports(pe)), f"{name} imports the {machine} C runtime")
    check("winmm.dll" in imports(det), "detector imports winmm")

    strings = version_strings(det)
    check(list(strings) == ["040904b0"], f"one string table, 040904b0 (got {list(strings)})")
    table = strings.get("040904b0", {})
    for key, value in VERSION_STRINGS.items():
        check(table.get(key) == value, f"version {key} = {value!r} (got {table.get(key)!r})")
    fixed = det.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x10000, 0x1), "file version 1.0.0.1")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x10000, 0x1), "product version 1.0.0.1")
    check(fixed.FileType == 2, "file type: dynamic-link library")
    translations = [
        v
        for info in det.FileInfo
        for entry in info
        for var in getattr(entry, "Var", [])
        for v in var.entry.values()
    ]
    check(translations == ["0x0409 0x04b0"], f"translation 0x0409/0x04B0 (got {translations})")

    tlb = resource(det, "TYPELIB", 1)
    check(len(tlb) == 1 and tlb[0][0] == 1033, f"TYPELIB 1 in US English (got {tlb})")
    if tlb:
        for t in det.DIRECTORY_ENTRY_RESOURCE.entries:
            if t.name is not None and str(t.name) == "TYPELIB":
                entry = t.directory.entries[0].directory.entries[0].data.struct
                data = det.get_data(entry.OffsetToData, entry.Size)
                check(data[:4] == b"MSFT", "the type library is an MSFT type library")
                check(b"QuenloHZDetectW" in data, "named QuenloHZDetectW")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
