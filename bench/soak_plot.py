#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the soak's memory, generation timing and underruns over its time.

    bench/soak_plot.py DIR OUT.png

DIR holds what `zandrel_bench soak` wrote: memory.csv, generations.csv and
underruns.csv.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def columns(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return {key: [float(r[key]) for r in rows] for key in (rows[0].keys() if rows else [])}


def main():
    folder, out = sys.argv[1], sys.argv[2]
    memory = columns(f"{folder}/memory.csv")
    generations = columns(f"{folder}/generations.csv")
    underruns = columns(f"{folder}/underruns.csv")

    figure, (top, middle, bottom) = plt.subplots(3, 1, figsize=(11, 9), sharex=True,
                                                 gridspec_kw={"height_ratios": [3, 3, 1.4]})
    minutes = lambda seconds: [s / 60.0 for s in seconds]  # noqa: E731
    if memory:
        top.plot(minutes(memory["seconds"]), memory["rss_mb"], color="tab:blue", linewidth=1)
    top.set_ylabel("resident memory (MB)")
    top.set_title("Soak: runs back to back, instrument, rule and interval changed, a key every second")
    top.grid(alpha=0.3)

    if generations:
        middle.plot(minutes(generations["seconds"]), generations["lateness_ms"], ".", markersize=1.5,
                    color="tab:green")
    for bound in (-5, 5):
        middle.axhline(bound, color="tab:red", linewidth=0.8, linestyle="--")
    middle.set_ylabel("generation off its time (ms)")
    middle.grid(alpha=0.3)

    if underruns:
        bottom.bar([m - 0.5 for m in underruns["minute"]], underruns["underruns"], width=0.9, color="tab:orange")
    bottom.set_ylabel("underruns / min")
    bottom.set_xlabel("minutes")
    bottom.grid(alpha=0.3)

    figure.tight_layout()
    figure.savefig(out, dpi=90)


if __name__ == "__main__":
    main()
