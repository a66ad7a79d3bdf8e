# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The Debian package that CPack builds: its control fields name the program,
its version and the packages it needs to run (Qt 6 Widgets, FluidSynth,
RtMidi, libsmf and the General MIDI soundfont among them), and it holds the
program and its desktop files under /usr and nothing else.

    package_test.py CPACK BUILD_DIR VERSION
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from desk import skipped

APP_ID = "org.zandrel.Zandrel"
NEEDED = ["libqt6widgets6", "libfluidsynth3", "librtmidi6", "libpipewire-0.3-0", "libsmf0", "fluid-soundfont-gm"]
FILES = [
    "./usr/bin/zandrel",
    f"./usr/share/applications/{APP_ID}.desktop",
    f"./usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    f"./usr/share/icons/hicolor/48x48/apps/{APP_ID}.png",
    f"./usr/share/icons/hicolor/128x128/apps/{APP_ID}.png",
]


def fail(message):
    print("FAILED:", message, flush=True)
    sys.exit(1)


def run(args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout.decode(errors="replace")


def main():
    cpack, build, version = sys.argv[1], sys.argv[2], sys.argv[3]
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps") if shutil.which(tool) is None]
    if missing:
        skipped("missing tools: " + ", ".join(missing) + " (Debian package dpkg-dev)")

    with tempfile.TemporaryDirectory(prefix="zandrel-package-") as out_dir:
        code, out = run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out_dir])
        if code != 0:
            fail("cpack failed:\n" + out)
        packages = glob.glob(os.path.join(out_dir, "*.deb"))
        if len(packages) != 1:
            fail(f"cpack made {packages}, expected one package")
        package = packages[0]
        print("package:", os.path.basename(package))

        code, control = run(["dpkg-deb", "--field", package])
        if code != 0:
            fail("dpkg-deb cannot read the package:\n" + control)
        print(control)
        fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", control, re.M))
        expected = {"Package": "zandrel", "Version": version, "Section": "sound"}
        for name, value in expected.items():
            if fields.get(name) != value:
                fail(f"{name} is {fields.get(name)!r}, expected {value!r}")
        code, architecture = run(["dpkg", "--print-architecture"])
        if fields.get("Architecture") != architecture.strip():
            fail(f"Architecture is {fields.get('Architecture')!r}, not this machine's {architecture.strip()!r}")
        if not fields.get("Maintainer") or not fields.get("Description"):
            fail("the package has no Maintainer or no Description")
        depends = [alternative.strip().split()[0]
                   for dependency in fields.get("Depends", "").split(",")
                   for alternative in dependency.split("|") if alternative.strip()]
        for name in NEEDED:
            if name not in depends:
                fail(f"the package does not depend on {name}: Depends: {fields.get('Depends')}")
        if "qt6-wayland" not in re.split(r"[,|\s]+", fields.get("Recommends", "")):
            fail(f"the package does not recommend Qt's Wayland plugin: Recommends: {fields.get('Recommends')}")

        code, listing = run(["dpkg-deb", "--contents", package])
        if code != 0:
            fail("dpkg-deb cannot list the package:\n" + listing)
        entries = {}
        for line in listing.splitlines():
            parts = line.split()
            entries[parts[-1]] = parts[0]
        files = sorted(path for path, mode in entries.items() if not mode.startswith("d"))
        if files != sorted(FILES):
            fail(f"the package holds {files}, expected {sorted(FILES)}")
        if entries["./usr/bin/zandrel"] != "-rwxr-xr-x":
            fail(f"the program is installed with mode {entries['./usr/bin/zandrel']}")
    print("PASSED")


if __name__ == "__main__":
    main()
