"""Makes the zip of a Windows build with cpack and checks that it holds the program
directory in one folder: tavik.exe, tipc.dll with its import library and header, the
texture sets and autoexec.txt.

    check_zip.py CPACK BUILD_DIR VERSION
"""

import glob
import os
import subprocess
import sys
import tempfile
import zipfile

cpack, build, version = sys.argv[1:4]
with tempfile.TemporaryDirectory(prefix="tavik-zip-") as out:
    subprocess.run([cpack, "-G", "ZIP", "-B", out, "--config", os.path.join(build, "CPackConfig.cmake")],
                   check=True, stdout=subprocess.DEVNULL)
    zips = glob.glob(os.path.join(out, "tavik-%s-win*.zip" % version))
    assert len(zips) == 1, os.listdir(out)
    top = os.path.basename(zips[0])[:-len(".zip")] + "/"
    names = set(zipfile.ZipFile(zips[0]).namelist())
    assert all(n.startswith(top) for n in names), sorted(names)[:5]
    for wanted in ["tavik.exe", "tipc.dll", "lib/libtipc.dll.a", "include/tipc.h", "autoexec.txt"]:
        assert top + wanted in names, (wanted, sorted(names)[:20])
    assert any(n.startswith(top + "resource/") and n.endswith(".png") for n in names), "no texture sets"
print("ok", os.path.basename(zips[0]), len(names), "entries")
