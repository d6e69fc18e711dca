#!/usr/bin/env python3
"""Prints a Debian Depends line for cross-built ELF files, as dpkg-shlibdeps
would: for each library they need, the package's symbols file gives the
version that brought every versioned symbol they import, and the highest one
wins; a library with no symbols file falls back to its package's shlibs line.
dpkg-shlibdeps itself only knows installed packages, and the target's
libraries here are unpacked.

usage: deb_depends.py CONTROL_DIR FILE...
CONTROL_DIR holds one folder of control files (symbols, shlibs) per package."""
import os
import re
import subprocess
import sys


def newer(a, b):
    return subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0


def load(control):
    symbols, shlibs = {}, {}  # soname -> (package, {symbol@version: minver}); soname -> dependency
    for pkg in sorted(os.listdir(control)):
        path = os.path.join(control, pkg, "symbols")
        if os.path.exists(path):
            current = None
            for line in open(path, encoding="utf-8"):
                if line.startswith((" ", "\t")):
                    if current and not line.lstrip().startswith(("|", "*")):
                        parts = line.split()
                        current[1][parts[0]] = parts[1]
                elif line.strip() and not line.startswith(("|", "*", "#")):
                    soname, package = line.split()[:2]
                    current = symbols.setdefault(soname, (package, {}))
        path = os.path.join(control, pkg, "shlibs")
        if os.path.exists(path):
            for line in open(path, encoding="utf-8"):
                m = re.match(r"^(?:udeb:\s*)?(\S+)\s+(\S+)\s+(.+)$", line.strip())
                if m and not line.startswith(("#", "udeb:")):
                    name, version, dep = m.groups()
                    soname = f"{name}.so.{version}" if not re.search(r"\.so", name) else name
                    shlibs.setdefault(soname, dep)
                    shlibs.setdefault(f"{name}-{version}.so", dep)
    return symbols, shlibs


def elf(path, what):
    out = subprocess.run(["readelf", "-W", what, path], capture_output=True, text=True, check=True).stdout
    return out


def main():
    control, files = sys.argv[1], sys.argv[2:]
    symbols, shlibs = load(control)
    needed, imported = set(), set()
    for f in files:
        needed.update(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", elf(f, "-d")))
        for line in elf(f, "--dyn-syms").splitlines():
            cols = line.split()
            if len(cols) >= 8 and cols[6] == "UND" and "@" in cols[7]:
                imported.add(re.sub(r"@+", "@", cols[7]).split(" ")[0])
    depends, missing = {}, []
    for lib in sorted(needed):
        if lib in symbols:
            package, table = symbols[lib]
            best = None
            for sym in imported:
                v = table.get(sym)
                if v and v != "0" and (best is None or newer(v, best)):
                    best = v
            dep = f"{package} (>= {best})" if best else package
        elif lib in shlibs:
            dep = shlibs[lib]
        else:
            missing.append(lib)
            continue
        name = dep.split()[0]
        old = depends.get(name)
        if old is None or ("(" in dep and ("(" not in old or newer(dep.split()[-1].rstrip(")"),
                                                                  old.split()[-1].rstrip(")")))):
            depends[name] = dep
    if missing:
        sys.exit("deb_depends.py: no package is known for " + ", ".join(missing))
    print(", ".join(depends[k] for k in sorted(depends)))


main()
