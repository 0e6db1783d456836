"""Makes the zip and the installer of a Windows build with cpack. The zip must hold the
program directory in one folder: tavik.exe, tipc.dll with its import library and header,
the texture sets and autoexec.txt; every binary in it needs no DLL but system DLLs and its
own (check_imports.py); tavik.exe is a stripped desktop program with its icon, version
resource and manifest. The installer (tavik-VERSION-win64-setup.exe, or -win32-setup)
needs system DLLs alone too; test_windows_install.py runs it.

    check_zip.py CPACK BUILD_DIR VERSION OBJDUMP
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import check_imports

# Resource types: icon, icon group, version, manifest.
RESOURCE_TYPES = {0x3, 0xE, 0x10, 0x18}

cpack, build, version, objdump = sys.argv[1:5]
with tempfile.TemporaryDirectory(prefix="tavik-zip-") as out:
    subprocess.run([cpack, "-G", "ZIP", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")],
                   check=True, stdout=subprocess.DEVNULL)
    zips = glob.glob(os.path.join(out, "tavik-%s-win*.zip" % version))
    assert len(zips) == 1, os.listdir(out)
    top = os.path.basename(zips[0])[:-len(".zip")] + "/"
    archive = zipfile.ZipFile(zips[0])
    names = set(archive.namelist())
    assert all(n.startswith(top) for n in names), sorted(names)[:5]
    for wanted in ["tavik.exe", "tipc.dll", "lib/libtipc.dll.a", "include/tipc.h", "autoexec.txt"]:
        assert top + wanted in names, (wanted, sorted(names)[:20])
    assert any(n.startswith(top + "resource/") and n.endswith(".png") for n in names), "no texture sets"

    problems, read = check_imports.check(objdump, zips[0])
    assert not problems, problems
    assert set(read) == {top + "tavik.exe", top + "tipc.dll"}, read

    archive.extractall(out)
    for binary in ("tavik.exe", "tipc.dll"):
        sections = subprocess.run([objdump, "-h", os.path.join(out, top, binary)], capture_output=True, text=True,
                                  check=True).stdout
        assert ".debug_" not in sections, "%s is not stripped" % binary
    exe = os.path.join(out, top, "tavik.exe")
    headers = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    assert re.search(r"^Subsystem\s+00000002", headers, re.M), "tavik.exe is not built for the desktop"
    # The resource directory's first level (its entries three spaces after the offset): the types.
    types = {int(t, 16) for t in re.findall(r"^[0-9a-f]+   Entry: ID: (0x[0-9a-f]+)", headers, re.M)}
    assert RESOURCE_TYPES <= types, types
    with open(exe, "rb") as f:
        data = f.read()
    for text in (b"<dpiAware", b"<longPathAware", b"<supportedOS"):
        assert text in data, text
    for key, value in (("ProductName", "tavik"), ("FileVersion", version)):
        assert (key + "\0\0" + value).encode("utf-16-le") in data or \
            (key + "\0" + value).encode("utf-16-le") in data, (key, value)
    subprocess.run([cpack, "-G", "NSIS", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")],
                   check=True, stdout=subprocess.DEVNULL)
    setups = glob.glob(os.path.join(out, "tavik-%s-win*-setup.exe" % version))
    assert len(setups) == 1 and setups[0][:-len("-setup.exe")] == zips[0][:-len(".zip")], os.listdir(out)
    setup_imports = check_imports.imports(objdump, setups[0])
    assert all(dll.lower() in check_imports.SYSTEM_DLLS for dll in setup_imports), setup_imports
print("ok", os.path.basename(zips[0]), len(names), "entries:",
      "; ".join("%s %s" % (os.path.basename(b), " ".join(d)) for b, d in sorted(read.items())))
