# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The desk's servers stopped, killed and started again under the running
program, and what the program says and holds meanwhile: the lines it says
about its sound and its MIDI ports, its threads and open files."""

import os
import signal
import subprocess
import time

import numpy as np

import desk
import sound
import window
from desk import check, log, wait_until


def lost_line(server):
    return f"zandrel: the audio output ({server}) went away; the built-in synthesizer plays no sound"


def back_line(server):
    return f"zandrel: the audio output ({server}) came back; the built-in synthesizer plays"


def opened_line(server):
    return f"zandrel: the audio output ({server}) opened; the built-in synthesizer plays"


NO_AUDIO = ("zandrel: no audio output (PipeWire, PulseAudio, ALSA or JACK) could be opened; "
            "the built-in synthesizer plays no sound")


def latest(d, label):
    """The last process the desk started under label."""
    found = [process for name, process in d.processes if name == label]
    check(found, f"the desk started no {label}")
    return found[-1]


def stop(d, label, sig=signal.SIGTERM, timeout=20):
    process = latest(d, label)
    if process.poll() is None:
        process.send_signal(sig)
    process.wait(timeout=timeout)


def stop_pulse(d, sig=signal.SIGKILL):
    """Ends the PulseAudio server, and the recording with it."""
    stop(d, "parec", signal.SIGTERM, 5)
    stop(d, "pulseaudio", sig)


def start_pulse(d, sink=True):
    """Starts the PulseAudio server again, and the recording on it, before
    its socket is where the program looks for it; answers the moment it is
    put there, which is when the server is ready for the program.

    The null sink renders two seconds ahead while no client asks it for a
    short latency, and a stream that comes meanwhile is heard only after
    them: the recording, which asks for 10 ms, is there first, as a sound
    card's short latency would be. A server started without its sink takes
    the client and refuses every stream."""
    native = os.path.join(d.tmp, "pulse", "native")
    hidden = native + ".starting"
    env = dict(d.env, PULSE_SERVER="unix:" + hidden)
    modules = ["-L", f"module-null-sink sink_name={desk.SINK} rate={desk.SAMPLE_RATE} channels=2"] if sink else []
    process = d._start("pulseaudio", [
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--disallow-exit",
        "--use-pid-file=no", "--log-target=stderr", *modules,
        "-L", f"module-native-protocol-unix socket={hidden} auth-anonymous=1"], env=env)

    def answers():
        check(process.poll() is None, "PulseAudio ended at start: " + d.log_of("pulseaudio")[-400:])
        return subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=5).returncode == 0
    wait_until(answers, timeout=30, step=0.05, what="PulseAudio to answer")
    if sink:
        recorder = d._start("parec", [
            "parec", "-d", f"{desk.SINK}.monitor", "--format=s16le", f"--rate={desk.SAMPLE_RATE}", "--channels=1",
            "--raw", "--latency-msec=10"], stdout=subprocess.PIPE, env=env)
        d.recorder = desk.Recorder(recorder)
        wait_until(lambda: d.recorder.received() > desk.SAMPLE_RATE // 10, timeout=10,
                   what="the recording to start")
    os.rename(hidden, native)
    return time.monotonic()


def load_sink(d):
    """Gives a PulseAudio server started without its sink the null sink, and
    records it; answers when the sink is there."""
    subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={desk.SINK}",
                    f"rate={desk.SAMPLE_RATE}", "channels=2"], env=d.env, check=True, timeout=10,
                   stdout=subprocess.DEVNULL)
    ready = time.monotonic()
    d.start_recording()
    return ready


def counts(d):
    """The program's threads and open file descriptors."""
    pid = d.app.pid
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def descriptors(d):
    """What the program's descriptors point at, for a message."""
    pid = d.app.pid
    found = []
    for fd in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
        try:
            found.append(f"{fd}->{os.readlink(f'/proc/{pid}/fd/{fd}')}")
        except OSError:
            pass
    return found


def first_sound(d, since, timeout=10.0, level_db=sound.AUDIBLE_DB):
    """The arrival time of the first piece of the recording after since that
    holds sound, waiting for it at most timeout."""
    threshold = 10 ** (level_db / 20)

    def heard():
        with d.recorder.lock:
            pieces = list(d.recorder.pieces)
        for at, data in pieces:
            if at <= since:
                continue
            samples = np.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0
            if len(samples) and np.max(np.abs(samples)) > threshold:
                return at
        return None
    return wait_until(heard, timeout=timeout, what="sound in the recording")


def heard_key(d, note, what):
    """Clicks a key, after Quiet has ended what sounded, and checks that it
    is heard at its pitch."""
    d.click(*window.centre("ButtonQuiet"))
    time.sleep(0.6)
    clicked = time.monotonic()
    d.click_key(*window.key_point(note))
    samples = d.recorder.between(clicked + 0.05, clicked + 0.65)
    level, pitch = sound.level_db(samples), sound.pitch_note(samples)
    log(f"{what}: key {note} at {level:.1f} dBFS, pitch {pitch if pitch is None else round(pitch, 2)}")
    check(level > sound.AUDIBLE_DB, f"{what}: key {note} is not heard ({level:.1f} dBFS)")
    check(pitch is not None and abs(pitch - note) < 0.5, f"{what}: key {note} sounds at note {pitch}")
    d.click(*window.centre("ButtonQuiet"))


def messages(d):
    return d.program_messages()


def wait_said(d, line, count=1, timeout=10):
    wait_until(lambda: messages(d).count(line) >= count, timeout=timeout, what=f"the program to say {line!r}")


def restart_dump(d):
    """jack_midi_dump again, on a JACK server that was started again."""
    out = open(d.dump_path, "ab")
    d._start("jack_midi_dump", ["jack_midi_dump", "-a", "e2e-dump"], stdout=out)
    wait_until(lambda: "e2e-dump:input" in d.jack_ports(), timeout=10, what="jack_midi_dump's port")


def connect_dump(d):
    port = f"{desk.PORT_NAME}:{desk.PORT_NAME}"
    subprocess.run(["jack_connect", port, "e2e-dump:input"], env=d.env, check=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def hide_sound_cards(d):
    """An ALSA configuration that defines no device, so that the program has
    no raw device to fall back on at start."""
    conf = os.path.join(d.tmp, "alsa.conf")
    with open(conf, "w") as f:
        f.write("# no sound devices\n")
    d.env["ALSA_CONFIG_PATH"] = conf


def null_sound_card(d):
    """An ALSA configuration whose default device takes any sound and plays
    none: a raw device that the program could fall back on, and after a
    loss must not, since it would keep the device from the server."""
    conf = os.path.join(d.tmp, "alsa.conf")
    with open(conf, "w") as f:
        f.write("pcm.!default { type null }\n")
    d.env["ALSA_CONFIG_PATH"] = conf


def start_program_alone(d):
    """Starts the program where neither an audio nor a JACK server runs, and
    waits for its window's first paint."""
    d.started_at = time.monotonic()
    d.app = d._start("zandrel", [d.program])
    d.window = int(wait_until(d._find_window, timeout=20, step=0.1, what="the program's window"))
    wait_until(lambda: d.screenshot_pixel(4, 4) == desk.BACKGROUND, timeout=10, what="the first paint")


def start_pulse_quickly(d):
    """Starts a PulseAudio server with its sink at the program's socket and
    does not wait for it: a server that may go again before it is ready."""
    native = os.path.join(d.tmp, "pulse", "native")
    env = {key: value for key, value in d.env.items() if key != "DISPLAY"}
    return d._start("pulseaudio", [
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--disallow-exit",
        "--use-pid-file=no", "--log-target=stderr",
        "-L", f"module-null-sink sink_name={desk.SINK} rate={desk.SAMPLE_RATE} channels=2",
        "-L", f"module-native-protocol-unix socket={native} auth-anonymous=1"], env=env)


def sound_lines(d):
    """The program's lines about its sound, in order."""
    return [line for line in messages(d) if "the audio output" in line]


def check_sound_lines(d, server):
    """Every loss is followed by a return, or is the last line: at most two
    lines for each time the server came and went."""
    lines = sound_lines(d)
    for i, line in enumerate(lines):
        expected = lost_line(server) if i % 2 == 0 else back_line(server)
        check(line == expected, f"line {i + 1} about the sound is {line!r}, expected {expected!r}; all: {lines}")
    return lines
