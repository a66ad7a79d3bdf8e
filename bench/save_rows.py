# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The save group's table rows, from the SAVE lines of `audio_save_bench
render` on standard input, each marked side=now or side=before (the engine
as it was): the 47-note run's render alone and its whole save as FLAC, idle
and under load, with the spread of the runs' medians.

    save_rows.py < lines
"""

import statistics
import sys


def fields(line):
    parts = line.rstrip("\n").split("\t")
    values = {"kind": parts[0]}
    for part in parts[1:]:
        key, _, value = part.partition("=")
        values[key] = value
    return values


def row(*columns):
    print("ROW\t" + "\t".join(columns))


def times(runs, key):
    return [[float(t) for t in r[key].split(",") if t] for r in runs]


def main():
    lines = [fields(line) for line in sys.stdin if line.startswith("SAVE")]
    for busy in sorted({l["load"] for l in lines}, key=int):
        side = {s: [l for l in lines if l["side"] == s and l["load"] == busy] for s in ("now", "before")}
        if not side["now"] or not side["before"]:
            continue
        where = "idle" if busy == "0" else f"{busy} busy loops"
        live = float(side["now"][0]["live"])
        for key, what, target in (("render", "Render of the 47-note run, on the bench's thread", ">= 10x real time"),
                                  ("save", "Save of the 47-note run as FLAC, on the worker", "<= 1 s")):
            runs = {s: [t for t in times(side[s], key) if t] for s in side}
            if not runs["now"] or not runs["before"]:
                continue
            every = {s: [t for run in runs[s] for t in run] for s in runs}
            median = {s: statistics.median(every[s]) for s in runs}
            # The run-to-run spread: the lowest and highest of each run's median.
            spread = {s: (min(map(statistics.median, runs[s])), max(map(statistics.median, runs[s]))) for s in runs}
            row(f"{what}, {where}", target,
                f"{median['now']:.0f} ms: {live / median['now']:.1f}x", f"{max(every['now']):.0f} ms",
                f"{median['before']:.0f} ms: {live / median['before']:.1f}x (as it was)",
                f"{median['now'] / median['before']:.2f}",
                f"runs' medians {spread['now'][0]:.0f} to {spread['now'][1]:.0f} ms "
                f"(as it was {spread['before'][0]:.0f} to {spread['before'][1]:.0f}); "
                f"{len(every['now'])} and {len(every['before'])} renders; {live / 1000:.0f} s played live")


if __name__ == "__main__":
    main()
