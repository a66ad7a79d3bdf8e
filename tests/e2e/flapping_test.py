# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Audio servers that misbehave under the running program, each on
purpose: one that comes and goes twenty times, 200 ms apart; one that dies
while the program connects to it, five times; one that takes the client
and refuses its stream (it has no sink) until a sink is loaded, while a
sound card the program could fall back on is there. After each, the
program still runs, has as many threads and open files as it had before,
and is heard; it never says more than two lines each time the server came
and went, and never takes the sound card."""

import os
import signal
import threading
import time

import desk
import servers
from desk import check, log, wait_until

FLAPS = 20
APART = 0.2


def same_counts(d, before, what):
    # The program's threads and descriptors of a stream it let go of are
    # gone a moment after: a server's last stream may still be closing.
    try:
        wait_until(lambda: servers.counts(d) == before, timeout=5, what=f"the counts after {what}")
    except TimeoutError:
        pass
    after = servers.counts(d)
    log(f"{what}: {after[0]} threads, {after[1]} descriptors (before: {before[0]}, {before[1]})")
    check(after == before, f"after {what} the program has {after[0]} threads and {after[1]} descriptors, "
          f"before {before[0]} and {before[1]}: {servers.descriptors(d)}")


def sound_at_the_end(d, what):
    ready = d.start_pulse(record=True)
    servers.wait_said(d, servers.back_line("PulseAudio"), count=servers.sound_lines(d).count(
        servers.back_line("PulseAudio")) + 1)
    log(f"{what}: sound back {time.monotonic() - ready:.2f} s after the server was ready")
    servers.heard_key(d, 60, what)


def kill_all_pulse(d):
    for label, process in d.processes:
        if label in ("parec", "pulseaudio") and process.poll() is None:
            process.send_signal(signal.SIGKILL)
            process.wait(timeout=10)


def flap(d):
    native = os.path.join(d.tmp, "pulse", "native")
    for i in range(FLAPS):
        process = d.launch_pulse(native)
        time.sleep(APART)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
        time.sleep(APART)
    check(d.app.poll() is None, f"the program ended while the server flapped: {d.app.returncode}")


def die_while_connecting(d):
    native = os.path.join(d.tmp, "pulse", "native")
    for i in range(5):
        # The socket the last one left is taken away first, as the next
        # server would, so that the new one is seen the moment it is there.
        if os.path.exists(native):
            os.unlink(native)
        process = d.launch_pulse(native)
        # Killed the moment its socket is there, which is when the program
        # begins to connect.
        wait_until(lambda: os.path.exists(native), timeout=20, step=0.001, what="the new server's socket")
        time.sleep(0.002 * i)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
        time.sleep(0.3)
    check(d.app.poll() is None, f"the program ended while servers died under it: {d.app.returncode}")


def refuse_the_stream(d):
    returns = servers.sound_lines(d).count(servers.back_line("PulseAudio"))
    d.start_pulse(sink=False)
    # The program connects, is refused and tries again, less and less often.
    time.sleep(3)
    check(d.app.poll() is None, "the program ended on a server that refused its stream")
    check(servers.sound_lines(d).count(servers.back_line("PulseAudio")) == returns,
          "the program took a server without a sink for its sound")
    # The line is watched for while the sink loads and the recording starts
    # on it (which takes a while), so that its time is the program's.
    said = []

    def watch():
        try:
            servers.wait_said(d, servers.back_line("PulseAudio"), count=returns + 1)
            said.append(time.monotonic())
        except TimeoutError:
            pass
    watcher = threading.Thread(target=watch)
    watcher.start()
    d.load_sink()
    ready = time.monotonic()
    d.start_recording()
    watcher.join()
    check(said, "the sound did not come back once the server had its sink")
    log(f"refused: sound back {said[0] - ready:.2f} s after the sink was loaded")
    # Tried again at most once a second while the server refuses.
    check(said[0] - ready <= 1.5, f"the sound came back {said[0] - ready:.2f} s after the sink")
    servers.heard_key(d, 64, "after the refusals")


def body(d):
    d.start_all()
    # A sound card is there too, which a server that refuses the stream
    # must not make the program take.
    d.hide_sound_cards(d.NULL_SOUND_CARD)
    d.start_program()
    servers.heard_key(d, 62, "at start")
    time.sleep(1)
    before = servers.counts(d)
    log(f"at start: {before[0]} threads, {before[1]} descriptors")

    kill_all_pulse(d)
    servers.wait_said(d, servers.lost_line("PulseAudio"))
    flap(d)
    sound_at_the_end(d, "after flapping")
    flapped = servers.check_sound_lines(d, "PulseAudio")
    log(f"{len(flapped)} lines about the sound for {FLAPS} flaps")
    check(len(flapped) <= 2 * (FLAPS + 1), f"{len(flapped)} lines about the sound for {FLAPS + 1} losses")
    same_counts(d, before, "flapping")

    kill_all_pulse(d)
    die_while_connecting(d)
    sound_at_the_end(d, "after the deaths")
    servers.check_sound_lines(d, "PulseAudio")
    same_counts(d, before, "servers dying while the program connected")

    kill_all_pulse(d)
    refuse_the_stream(d)
    servers.check_sound_lines(d, "PulseAudio")
    kill_all_pulse(d)
    sound_at_the_end(d, "at the end")
    same_counts(d, before, "a server that refused the stream")
    servers.check_sound_lines(d, "PulseAudio")


if __name__ == "__main__":
    desk.run_test(body)
