#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Runs clang-tidy, as .clang-tidy configures it, over every source file of the
# tree that the build compiles (its compile_commands.json); any finding fails.
#   tidy.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$runner" ] || ! command -v clang-tidy > /dev/null; then
  echo "SKIPPED: clang-tidy (with run-clang-tidy) is not installed"
  # Under CI every test has to run.
  case "${CI:-}" in true | TRUE | True | 1) exit 1 ;; esac
  exit 77
fi
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "no compile_commands.json in $build_dir" >&2
  exit 1
fi
# A path as a literal in run-clang-tidy's regular expressions (Python's).
literal() { sed 's/[][\.*^$()+?{}|]/\\&/g' <<< "$1"; }
# The tree's own sources, never what the build generates, should the build
# tree lie inside one of the source folders.
folders="app|midi|synth|servers|threads|tempo|diagnostics|recording|keyboard|automaton|bench|tests"
files="^(?!$(literal "$build_dir")/)$(literal "$source_dir")/($folders)/"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$runner" -p "$build_dir" -quiet -j "$(nproc)" "$files" > "$log" 2>&1 || status=$?
findings=$(grep -c -E '(warning|error):' "$log" || true)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  grep -E -A3 '(warning|error):' "$log" || cat "$log"
  echo "clang-tidy: $findings findings (exit status $status)" >&2
  exit 1
fi
echo "clang-tidy: no findings"
