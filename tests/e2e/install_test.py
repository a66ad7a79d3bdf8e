# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""`cmake --install` puts the program, its menu entry, its icons, its
AppStream metainfo, its manual page and its copyright and changelog where a
Linux desktop looks for them, and the menu entry and the metainfo pass
their validators, the metainfo with no remark even among the pedantic ones.

    install_test.py CMAKE BUILD_DIR
"""

import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

APP_ID = "org.zandrel.Zandrel"
COMPONENT_ID = "org.zandrel.zandrel"
SKIP_CODE = 77


def fail(message):
    print("FAILED:", message, flush=True)
    sys.exit(1)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def run(args, **kwargs):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, **kwargs)
    return result.returncode, result.stdout.decode(errors="replace")


def remarks(out):
    """appstreamcli's remarks of every kind: error, warning, info, pedantic."""
    return [line for line in out.splitlines() if re.match(r"\s*[EWIP]: ", line)]


def main():
    cmake, build = sys.argv[1], sys.argv[2]
    missing = [tool for tool in ("desktop-file-validate", "appstreamcli") if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: missing tools: " + ", ".join(missing) + " (Debian packages desktop-file-utils, appstream)")
        sys.exit(SKIP_CODE)

    with tempfile.TemporaryDirectory(prefix="zandrel-install-") as root:
        prefix = os.path.join(root, "usr")
        code, out = run([cmake, "--install", build, "--prefix", prefix])
        if code != 0:
            fail("cmake --install failed:\n" + out)

        program = os.path.join(prefix, "bin", "zandrel")
        entry = os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop")
        metainfo = os.path.join(prefix, "share", "metainfo", f"{COMPONENT_ID}.metainfo.xml")
        icons = os.path.join(prefix, "share", "icons", "hicolor")
        svg = os.path.join(icons, "scalable", "apps", f"{APP_ID}.svg")
        pngs = {size: os.path.join(icons, f"{size}x{size}", "apps", f"{APP_ID}.png") for size in (48, 128)}
        manual_page = os.path.join(prefix, "share", "man", "man1", "zandrel.1.gz")
        documents = [os.path.join(prefix, "share", "doc", "zandrel", name) for name in ("copyright", "changelog.gz")]

        if not os.access(program, os.X_OK):
            fail(f"no program at {program}")
        for path in [entry, metainfo, svg, *pngs.values(), manual_page, *documents]:
            if not os.path.isfile(path):
                fail(f"not installed: {os.path.relpath(path, root)}")
        for size, path in pngs.items():
            if png_size(path) != (size, size):
                fail(f"{os.path.relpath(path, root)} is {png_size(path)}, not {size} x {size}")
        with open(svg) as f:
            if "<svg" not in f.read():
                fail("the scalable icon is not an SVG image")

        desktop = configparser.ConfigParser(interpolation=None)
        desktop.optionxform = str
        desktop.read(entry)
        section = desktop["Desktop Entry"]
        command = section["Exec"].split()[0]
        if not os.path.isfile(os.path.join(prefix, "bin", command)):
            fail(f"the menu entry runs {command!r}, which is not installed in bin/")
        if section["Icon"] != APP_ID:
            fail(f"the menu entry's icon is {section['Icon']!r}, not the installed {APP_ID!r}")

        code, out = run(["desktop-file-validate", entry])
        print("desktop-file-validate:", out.strip() or "no remarks")
        if code != 0 or out.strip():
            fail("the menu entry does not validate:\n" + out)
        code, out = run(["appstreamcli", "validate", "--pedantic", "--no-net", metainfo])
        print("appstreamcli validate:", out.strip())
        if code != 0 or remarks(out):
            fail("the metainfo does not validate cleanly:\n" + out)
        # The installed tree as a whole: metainfo, menu entry and icons agree.
        code, out = run(["appstreamcli", "validate-tree", "--pedantic", "--no-net", root])
        print("appstreamcli validate-tree:", out.strip())
        if code != 0 or remarks(out):
            fail("the installed tree does not validate cleanly:\n" + out)
    print("PASSED")


if __name__ == "__main__":
    main()
