"""Reads the DLL imports of every program and library of a Windows package (objdump -p) and
fails on a DLL that is neither a file of the package nor a system DLL of every Windows that
tavik supports (Windows 7 and later, 32- and 64-bit). Wine cannot show such a fault at run
time: its own DLL folder holds libraries (zlib1.dll among them) that Windows lacks.

    check_imports.py OBJDUMP PACKAGE...    (a .zip, or a folder of installed files)
"""

import os
import subprocess
import sys
import tempfile
import zipfile

# Part of every supported Windows, in its system folder.
SYSTEM_DLLS = {name.lower() for name in (
    "KERNEL32.dll", "USER32.dll", "GDI32.dll", "SHELL32.dll", "ADVAPI32.dll", "WINMM.dll", "WS2_32.dll",
    "bcrypt.dll", "msvcrt.dll", "ole32.dll", "COMCTL32.dll", "VERSION.dll",
)}
BINARY_ENDINGS = (".exe", ".dll")


def imports(objdump, path):
    """The DLL names that the binary at path imports."""
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    return [line.split(":", 1)[1].strip() for line in out.splitlines() if line.strip().startswith("DLL Name:")]


def check_folder(objdump, root):
    """Problems as (binary, DLL) pairs, and the binaries read with what each imports."""
    files = set()
    binaries = []
    for top, _, names in os.walk(root):
        for name in names:
            files.add(name.lower())
            if name.lower().endswith(BINARY_ENDINGS):
                binaries.append(os.path.join(top, name))
    problems = []
    read = {}
    for binary in sorted(binaries):
        names = imports(objdump, binary)
        read[os.path.relpath(binary, root)] = names
        problems += [(os.path.relpath(binary, root), dll) for dll in names
                     if dll.lower() not in SYSTEM_DLLS and dll.lower() not in files]
    return problems, read


def check(objdump, package):
    if os.path.isdir(package):
        return check_folder(objdump, package)
    with tempfile.TemporaryDirectory(prefix="tavik-imports-") as out:
        zipfile.ZipFile(package).extractall(out)
        return check_folder(objdump, out)


def main():
    objdump, packages = sys.argv[1], sys.argv[2:]
    failed = False
    for package in packages:
        problems, read = check(objdump, package)
        if not read:
            print("%s: no programs or libraries in it" % package)
            failed = True
        for binary, names in sorted(read.items()):
            print("%s: %s" % (binary, " ".join(names)))
        for binary, dll in problems:
            print("%s: %s imports %s, which is neither a system DLL nor in the package" % (package, binary, dll))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
