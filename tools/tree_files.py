# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The source tree's own files, as a release tarball holds them: never what
git ignores, nor a build tree (a directory holding a CMakeCache.txt) wherever
it lies, nor .git. Git lists them where it is installed and the tree is its
work tree; elsewhere (no git, an unpacked tarball) a walk of the tree leaves
out what the top-level .gitignore's simple patterns ignore.

    tree_files.py SOURCE_DIR               prints them, one a line, relative to it
    tree_files.py SOURCE_DIR DESTINATION   copies them into DESTINATION
"""

import fnmatch
import os
import shutil
import subprocess
import sys


def git_files(source):
    """What git lists of its work tree at source, or None where it cannot."""
    if shutil.which("git") is None:
        return None
    try:
        top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"], capture_output=True,
                             text=True, check=True).stdout.strip()
        if os.path.realpath(top) != os.path.realpath(source):
            return None
        listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "-co", "--exclude-standard"],
                                capture_output=True, text=True, check=True).stdout
    except subprocess.CalledProcessError:
        return None
    return [path for path in listed.split("\0") if path]


def ignore_patterns(source):
    """The top-level .gitignore's patterns, as (pattern, anchored, directories only)."""
    try:
        with open(os.path.join(source, ".gitignore")) as f:
            lines = [line.strip() for line in f]
    except FileNotFoundError:
        return []
    patterns = []
    for line in lines:
        if not line or line.startswith(("#", "!")):
            continue
        directories_only = line.endswith("/")
        line = line.rstrip("/")
        patterns.append((line.lstrip("/"), "/" in line, directories_only))
    return patterns


def ignored(path, is_directory, patterns):
    name = os.path.basename(path)
    return any(fnmatch.fnmatch(path if anchored else name, pattern) and (is_directory or not directories_only)
               for pattern, anchored, directories_only in patterns)


def walked_files(source):
    patterns = ignore_patterns(source)
    files = []
    for directory, subdirectories, names in os.walk(source):
        relative = os.path.relpath(directory, source)
        relative = "" if relative == "." else relative + "/"
        subdirectories[:] = [name for name in subdirectories
                             if name != ".git" and not ignored(relative + name, True, patterns)]
        files += [relative + name for name in names if name != ".git" and not ignored(relative + name, False, patterns)]
    return files


def tree_files(source):
    """The tree's own files, relative to source, sorted."""
    files = git_files(source)
    if files is None:
        files = walked_files(source)
    # A build tree inside the source tree, at any name, is never part of it.
    build_trees = tuple(path[:-len("CMakeCache.txt")] for path in files if path.endswith("/CMakeCache.txt"))
    return sorted(path for path in files
                  if not path.startswith(build_trees) and os.path.isfile(os.path.join(source, path)))


def copy_tree(source, destination):
    """Copies the tree's own files into destination, which reuse can then read as the whole tree."""
    for path in tree_files(source):
        os.makedirs(os.path.join(destination, os.path.dirname(path)), exist_ok=True)
        shutil.copy2(os.path.join(source, path), os.path.join(destination, path))


if __name__ == "__main__":
    if len(sys.argv) > 2:
        copy_tree(sys.argv[1], sys.argv[2])
    else:
        print("\n".join(tree_files(sys.argv[1])))
