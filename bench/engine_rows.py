# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The engine group's table rows, from what run.sh gathered on standard input:
ENGINE (render), BACKLOG (a backlog worked off), HOLD (underruns) and ONSET
(the click) lines, each marked side=now or side=before (the engine as it was).

    engine_rows.py SERVER LOAD < lines
"""

import re
import statistics
import sys


def fields(line):
    parts = line.rstrip("\n").split("\t")
    values = {"kind": parts[0]}
    for part in parts[1:]:
        if "=" in part and not part.startswith("ROW"):
            key, _, value = part.partition("=")
            values[key] = value
    values["columns"] = parts[2:]
    return values


def row(*columns):
    print("ROW\t" + "\t".join(columns))


def main():
    server, load = sys.argv[1], sys.argv[2]
    lines = [fields(line) for line in sys.stdin if line.strip()]
    render = [l for l in lines if l["kind"] == "ENGINE"]
    for busy in sorted({l["load"] for l in render}, key=int):
        side = {s: [l for l in render if l["side"] == s and l["load"] == busy] for s in ("now", "before")}
        if not side["now"] or not side["before"]:
            continue

        def figure(runs, key, pick):
            return pick(float(r[key]) for r in runs)

        def summary(runs):
            return {
                "median": statistics.median(float(r["median"]) for r in runs),
                "p999": figure(runs, "p999", max),
                "worst": figure(runs, "worst", max),
                "near": figure(runs, "worstnearchange", max),
                "elsewhere": figure(runs, "worstelsewhere", max),
                "cpumedian": statistics.median(float(r.get("cpumedian", "0")) for r in runs),
                "cpup999": figure(runs, "cpup999", max) if all("cpup999" in r for r in runs) else 0.0,
                "cpuworst": figure(runs, "cpuworst", max) if all("cpuworst" in r for r in runs) else 0.0,
                "waited": sum(int(r["waited"]) for r in runs),
                "taken": sum(int(r["taken"]) for r in runs),
                "longest": max(float(r.get("longestwait", "0")) for r in runs),
                "callbacks": sum(int(r["callbacks"]) for r in runs),
                "realtime": all(r["realtime"] == "1" for r in runs),
            }

        now, before = summary(side["now"]), summary(side["before"])
        where = "idle" if busy == "0" else f"{busy} busy loops"
        row(f"Render callback, 128 frames, {where} (median; p99.9)",
            "no worse; worst not after a program change",
            f"{now['median']:.3f} ms (p99.9 {now['p999']:.3f} ms)", f"{now['worst']:.3f} ms",
            f"{before['median']:.3f} ms (p99.9 {before['p999']:.3f} ms), worst {before['worst']:.3f} ms (as it was)",
            f"{now['worst'] / before['worst']:.2f}" if before["worst"] else "-",
            f"worst within 100 ms of a change {now['near']:.3f} ms, elsewhere {now['elsewhere']:.3f} ms "
            f"(as it was {before['near']:.3f} / {before['elsewhere']:.3f} ms); {now['callbacks']} callbacks"
            + ("" if now["realtime"] else "; not SCHED_FIFO"))
        row(f"Render callback's own CPU time, {where} (median; p99.9)", "no worse",
            f"{now['cpumedian']:.3f} ms (p99.9 {now['cpup999']:.3f} ms)", f"{now['cpuworst']:.3f} ms",
            f"{before['cpumedian']:.3f} ms (p99.9 {before['cpup999']:.3f} ms), worst {before['cpuworst']:.3f} ms "
            "(as it was)", f"{now['cpup999'] / before['cpup999']:.2f}" if before["cpup999"] else "-",
            "the thread's CPU time in the callback, without the time the machine gave to others")
        row(f"Render callback waited on a lock, {where}", "none",
            f"{now['waited']} of {now['taken']} taken", "-",
            f"{before['waited']} of {before['taken']} taken, the longest {before['longest']:.3f} ms (as it was)", "-",
            f"over {now['callbacks']} and {before['callbacks']} callbacks, counted by wrapping the lock calls")

    backlog = [l for l in lines if l["kind"] == "BACKLOG"]
    for busy in sorted({l["load"] for l in backlog}, key=int):
        for kind in sorted({l["backlog"] for l in backlog}):
            side = {s: [l for l in backlog if l["side"] == s and l["load"] == busy and l["backlog"] == kind]
                    for s in ("now", "before")}
            if not side["now"] or not side["before"]:
                continue
            where = "idle" if busy == "0" else f"{busy} busy loops"

            def runs(key, s):
                return ", ".join(f"{float(l[key]):.3f}" for l in side[s])

            def most(s):
                return max(int(l["mostablock"]) for l in side[s])

            def blocks(s):
                return "/".join(l["blocks"] for l in side[s])

            worst_now = max(float(l["worst"]) for l in side["now"])
            worst_before = max(float(l["worst"]) for l in side["before"])
            row(f"Render callback while a backlog of 3,000 ({kind}) is worked off, {where} (worst of each run)",
                "no worse; at most the bound a block",
                f"{runs('worst', 'now')} ms", f"{worst_now:.3f} ms",
                f"{runs('worst', 'before')} ms (as it was)",
                f"{worst_now / worst_before:.2f}" if worst_before else "-",
                f"p99 {runs('p99', 'now')} ms (as it was {runs('p99', 'before')}); at most {most('now')} "
                f"commands a block, a backlog in {blocks('now')} blocks (as it was {most('before')} in "
                f"{blocks('before')}); {sum(int(l['rounds']) for l in side['now'])} backlogs a side"
                + ("" if all(l["realtime"] == "1" for l in side["now"]) else "; not SCHED_FIFO"))

    hold = [l for l in lines if l["kind"] == "HOLD"]
    for busy in sorted({l["load"] for l in hold}, key=int):
        now = [l for l in hold if l["side"] == "now" and l["load"] == busy]
        before = [l for l in hold if l["side"] == "before" and l["load"] == busy]
        if not now or not before:
            continue
        where = "idle" if busy == "0" else f"{busy} busy loops"

        def stalls(runs):
            return " ".join(l["stalls2"] for l in runs)

        row(f"Underruns, 47-note chord held while the instrument changes every second, {server}, {where}", "0",
            " ".join(l["underruns"] for l in now), "-",
            " ".join(l["underruns"] for l in before) + " (as it was)", "-",
            f"{now[0]['stream']} stream, buffer {now[0]['buffer']} ms at the start; a real-time thread stalled "
            f"> 2.5 ms meanwhile {stalls(now)} times (as it was {stalls(before)})")

    onset = {l["side"]: l for l in lines if l["kind"] == "ONSET"}
    if "now" in onset and "before" in onset:
        def p95(columns, index):
            found = re.search(r"p95 ([0-9.]+) ms", columns[index])
            return found.group(1) if found else "?"
        now, before = onset["now"]["columns"], onset["before"]["columns"]
        row(f"Click -> audio onset p95, {server}", "no worse", f"{p95(now, 2)} ms", now[3],
            f"{p95(before, 2)} ms (as it was); {p95(now, 4)} ms (fluidsynth CLI)", "-",
            f"as it was, fluidsynth CLI in its run: {p95(before, 4)} ms")


if __name__ == "__main__":
    main()
