# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The files that describe the program to a distribution, each checked by
the tool a distribution checks it with:

  reuse         every file of the tree states its copyright and licence
                (`reuse lint`);
  copyright     the package's machine-readable copyright file gives each
                file of the tree the licence and the copyright the file
                itself states (as `reuse spdx` reads them);
  appstream     the metainfo validates with no remark, pedantic ones too
                (`appstreamcli validate --pedantic`);
  desktop-entry the menu entry validates with no remark
                (`desktop-file-validate`);
  manual-page   `man --warnings` has nothing to say about zandrel(1), which
                has its sections and every option --help lists;
  tree-files    the tree's own files, which reuse and the format check
                read, leave out .git, what .gitignore ignores and every
                build tree inside the tree, with git and without;
  versions      the program's --version, the manual page, the metainfo's
                latest release and the changelog's latest entry carry the
                project's version and release day from CMake.

A case whose tool is missing reports itself skipped, with the Debian package
that has it.

    tree_test.py CASE SOURCE_DIR BUILD_DIR VERSION RELEASE_DATE PROGRAM
"""

import datetime
import email.utils
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import tree_files  # noqa: E402

SKIP_CODE = 77
METAINFO = "resources/org.zandrel.zandrel.metainfo.xml"
DESKTOP_ENTRY = "resources/org.zandrel.Zandrel.desktop"
COPYRIGHT = "cmake/debian/copyright"
CHANGELOG = "cmake/debian/changelog"
# Spelled in two, so that reuse does not take it for this file's own.
COPYRIGHT_TAG = "SPDX-" + "FileCopyrightText"
# The sections a manual page of a command has, in this order, among others.
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "ENVIRONMENT", "EXIT STATUS",
            "SEE ALSO"]


def fail(message):
    print("FAILED:", message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def need(tool, package):
    if shutil.which(tool) is None:
        print(f"SKIPPED: {tool} is missing (Debian package {package})", flush=True)
        # Under CI every test has to run.
        sys.exit(1 if os.environ.get("CI", "").lower() in ("true", "1") else SKIP_CODE)


def run(args, **kwargs):
    result = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=120, **kwargs)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def run_reuse(source, command):
    """reuse on the tree's own files alone: it has no list of files to read,
    and without git it would read every build tree inside the source tree."""
    with tempfile.TemporaryDirectory() as tree:
        tree_files.copy_tree(source, tree)
        return run(["reuse", "--root", tree, command])


def check_reuse(source, build, version, date, program):
    need("reuse", "reuse")
    code, out, err = run_reuse(source, "lint")
    print(out, err)
    check(code == 0, f"reuse lint fails with exit code {code}")


def check_copyright(source, build, version, date, program):
    need("reuse", "reuse")
    from debian.copyright import Copyright

    with open(os.path.join(source, COPYRIGHT)) as f:
        copyright = Copyright(f, strict=True)
    check(copyright.header.format == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          "the copyright file names no machine-readable format")
    texts = {paragraph.license.synopsis for paragraph in copyright.all_license_paragraphs()}
    for paragraph in copyright.all_files_paragraphs():
        check(paragraph.license.text or paragraph.license.synopsis in texts,
              f"the licence {paragraph.license.synopsis} of {paragraph.files} has no text in the copyright file")

    code, spdx, err = run_reuse(source, "spdx")
    check(code == 0, f"reuse spdx fails with exit code {code}: {err}")
    files = 0
    for entry in spdx.split("\n\n"):
        name = re.search(r"^FileName: \./(.*)$", entry, re.M)
        if not name:
            continue
        path = name.group(1)
        licences = sorted(re.findall(r"^LicenseInfoInFile: (.*)$", entry, re.M))
        holders = [holder.strip() for holder in re.findall(COPYRIGHT_TAG + r": ([^<\n]*)", entry)]
        paragraph = copyright.find_files_paragraph(path)
        check(paragraph is not None, f"the copyright file says nothing of {path}")
        stated = paragraph.license.synopsis
        check(licences == [stated], f"{path} is under {' and '.join(licences)}, the copyright file says {stated}")
        given = [line.strip() for line in paragraph.copyright.splitlines()]
        for holder in holders:
            check(holder in given, f"{path}: the copyright file does not give its copyright {holder!r}")
        files += 1
    check(files > 0, "reuse spdx lists no files")
    print(f"the copyright file gives each of the {files} files of the tree its licence and copyright")


def check_appstream(source, build, version, date, program):
    need("appstreamcli", "appstream")
    code, out, err = run(["appstreamcli", "validate", "--pedantic", "--explain", "--no-net",
                          os.path.join(source, METAINFO)])
    print(out, err)
    remarks = [line for line in out.splitlines() if re.match(r"\s*[EWIP]: ", line)]
    check(code == 0 and not remarks, f"appstreamcli has {len(remarks)} remarks (exit code {code})")


def check_desktop_entry(source, build, version, date, program):
    need("desktop-file-validate", "desktop-file-utils")
    code, out, err = run(["desktop-file-validate", os.path.join(source, DESKTOP_ENTRY)])
    print(out or "no remarks", err)
    check(code == 0 and not out.strip() and not err.strip(), f"desktop-file-validate has remarks (exit code {code})")


def manual_page_text(build):
    with gzip.open(os.path.join(build, "docs", "zandrel.1.gz"), "rt") as f:
        return f.read()


def check_manual_page(source, build, version, date, program):
    need("man", "man-db")
    page = os.path.join(build, "docs", "zandrel.1.gz")
    # As lintian reads a manual page.
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    code, out, err = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page], env=environment)
    print("man --warnings:", err.strip() or "nothing to say")
    check(code == 0 and not err.strip(), f"man --warnings has remarks (exit code {code})")

    # roff's minus sign counts as the hyphen-minus it stands for.
    text = manual_page_text(build).replace("\\-", "-")
    sections = [name.strip('"') for name in re.findall(r"^\.SH (.*)$", text, re.M)]
    check([name for name in sections if name in SECTIONS] == SECTIONS,
          f"the manual page has the sections {sections}, expected {SECTIONS} among them in this order")
    options = re.search(r"^\.SH \"?OPTIONS\"?$(.*?)^\.SH", text, re.M | re.S).group(1)
    code, help_text, err = run([program, "--help"])
    listed = re.findall(r"^  (-.*?)  ", help_text, re.M)
    check(code == 0 and listed, f"zandrel --help lists no options (exit code {code})")
    for entry in listed:
        for option in entry.split(", "):
            check(re.search(rf"\\fB{re.escape(option)}\\fR", options),
                  f"the manual page's OPTIONS do not describe {option}")
    print("the manual page describes", ", ".join(listed))


def check_tree_files(source, build, version, date, program):
    own = ["CMakeLists.txt", "app/main.cpp", "docs/build/notes.md", "tests/data.user.txt"]
    left_out = [".git/config", "build/CMakeCache.txt", "build-asan/app/main.o", "out/x.cpp", "app/main.cpp.user",
                "mybuild/CMakeCache.txt", "mybuild/app/mocs_compilation.cpp", "tests/b/CMakeCache.txt",
                "tests/b/gen.h"]
    with tempfile.TemporaryDirectory() as tree:
        for path in own + left_out:
            os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as f:
                f.write("x\n")
        with open(os.path.join(tree, ".gitignore"), "w") as f:
            f.write("# built\n/build*/\n/out/\n*.user\n")
        expected = sorted(own + [".gitignore"])
        # An unpacked tarball, or a checkout where git is missing.
        found = tree_files.tree_files(tree)
        check(found == expected, f"without git the tree's files are {found}, expected {expected}")
        print("without git:", " ".join(found))
        if shutil.which("git") is not None:
            shutil.rmtree(os.path.join(tree, ".git"))
            code, out, err = run(["git", "-C", tree, "init", "-q"])
            check(code == 0, f"git init fails: {err}")
            run(["git", "-C", tree, "add", "CMakeLists.txt", "app/main.cpp"])
            found = tree_files.tree_files(tree)
            check(found == expected, f"with git the tree's files are {found}, expected {expected}")
            print("with git:", " ".join(found))


def check_versions(source, build, version, date, program):
    from debian.changelog import Changelog

    code, out, err = run([program, "--version"])
    check(out == f"zandrel {version}\n", f"zandrel --version says {out!r}, expected version {version}")

    th = re.search(r'^\.TH "zandrel" "1" "([^"]*)" "Zandrel ([^"]*)"', manual_page_text(build), re.M)
    check(th and th.groups() == (date, version), f"the manual page is of {th and th.groups()}, expected "
          f"{(date, version)}")

    releases = ElementTree.parse(os.path.join(source, METAINFO)).getroot().findall("releases/release")
    check(releases, "the metainfo lists no release")
    latest = releases[0].attrib
    check((latest.get("version"), latest.get("date")) == (version, date),
          f"the metainfo's latest release is {latest}, expected version {version} of {date}")

    with open(os.path.join(source, CHANGELOG)) as f:
        changelog = Changelog(f, strict=True)
    entry_day = email.utils.parsedate_to_datetime(changelog.date).date()
    check(str(changelog.version) == version and entry_day == datetime.date.fromisoformat(date),
          f"the changelog's latest entry is {changelog.version} of {entry_day}, expected {version} of {date}")
    print(f"version {version} of {date} everywhere")


CASES = {
    "reuse": check_reuse,
    "copyright": check_copyright,
    "appstream": check_appstream,
    "desktop-entry": check_desktop_entry,
    "manual-page": check_manual_page,
    "tree-files": check_tree_files,
    "versions": check_versions,
}


def main():
    case, source, build, version, date, program = sys.argv[1:7]
    CASES[case](source, build, version, date, program)
    print("PASSED")


if __name__ == "__main__":
    main()
