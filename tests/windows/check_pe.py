"""Export tables and resources of the two DLLs, read from the PE files, and one
machine type for them and the other PE files given (the host, the SDK double).

With --package ROOT (an unpacked zip), the DLLs are ROOT/bin's, and the rest of
the zip is checked against them too: each .def file and MSVC import library
against the DLL's real export table, and every DLL and program stripped, its
DWARF in the file its debug link names."""
import os
import re
import struct
import sys
import zlib

import pefile

DETECTOR = {1: "HZReturnChar", 2: "HZCheckStart", 3: "HZCheckStop", 4: "HZReturnPitch"}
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
# Short import objects: how the name in the DLL follows from the symbol.
NAME_ORDINAL, NAME, NAME_NOPREFIX, NAME_UNDECORATE = range(4)
IMPORT_CODE, IMPORT_DATA = 0, 1

failures = []


def is_crt(machine, dll):
    return UCRT.fullmatch(dll) is not None if machine == "arm64" else dll == "msvcrt.dll"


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


def data_exports(pe):
    """The ordinals whose address is in a section that holds no code."""
    out = set()
    for e in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        section = pe.get_section_by_rva(e.address)
        if section is not None and not section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]:
            out.add(e.ordinal)
    return out


def read_def(path):
    """LIBRARY name and {ordinal: (name, is_data)} of a .def file."""
    library, exports, in_exports = None, {}, False
    with open(path) as f:
        for line in f:
            words = line.split(";")[0].split()
            if not words:
                continue
            if words[0] == "LIBRARY":
                library = words[1]
            elif words[0] == "EXPORTS":
                in_exports = True
            elif in_exports:
                ordinal = next(int(w[1:]) for w in words if w.startswith("@"))
                exports[ordinal] = (words[0], "DATA" in words[1:])
    return library, exports


def archive_members(data):
    """(name, bytes) of each member of an ar archive."""
    if data[:8] != b"!<arch>\n":
        raise ValueError("not an archive")
    pos = 8
    while pos + 60 <= len(data):
        header = data[pos : pos + 60]
        size = int(header[48:58].decode().strip())
        yield header[:16].decode().strip(), data[pos + 60 : pos + 60 + size]
        pos += 60 + size + (size & 1)


def read_import_library(path):
    """The symbol index and the short import objects of an import library."""
    with open(path, "rb") as f:
        data = f.read()
    index, imports = set(), []
    for i, (name, body) in enumerate(archive_members(data)):
        if i == 0 and name == "/":
            count = struct.unpack(">I", body[:4])[0]
            index = set(body[4 + 4 * count :].split(b"\0")[:count])
            continue
        sig1, sig2, _, machine, _, _, hint, kind = struct.unpack("<HHHHIIHH", body[:20]) if len(body) >= 20 else (1,) * 8
        if (sig1, sig2) != (0, 0xFFFF):
            continue
        symbol, dll = body[20:].split(b"\0")[:2]
        imports.append(
            {"machine": machine, "symbol": symbol.decode(), "dll": dll.decode(), "hint": hint,
             "type": kind & 3, "name_type": (kind >> 2) & 7}
        )
    return {s.decode() for s in index}, imports


def import_name(entry):
    """The name the loader looks up in the DLL for a short import object."""
    symbol, kind = entry["symbol"], entry["name_type"]
    if kind in (NAME_NOPREFIX, NAME_UNDECORATE) and symbol[:1] in "?@_":
        symbol = symbol[1:]
    if kind == NAME_UNDECORATE:
        symbol = symbol.split("@")[0]
    return symbol


def check_import_files(pe, dll_path, root):
    name = os.path.splitext(os.path.basename(dll_path))[0]
    machine = pe.FILE_HEADER.Machine
    want = exports(pe)
    data = data_exports(pe)
    library, listed = read_def(os.path.join(root, "lib", name + ".def"))
    check(library == name, f"{name}.def: LIBRARY {name} (got {library})")
    check({o: n for o, (n, _) in listed.items()} == want, f"{name}.def lists the DLL's exports and ordinals (got {listed})")
    check({o for o, (_, d) in listed.items() if d} == data, f"{name}.def marks DATA exactly the data exports {sorted(data)}")

    index, imports = read_import_library(os.path.join(root, "lib", name + ".lib"))
    prefix = "_" if machine == 0x14C else ""  # a 32-bit MSVC caller's cdecl names
    by_name = {import_name(e): e for e in imports}
    check(len(by_name) == len(imports) == len(want), f"{name}.lib: one import object per export (got {len(imports)})")
    for ordinal, export in sorted(want.items()):
        e = by_name.get(export)
        if e is None:
            check(False, f"{name}.lib imports {export}")
            continue
        is_data = ordinal in data
        ok = (
            e["machine"] == machine
            and e["dll"] == os.path.basename(dll_path)
            and e["symbol"] == prefix + export
            and e["type"] == (IMPORT_DATA if is_data else IMPORT_CODE)
            and e["name_type"] != NAME_ORDINAL
        )
        check(ok, f"{name}.lib: {prefix + export} imports {export} from {os.path.basename(dll_path)} as "
              f"{'data' if is_data else 'code'} (got {e})")
        symbols = {"__imp_" + prefix + export} | (set() if is_data else {prefix + export})
        check(symbols <= index, f"{name}.lib's symbol index has {sorted(symbols)}")


def section_names(pe):
    """Section names, the long ones ("/N") read from the COFF string table."""
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    names = []
    for s in pe.sections:
        name = s.Name.rstrip(b"\0")
        if name.startswith(b"/") and pe.FILE_HEADER.PointerToSymbolTable:
            at = strings + int(name[1:])
            name = pe.__data__[at : pe.__data__.find(b"\0", at)]
        names.append((name.decode(errors="replace"), s))
    return names


def check_stripped(path):
    pe = pefile.PE(path, fast_load=True)
    base = os.path.basename(path)
    names = section_names(pe)
    dwarf = [n for n, _ in names if n.startswith(".debug")]
    symbols = pe.FILE_HEADER.NumberOfSymbols
    check(not dwarf and symbols == 0, f"{base} has no DWARF and no symbols (got {dwarf}, {symbols} symbols)")
    link = next((s for n, s in names if n == ".gnu_debuglink"), None)
    if link is None:
        check(False, f"{base} has a debug link")
        return
    body = link.get_data()
    target = body.split(b"\0")[0].decode()
    crc_at = (len(target) + 1 + 3) & ~3
    debug = os.path.join(os.path.dirname(path), target)
    exists = os.path.isfile(debug)
    with open(debug, "rb") if exists else open(os.devnull, "rb") as f:
        content = f.read()
    crc = struct.unpack("<I", body[crc_at : crc_at + 4])[0]
    check(exists and zlib.crc32(content) == crc and b".debug_info" in content,
          f"{base}'s debug link names {target} beside it, with DWARF and a matching CRC")


def check_package(root, det, det_path, led, led_path):
    for pe, path in ((det, det_path), (led, led_path)):
        check_import_files(pe, path, root)
    bin_dir = os.path.join(root, "bin")
    binaries = sorted(n for n in os.listdir(bin_dir) if n.endswith((".dll", ".exe")))
    check({"QuenloHZDetect.dll", "QuenloLED.dll", "hzmonitor.exe", "ledctl.exe"} <= set(binaries),
          f"bin holds both DLLs and both tools (got {binaries})")
    for n in binaries:
        check_stripped(os.path.join(bin_dir, n))


def main(*args):
    if args[:1] == ("--package",):
        root = args[1]
        args = (os.path.join(root, "bin", "QuenloHZDetect.dll"), os.path.join(root, "bin", "QuenloLED.dll")) + args[2:]
        return check_dlls(*args, package=root)
    return check_dlls(*args)


def check_dlls(detector_path, led_path, *others, package=None):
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
    if package is not None:
        check_package(package, det, detector_path, led, led_path)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
