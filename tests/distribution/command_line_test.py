# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The built program on its command line, where no display is to be had:
--help and --version answer on standard output and end with 0, and a run
without any display says so in one line on standard error and ends with 1,
never with a signal (Qt would abort, with a core dump). None of them opens
audio or MIDI.

That nothing opens is watched at the sockets the audio and MIDI libraries
connect to: a private XDG_RUNTIME_DIR holds PipeWire's and PulseAudio's,
and a JACK server name of the test's own has its socket in /dev/shm, each
listening, none answering. Any connection stays queued there, after the
program has ended too. The case "outputs-are-watched" shows that the watch
sees them: the program on Qt's offscreen platform, which needs no display,
opens its outputs and is seen connecting. (An ALSA sequencer, where a
machine has one, is not watched; the program opens its MIDI ports on JACK
where there is none.)

    command_line_test.py CASE PROGRAM VERSION
"""

import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

# How long a case waits for the program before it calls it stuck: a bound for
# a failure, not a measure of speed (that is bench/'s).
STUCK_AFTER = 60

# The variables that choose a display or an audio or MIDI server; every case
# starts from an environment without them.
CHOOSERS = [
    "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
    "PULSE_SERVER", "PIPEWIRE_REMOTE", "JACK_DEFAULT_SERVER", "XDG_RUNTIME_DIR",
]


def fail(message):
    print("FAILED:", message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class OutputWatch:
    """Listening sockets where PipeWire, PulseAudio and JACK clients connect."""

    def __init__(self, folder):
        runtime = os.path.join(folder, "runtime")
        os.makedirs(os.path.join(runtime, "pulse"), mode=0o700)
        os.chmod(runtime, 0o700)
        self.jack_server = f"zandrel-watch-{os.getpid()}"
        self.paths = {
            "PipeWire": os.path.join(runtime, "pipewire-0"),
            "PulseAudio": os.path.join(runtime, "pulse", "native"),
            "JACK": f"/dev/shm/jack_{self.jack_server}_{os.getuid()}_0",
        }
        self.environment = {"XDG_RUNTIME_DIR": runtime, "JACK_DEFAULT_SERVER": self.jack_server}
        self.sockets = {}
        for name, path in self.paths.items():
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listener.listen(16)
            self.sockets[name] = listener

    def connected(self, wait=0.0):
        """The servers some client has connected to, waiting at most `wait`."""
        ready, _, _ = select.select(list(self.sockets.values()), [], [], wait)
        return sorted(name for name, listener in self.sockets.items() if listener in ready)

    def close(self):
        for name, listener in self.sockets.items():
            listener.close()
            try:
                os.unlink(self.paths[name])
            except FileNotFoundError:
                pass


def free_x_display():
    for number in range(700 + os.getpid() % 200, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    fail("no free X display number to point at")


def run_program(program, arguments, environment, folder):
    """Runs the program to its end; its exit code, standard output and error."""
    try:
        result = subprocess.run([program, *arguments], env=environment, cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=STUCK_AFTER)
    except subprocess.TimeoutExpired:
        fail(f"{arguments} did not end within {STUCK_AFTER} s")
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def expect_answer(pattern):
    def expected(code, out, err, version):
        check(code == 0, f"exit code {code}, expected 0; standard error: {err!r}")
        check(re.fullmatch(pattern.format(version=re.escape(version)), out, re.S),
              f"standard output {out!r} does not match {pattern!r}")
    return expected


def expect_no_display(*missing):
    def expected(code, out, err, version):
        if code < 0:
            fail(f"ended by signal {-code} ({signal.Signals(-code).name})")
        check(code == 1, f"exit code {code}, expected 1; standard error: {err!r}")
        check(out == "", f"standard output is {out!r}, expected nothing")
        lines = err.splitlines()
        check(len(lines) == 1, f"standard error has {len(lines)} lines, expected one: {err!r}")
        check(lines[0].startswith("zandrel: cannot open the window: "), f"standard error says {lines[0]!r}")
        for part in missing:
            check(part in lines[0], f"standard error {lines[0]!r} does not say {part!r}")
    return expected


HELP = r"Usage: zandrel \[options\]\n.*\n  -h, --help +\S.*\n.*  -v, --version +\S.*\n"
# Ableton Link's option, after those two.
HELP_LINK = HELP + r"  --link +\S.*Ableton Link.*\n"
# With Qt's options for its windows, listed without a display.
HELP_ALL = HELP + r".*  --platform <platformName\[:options\]> .*"
NOWHERE_X = free_x_display()
NOWHERE_WAYLAND = f"zandrel-nowhere-{os.getpid()}"

# case: (arguments, environment over the cleared one, what is expected)
CASES = {
    "version": (["--version"], {}, expect_answer(r"zandrel {version}\n")),
    "version-short": (["-v"], {}, expect_answer(r"zandrel {version}\n")),
    "help": (["--help"], {}, expect_answer(HELP)),
    "help-short": (["-h"], {}, expect_answer(HELP)),
    "help-all": (["--help-all"], {}, expect_answer(HELP_ALL)),
    "help-names-link": (["--help"], {}, expect_answer(HELP_LINK)),
    # Qt's arguments and unknown ones are ignored beside it.
    "version-among-other-arguments": (["-platform", "xcb", "--no-such-option", "file.mid", "--version"], {},
                                      expect_answer(r"zandrel {version}\n")),
    "no-display": ([], {}, expect_no_display("no X server (DISPLAY is not set)")),
    "unknown-argument-no-display": (["--no-such-option"], {}, expect_no_display("no X server")),
    # Link's session is joined only once the window is there: here nothing
    # opens, and nothing is sent to the network.
    "link-no-display": (["--link"], {}, expect_no_display("no X server (DISPLAY is not set)")),
    "displays-pointing-nowhere": ([], {"DISPLAY": NOWHERE_X, "WAYLAND_DISPLAY": NOWHERE_WAYLAND},
                                  expect_no_display(f'no Wayland compositor at "{NOWHERE_WAYLAND}"',
                                                    f'no X server at "{NOWHERE_X}"')),
    "wayland-asked-for": ([], {"QT_QPA_PLATFORM": "wayland"},
                          expect_no_display("no Wayland compositor (WAYLAND_DISPLAY is not set)")),
    # The command line's platform goes before QT_QPA_PLATFORM's, as in Qt.
    "platform-argument-first": (["-platform", "xcb", "-display", NOWHERE_X], {"QT_QPA_PLATFORM": "offscreen"},
                                expect_no_display(f'no X server at "{NOWHERE_X}"')),
}


def outputs_are_watched(program, environment, folder, watch):
    """The program on the offscreen platform opens its outputs, and the watch
    sees it connect to the audio server and to JACK for its MIDI ports."""
    environment["QT_QPA_PLATFORM"] = "offscreen"
    process = subprocess.Popen([program], env=environment, cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        seen = set()
        deadline = time.monotonic() + STUCK_AFTER
        while time.monotonic() < deadline and not ({"JACK"} <= seen and seen & {"PipeWire", "PulseAudio"}):
            seen |= set(watch.connected(wait=0.1))
            if process.poll() is not None:
                fail(f"the program ended with {process.returncode}: "
                     + process.stderr.read().decode(errors="replace"))
        print("the program connected to:", ", ".join(sorted(seen)))
        check("JACK" in seen, "the program was not seen opening its MIDI ports on JACK")
        check(seen & {"PipeWire", "PulseAudio"}, "the program was not seen opening its audio")
    finally:
        # The servers never answer, so the program waits on them; it is
        # stopped here.
        process.kill()
        process.wait()


def main():
    case, program, version = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="zandrel-command-line-") as folder:
        watch = OutputWatch(folder)
        try:
            environment = {name: value for name, value in os.environ.items() if name not in CHOOSERS}
            environment.update(watch.environment)
            if case == "outputs-are-watched":
                outputs_are_watched(program, environment, folder, watch)
            else:
                arguments, settings, expected = CASES[case]
                environment.update(settings)
                code, out, err = run_program(program, arguments, environment, folder)
                print(f"zandrel {' '.join(arguments)}: exit code {code}")
                print("standard output:", out, sep="\n")
                print("standard error:", err, sep="\n")
                expected(code, out, err, version)
                opened = watch.connected()
                check(not opened, "the program connected to " + ", ".join(opened))
                check(not [name for name in os.listdir(folder) if name.startswith("core")], "a core file was left")
        finally:
            watch.close()
    print("PASSED")


if __name__ == "__main__":
    main()
