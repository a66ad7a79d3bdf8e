#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Fails on any C++ file of the tree that clang-format would change.
#   format.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if ! command -v clang-format > /dev/null; then
  echo "SKIPPED: clang-format is not installed"
  # Under CI every test has to run.
  case "${CI:-}" in true | TRUE | True | 1) exit 1 ;; esac
  exit 77
fi
# The tree's own C++ files, never a build tree's generated ones.
mapfile -t files < <(python3 "$(dirname "$0")/../../tools/tree_files.py" "$source_dir" |
  grep -E '^(app|midi|synth|servers|threads|tempo|diagnostics|recording|keyboard|automaton|bench|tests)/.*\.(cpp|h|h\.in)$')
if [ "${#files[@]}" -eq 0 ]; then
  echo "no C++ files found under $source_dir" >&2
  exit 1
fi
cd "$source_dir"
clang-format --dry-run -Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
