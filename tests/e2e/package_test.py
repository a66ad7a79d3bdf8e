# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The Debian package that CPack builds.

    package_test.py contents CPACK BUILD_DIR VERSION SOURCE_DIR
    package_test.py lintian CPACK BUILD_DIR VERSION SOURCE_DIR

contents: its control fields name the program, its version and the
packages it needs to run (Qt 6 Widgets, FluidSynth, RtMidi and a General
MIDI soundfont among them); it holds the program, its desktop files, its
manual page, its copyright and its changelog under /usr and nothing else,
with Debian's owners and modes; the program is stripped; the copyright is
the tree's machine-readable one, the changelog a Debian changelog whose
latest entry is this version, and the files Debian gzips are gzipped at the
most.

lintian: Debian's lintian finds no error and no warning in it (its
informational remarks are printed, not failed).
"""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

APP_ID = "org.zandrel.Zandrel"
COMPONENT_ID = "org.zandrel.zandrel"
SKIP_CODE = 77
NEEDED = ["libqt6widgets6", "libfluidsynth3", "librtmidi6", "libpipewire-0.3-0"]
# Any General MIDI soundfont, FluidSynth's first.
SOUNDFONT = ["fluid-soundfont-gm", "sf2-soundfont-gm"]
PROGRAM = "./usr/bin/zandrel"
DOC = "./usr/share/doc/zandrel"
MANUAL_PAGE = "./usr/share/man/man1/zandrel.1.gz"
FILES = [
    PROGRAM,
    f"./usr/share/applications/{APP_ID}.desktop",
    f"./usr/share/metainfo/{COMPONENT_ID}.metainfo.xml",
    f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    f"./usr/share/icons/hicolor/48x48/apps/{APP_ID}.png",
    f"./usr/share/icons/hicolor/128x128/apps/{APP_ID}.png",
    MANUAL_PAGE,
    f"{DOC}/copyright",
    f"{DOC}/changelog.gz",
]


def fail(message):
    print("FAILED:", message, flush=True)
    sys.exit(1)


def skip(message):
    print("SKIPPED:", message, flush=True)
    sys.exit(SKIP_CODE)


def run(args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, result.stdout.decode(errors="replace")


def build_package(cpack, build, out_dir):
    code, out = run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out_dir])
    if code != 0:
        fail("cpack failed:\n" + out)
    packages = glob.glob(os.path.join(out_dir, "*.deb"))
    if len(packages) != 1:
        fail(f"cpack made {packages}, expected one package")
    print("package:", os.path.basename(packages[0]))
    return packages[0]


def check_control(package, version):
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
    # Each dependency as its list of alternatives, by package name.
    depends = [[alternative.strip().split()[0] for alternative in dependency.split("|")]
               for dependency in fields.get("Depends", "").split(",") if dependency.strip()]
    for name in NEEDED:
        if [name] not in depends:
            fail(f"the package does not depend on {name}: Depends: {fields.get('Depends')}")
    if SOUNDFONT not in depends:
        fail(f"the package does not depend on {' | '.join(SOUNDFONT)}: Depends: {fields.get('Depends')}")
    if "qt6-wayland" not in re.split(r"[,|\s]+", fields.get("Recommends", "")):
        fail(f"the package does not recommend Qt's Wayland plugin: Recommends: {fields.get('Recommends')}")


def check_listing(package):
    code, listing = run(["dpkg-deb", "--contents", package])
    if code != 0:
        fail("dpkg-deb cannot list the package:\n" + listing)
    entries = {}
    for line in listing.splitlines():
        parts = line.split()
        mode, owner, path = parts[0], parts[1], parts[-1]
        if owner != "root/root":
            fail(f"{path} belongs to {owner}, not root/root")
        entries[path] = mode
    files = sorted(path for path, mode in entries.items() if not mode.startswith("d"))
    if files != sorted(FILES):
        fail(f"the package holds {files}, expected {sorted(FILES)}")
    for path, mode in entries.items():
        expected = "drwxr-xr-x" if mode.startswith("d") else "-rwxr-xr-x" if path == PROGRAM else "-rw-r--r--"
        if mode != expected:
            fail(f"{path} is installed with mode {mode}, expected {expected}")


def check_gzipped_at_most(path):
    """Debian's files are gzipped with -9n: the header says so (XFL 2, the
    most compression) and names no file and no time."""
    with open(path, "rb") as f:
        header = f.read(10)
    if header[:3] != b"\x1f\x8b\x08":
        fail(f"{path} is not gzipped")
    flags, mtime, extra = header[3], header[4:8], header[8]
    if flags & 0x08 or mtime != b"\0\0\0\0":
        fail(f"{path} keeps the name or the time of the file it was made from")
    if extra != 2:
        fail(f"{path} is not gzipped at the most compression")


def check_files(package, version, source):
    with tempfile.TemporaryDirectory(prefix="zandrel-package-tree-") as tree:
        code, out = run(["dpkg-deb", "--extract", package, tree])
        if code != 0:
            fail("dpkg-deb cannot unpack the package:\n" + out)

        def inside(path):
            return os.path.join(tree, path)

        code, kind = run(["file", "--brief", inside(PROGRAM)])
        print("the program:", kind.strip())
        if "ELF" not in kind or ", stripped" not in kind:
            fail(f"the program is not a stripped executable: {kind.strip()}")
        code, sections = run(["readelf", "--section-headers", "--wide", inside(PROGRAM)])
        for section in (".comment", ".note"):
            if re.search(rf"\] {re.escape(section)}\s", sections):
                fail(f"the program keeps its {section} section")

        with open(inside(f"{DOC}/copyright")) as f:
            copyright = f.read()
        with open(os.path.join(source, "cmake", "debian", "copyright")) as f:
            if copyright != f.read():
                fail("the package's copyright is not the tree's cmake/debian/copyright")
        if not copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
            fail("the copyright is not in the machine-readable format")

        for path in (f"{DOC}/changelog.gz", MANUAL_PAGE):
            check_gzipped_at_most(inside(path))
        with gzip.open(inside(f"{DOC}/changelog.gz"), "rt") as f:
            first = f.readline()
        if not re.fullmatch(rf"zandrel \({re.escape(version)}\) [a-z-]+; urgency=[a-z]+\n", first):
            fail(f"the changelog's latest entry is not version {version}: {first!r}")
        with gzip.open(inside(MANUAL_PAGE), "rt") as f:
            page = f.read()
        if not re.search(rf'^\.TH "zandrel" "1" "[0-9-]+" "Zandrel {re.escape(version)}"', page, re.M):
            fail("the manual page is not zandrel(1) of this version")


def check_lintian(package):
    if shutil.which("lintian") is None:
        skip("lintian is missing (Debian package lintian)")
    code, out = run(["lintian", "--display-info", "--pedantic", "--no-tag-display-limit", package])
    print("lintian:", out.strip() or "no remarks")
    remarks = [line for line in out.splitlines() if re.match(r"^[EW]: ", line)]
    if code != 0 or remarks:
        fail(f"lintian finds {len(remarks)} errors and warnings (exit code {code}):\n" + "\n".join(remarks))


def main():
    mode, cpack, build, version, source = sys.argv[1:6]
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "file", "readelf") if shutil.which(tool) is None]
    if missing:
        skip("missing tools: " + ", ".join(missing) + " (Debian packages dpkg-dev, file, binutils)")
    if mode == "lintian" and shutil.which("lintian") is None:
        skip("lintian is missing (Debian package lintian)")

    with tempfile.TemporaryDirectory(prefix="zandrel-package-") as out_dir:
        package = build_package(cpack, build, out_dir)
        if mode == "contents":
            check_control(package, version)
            check_listing(package)
            check_files(package, version, source)
        elif mode == "lintian":
            check_lintian(package)
        else:
            fail(f"no such check: {mode}")
    print("PASSED")


if __name__ == "__main__":
    main()
