# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A desk for the end-to-end tests: the servers a user's desktop would have,
started for one test only, and the real program driven through them.

A Desk starts, in a temporary folder of its own,
  - Xvfb on a free display,
  - a PulseAudio server with a null sink, whose monitor is recorded (or,
    where a test asks, the program's audio ports on JACK are),
  - a JACK server on its dummy backend, with jack_midi_dump listening,
  - where a test asks for one, a Wayland compositor (weston) in a window of
    that display,
and then the program binary with an environment that points at those
servers and nowhere else. Every wait is bounded, and every process it starts
is stopped when the desk is closed, also when the test fails or the harness
itself is killed (each child gets SIGKILL when the harness dies).

A test that cannot have one of the servers on this machine raises Skip, and
run_test() turns that into exit code 77, which CTest reports as skipped;
under CI=true into exit code 1 (see skipped()).
"""

import ctypes
import ctypes.util
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP_CODE = 77
WINDOW_TITLE = " Midi - Zandrel"
PORT_NAME = "Midi - Zandrel"
OUTPUT_PORT = f"{PORT_NAME}:{PORT_NAME}"
CLOCK_PORT = f"{PORT_NAME} clock:{PORT_NAME} clock"
SAMPLE_RATE = 48000
JACK_RATE = 48000
# The JACK server's period: long enough that, on a busy machine and without
# real-time scheduling, its clients finish every cycle in time (a cycle that
# a client misses loses the MIDI events of that cycle).
JACK_PERIOD = 2048
BACKGROUND = (125, 129, 145)
SINK = "zandrel_e2e"
# The compositor's own background, a colour that the program never draws.
WESTON_BACKGROUND = (32, 64, 96)


class Skip(Exception):
    """The test cannot run on this machine; the message says why."""


def under_ci():
    """Whether the tests run under CI (CI=true), where every test has to run."""
    return os.environ.get("CI", "").lower() in ("true", "1")


def skipped(reason):
    """Ends a test that could not run here: "SKIPPED: reason" and exit code
    77. Under CI the exit code is 1, and CTest lets the test through as
    skipped only for a reason that tests/CMakeLists.txt allows, one that no
    machine of ours can provide."""
    print(f"SKIPPED: {reason}", flush=True)
    if under_ci():
        print("Not run, which under CI=true fails unless the reason is an allowed one", flush=True)
        sys.exit(1)
    sys.exit(SKIP_CODE)


class Failure(AssertionError):
    pass


# A busy machine may make the audio run dry; the program then says so once,
# as it grows its buffer. The line tells of the machine, not of what a test
# looks at, and is left out of what the program is found to say.
BUFFER_NOTICE = re.compile(r"zandrel: the audio ran dry; its buffer grows to [0-9]+\.[0-9] ms")


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(*parts):
    print(*parts, flush=True)


_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child between fork and exec: a harness killed by a CTest
    # timeout takes its servers with it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def wait_until(predicate, timeout, step=0.05, what="condition"):
    """Polls predicate until it returns a true value; raises after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(step)


def need_tools(*names):
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        raise Skip("missing tools: " + ", ".join(missing))


# --- MIDI as jack_midi_dump prints it ------------------------------------

_DUMP_LINE = re.compile(r"^\s*(\d+):((?:\s+[0-9a-fA-F]{2}\b)+)")


class MidiEvent:
    def __init__(self, frame, data):
        self.frame = frame
        self.data = tuple(data)

    @property
    def seconds(self):
        return self.frame / JACK_RATE

    @property
    def status(self):
        return self.data[0]

    def __repr__(self):
        return f"{self.frame}: " + " ".join(f"{b:02X}" for b in self.data)


def parse_dump(text):
    events = []
    for line in text.splitlines():
        match = _DUMP_LINE.match(line)
        if match:
            events.append(MidiEvent(int(match.group(1)), (int(b, 16) for b in match.group(2).split())))
    return events


def hexes(events):
    return [" ".join(f"{b:02X}" for b in event.data) for event in events]


def check_channel_one_only(events):
    """Every message is a channel message on channel 1; none is a system
    message (status 0xF0 and above)."""
    for event in events:
        check(event.status >= 0x80, f"a MIDI event without a status byte: {event}")
        check(event.status < 0xF0, f"a system message went out: {event}")
        check(event.status & 0x0F == 0, f"a message on another channel than 1: {event}")


def note_ons(events):
    return [e for e in events if e.status & 0xF0 == 0x90 and len(e.data) == 3 and e.data[2] > 0]


def chords(events, gap=0.08):
    """Groups note-on events with a velocity into chords: a new chord starts
    after a gap of more than `gap` seconds."""
    groups = []
    for event in note_ons(events):
        if groups and event.seconds - groups[-1][-1].seconds <= gap:
            groups[-1].append(event)
        else:
            groups.append([event])
    return groups


# --- closing a window as a window manager does ---------------------------

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_close_request(display, window):
    """Sends the window the WM_DELETE_WINDOW message that a window manager
    sends when the user clicks the close button of its frame."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    check(dpy, f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)


# --- the recorders ---------------------------------------------------------

class Recorder:
    """The sound a recorder has taken, mono at SAMPLE_RATE as floats in
    -1..1, in pieces with the time each arrived, so that a test can take the
    sound between two moments of its own clock."""

    def __init__(self):
        self.pieces = []  # (arrival time, samples)
        self.lock = threading.Lock()

    def _add(self, samples):
        now = time.monotonic()
        with self.lock:
            self.pieces.append((now, samples))

    def _all(self):
        with self.lock:
            return list(self.pieces)

    def save(self, path):
        """Writes all that was recorded to a WAV file."""
        import sound
        sound.save_wav(path, self.samples(self._all()))

    @staticmethod
    def samples(pieces):
        import numpy as np
        return np.concatenate([s for _, s in pieces]) if pieces else np.zeros(0)

    def received(self):
        """How many samples have come."""
        return sum(len(s) for _, s in self._all())

    def wait_started(self, what):
        wait_until(lambda: self.received() > SAMPLE_RATE // 20, timeout=10, what=f"the recording of {what} to start")

    def between(self, start, end):
        """The samples that arrived from start to end (time.monotonic()).
        Waits, bounded, until the recording has reached end."""
        wait_until(lambda: self.pieces and self.pieces[-1][0] >= end, timeout=max(2.0, end - time.monotonic() + 2.0),
                   what="the recording to catch up")
        # Each piece holds the sound that ended when it arrived; a piece is
        # taken when its end lies in the window.
        return self.samples([(t, s) for t, s in self._all() if start < t <= end])

    def first_sound(self, since, timeout=10.0):
        """The arrival time of the first piece after since that holds sound
        (a sample above sound.AUDIBLE_DB), waiting for it at most timeout."""
        import numpy as np
        import sound
        threshold = 10 ** (sound.AUDIBLE_DB / 20)

        def heard():
            return next((at for at, s in self._all() if at > since and len(s) and np.max(np.abs(s)) > threshold),
                        None)
        return wait_until(heard, timeout=timeout, what="sound in the recording")


class PulseRecorder(Recorder):
    """Records the null sink's monitor with parec, mono 16-bit."""

    CHUNK = SAMPLE_RATE // 100 * 2  # 10 ms of samples, in bytes

    def __init__(self, process):
        super().__init__()
        self.process = process
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        import numpy as np
        stream = self.process.stdout
        odd = b""
        while True:
            data = odd + os.read(stream.fileno(), self.CHUNK)
            if data == odd:
                return
            whole = len(data) // 2 * 2
            data, odd = data[:whole], data[whole:]
            self._add(np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0)


class JackRecorder(Recorder):
    """Records JACK output ports (their mix) with a JACK client of the
    test's own, a piece each cycle. The callback only copies: it has to be
    done within its cycle on a busy machine too."""

    def __init__(self, server, ports):
        try:
            import jack
        except ImportError:
            raise Skip("no JACK client for Python (Debian package python3-jack-client)")
        super().__init__()
        self.client = jack.Client("e2e-recorder", servername=server, no_start_server=True)
        check(self.client.samplerate == SAMPLE_RATE, f"the JACK server runs at {self.client.samplerate} Hz")
        self.inputs = [self.client.inports.register(f"in_{i}") for i in range(len(ports))]
        self.client.set_process_callback(self._cycle)
        self.client.activate()
        for port, into in zip(ports, self.inputs):
            self.client.connect(port, into)

    def _cycle(self, frames):
        mix = sum(port.get_array().astype("float64") for port in self.inputs) / len(self.inputs)
        self._add(mix)

    def close(self):
        """Leaves the server; to be done before it stops (a client left on a
        server that went cannot be closed)."""
        if self.client is not None:
            self.client.deactivate()
            self.client.close()
            self.client = None


# --- the desk --------------------------------------------------------------

class Desk:
    def __init__(self, program, artifacts, name):
        self.program = program
        self.artifacts = artifacts
        self.name = name
        os.makedirs(artifacts, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix=f"zandrel-e2e-{name}-")
        self.processes = []  # (label, Popen), in start order
        self.display = None
        self.recorder = None
        self.dump_path = os.path.join(self.tmp, "midi-dump.txt")
        self.app = None
        self.window = None
        # The JACK server's name where a test gives one: in a network
        # namespace of its own a display's number may be another test's.
        self.jack_name = None
        self.env = self._environment()

    # The environment of every process of the desk: the servers of this desk,
    # a home and runtime folder of its own, and no session bus to reach.
    def _environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("PULSE_", "PIPEWIRE_", "JACK_", "XDG_", "DBUS_", "QT_", "WAYLAND_"))
               and key not in ("DISPLAY", "XAUTHORITY")}
        for sub in ("home", "run", "config", "cache", "state", "data", "pulse"):
            os.makedirs(os.path.join(self.tmp, sub), mode=0o700, exist_ok=True)
        env.update({
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "run"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_STATE_HOME": os.path.join(self.tmp, "state"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "PULSE_RUNTIME_PATH": os.path.join(self.tmp, "pulse"),
            "PULSE_STATE_PATH": os.path.join(self.tmp, "pulse"),
            "PULSE_SERVER": "unix:" + os.path.join(self.tmp, "pulse", "native"),
            # A PipeWire server only where the desk starts one: a socket named
            # by its full path is the only one tried, where PipeWire would
            # otherwise try a machine-wide server's too.
            "PIPEWIRE_REMOTE": os.path.join(self.tmp, "run", "pipewire-0"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus"),
            "JACK_NO_START_SERVER": "1",
            "QT_QPA_PLATFORM": "xcb",
            "LC_ALL": "C.UTF-8",
        })
        if "XDG_DATA_DIRS" in os.environ:
            env["XDG_DATA_DIRS"] = os.environ["XDG_DATA_DIRS"]
        return env

    def _start(self, label, args, stdout=None, env=None, **kwargs):
        log_path = os.path.join(self.tmp, f"{label}.log")
        err = open(log_path, "wb")
        out = stdout if stdout is not None else err
        process = subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   preexec_fn=_die_with_parent, **kwargs)
        err.close()
        if out is not err and out is not subprocess.PIPE and hasattr(out, "close"):
            out.close()
        self.processes.append((label, process))
        return process

    def log_of(self, label):
        try:
            with open(os.path.join(self.tmp, f"{label}.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def _alive(self, label, process):
        if process.poll() is not None:
            raise Skip(f"{label} ended at start with code {process.returncode}: "
                       + self.log_of(label).strip()[-400:])

    # --- servers -------------------------------------------------------------

    def start_display(self):
        need_tools("Xvfb", "xdotool", "import")
        read_end, write_end = os.pipe()
        process = self._start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                       "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(0, remaining))
            if not ready:
                os.close(read_end)
                raise Skip("Xvfb did not report a display within 15 s: " + self.log_of("xvfb")[-400:])
            piece = os.read(read_end, 16)
            if not piece:
                os.close(read_end)
                self._alive("Xvfb", process)
                raise Skip("Xvfb closed its display pipe: " + self.log_of("xvfb")[-400:])
            number += piece
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        log(f"Xvfb on display {self.display}")

    def launch_pulse(self, socket, sink=True):
        """Starts a PulseAudio server at socket, with the null sink unless
        told not to (a server without it takes a client and refuses every
        stream), and does not wait for it."""
        env = {key: value for key, value in self.env.items() if key != "DISPLAY"}  # no X11 bell or session hooks
        env["PULSE_SERVER"] = "unix:" + socket
        modules = ["-L", f"module-null-sink sink_name={SINK} rate={SAMPLE_RATE} channels=2"] if sink else []
        return self._start("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--disallow-exit",
            "--use-pid-file=no", "--log-target=stderr", *modules,
            "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"], env=env)

    def start_pulse(self, sink=True, record=False):
        """Starts a PulseAudio server, and with record the recording on it,
        before its socket is where the program looks for it; answers the
        moment it is put there, which is when the server is ready for the
        program.

        The null sink renders two seconds ahead while no client asks it for a
        short latency, and a stream that comes meanwhile is heard only after
        them: the recording, which asks for 10 ms, is there first, as a sound
        card's short latency would be."""
        need_tools("pulseaudio", "pactl", "parec")
        native = os.path.join(self.tmp, "pulse", "native")
        hidden = native + ".starting"
        process = self.launch_pulse(hidden, sink)
        env = dict(self.env, PULSE_SERVER="unix:" + hidden)

        def ready():
            self._alive("pulseaudio", process)
            return subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=5).returncode == 0
        try:
            wait_until(ready, timeout=30, step=0.05, what="PulseAudio to answer")
            if sink:
                self.wait_for_sink(env)
        except TimeoutError as error:
            raise Skip(f"PulseAudio did not start: {error}: " + self.log_of("pulseaudio")[-400:])
        if record:
            self.start_recording(env)
        os.rename(hidden, native)
        log("PulseAudio at", native)
        return time.monotonic()

    def load_sink(self):
        """Gives the audio server there is the null sink; answers when it is
        listed."""
        subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}", f"rate={SAMPLE_RATE}",
                        "channels=2"], env=self.env, check=True, timeout=10, stdout=subprocess.DEVNULL)
        self.wait_for_sink()

    def wait_for_sink(self, env=None, timeout=30):
        """Waits, bounded, until the audio server lists the null sink that
        the recording takes from."""
        def listed():
            result = subprocess.run(["pactl", "list", "short", "sinks"], env=env or self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, timeout=10)
            return any(line.split()[1:2] == [SINK] for line in result.stdout.decode(errors="replace").splitlines())
        wait_until(listed, timeout=timeout, step=0.1, what=f"the sink {SINK} to be listed")

    def start_recording(self, env=None):
        """Records the null sink's monitor; answers once the sound comes."""
        process = self._start("parec", [
            "parec", "-d", f"{SINK}.monitor", "--format=s16le", f"--rate={SAMPLE_RATE}", "--channels=1",
            "--raw", "--latency-msec=10"], stdout=subprocess.PIPE, env=env)
        self.recorder = PulseRecorder(process)
        self.recorder.wait_started("the null sink")

    def record_jack(self, ports):
        """Records the given JACK output ports instead of the null sink."""
        self.recorder = JackRecorder(self.env["JACK_DEFAULT_SERVER"], ports)
        self.recorder.wait_started(", ".join(ports))
        return self.recorder

    # ALSA configurations of the program's own, so that it never finds the
    # machine's sound cards: one that defines no device, so that it has no
    # raw device to fall back on, and one whose default device takes any
    # sound and plays none, a raw device that it could fall back on (and,
    # while a server is there, must not: it would keep the device from it).
    NO_SOUND_CARD = "# no sound devices\n"
    NULL_SOUND_CARD = "pcm.!default { type null }\n"

    def hide_sound_cards(self, config=NO_SOUND_CARD):
        path = os.path.join(self.tmp, "alsa.conf")
        with open(path, "w") as f:
            f.write(config)
        self.env["ALSA_CONFIG_PATH"] = path

    def start_jack(self, period=None):
        # None: the module's period as it is when called, which a test may set.
        period = period or JACK_PERIOD
        need_tools("jackd", "jack_wait", "jack_lsp", "jack_connect", "jack_midi_dump")
        # JACK keeps a machine-wide table of at most 8 servers, and frees the
        # entry of a server that died without ending cleanly only when a
        # server of the same name starts again. A name per display (unique
        # while the display runs, and used again later) keeps the table from
        # filling up, even after a test was killed.
        check(self.display, "the display starts before the JACK server")
        server = self.jack_name or "zandrel-e2e-" + self.display.lstrip(":")
        self.env["JACK_DEFAULT_SERVER"] = server
        process = self._start("jackd", ["jackd", "--no-realtime", "-n", server,
                                        "-d", "dummy", "-r", str(JACK_RATE), "-p", str(period)])

        def ready():
            self._alive("jackd", process)
            result = subprocess.run(["jack_wait", "-c"], env=self.env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, timeout=5)
            return result.returncode == 0 and b"not" not in result.stdout
        try:
            wait_until(ready, timeout=15, step=0.1, what="the JACK server")
        except TimeoutError as error:
            raise Skip(f"JACK did not start: {error}: " + self.log_of("jackd")[-400:])
        out = open(self.dump_path, "wb")
        self._start("jack_midi_dump", ["jack_midi_dump", "-a", "e2e-dump"], stdout=out)
        wait_until(lambda: "e2e-dump:input" in self.jack_ports(), timeout=10, what="jack_midi_dump's port")
        log("JACK server", server)

    def jack_ports(self):
        result = subprocess.run(["jack_lsp"], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=5)
        return result.stdout.decode(errors="replace").splitlines()

    def start_weston(self, width=1024, height=768):
        """weston on its X11 backend, in a window of the desk's display: its
        one output is that window's picture, and the X pointer and keyboard
        that xdotool drives are its seat's. Returns the environment of a
        Wayland client of it, which has no X display to fall back on."""
        need_tools("weston")
        check(self.display, "the display starts before the compositor")
        config = os.path.join(self.tmp, "weston.ini")
        red, green, blue = WESTON_BACKGROUND
        with open(config, "w") as f:
            # No panel, lock screen or animations: the screen holds the
            # program's window and a plain background only. No key repeat:
            # xdotool's keys are taps, which a client that sees them late
            # under load must not take for held keys.
            f.write("[core]\nidle-time=0\n\n[keyboard]\nrepeat-rate=0\n\n"
                    "[shell]\npanel-position=none\nlocking=false\nanimation=none\nclose-animation=none\n"
                    f"startup-animation=none\nfocus-animation=none\nbackground-color=0xff{red:02x}{green:02x}{blue:02x}\n")
        name = "wayland-zandrel"
        process = self._start("weston", ["weston", "--backend=x11-backend.so", "--use-pixman", f"--config={config}",
                                         f"--socket={name}", f"--width={width}", f"--height={height}"])
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], name)

        def takes_connections():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                try:
                    client.connect(path)
                    return True
                except OSError:
                    return False

        # Ready when it takes connections on its socket and its shell has
        # drawn the background on its output.
        def ready():
            self._alive("weston", process)
            if not takes_connections() or not self.weston_window():
                return False
            return self.pixel(self.weston_window(), width // 2, height // 2) == WESTON_BACKGROUND
        try:
            wait_until(ready, timeout=60, step=0.2, what="weston's socket and output")
        except TimeoutError as error:
            raise Skip(f"weston did not start: {error}: " + self.log_of("weston").strip()[-600:])
        log(f"weston on {path}, output window {self.weston_window()}")
        env = {key: value for key, value in self.env.items() if key not in ("DISPLAY", "XAUTHORITY")}
        env.update({"WAYLAND_DISPLAY": name, "QT_QPA_PLATFORM": "wayland"})
        return env

    def weston_window(self):
        """The X window of weston's output, once it is mapped."""
        if not getattr(self, "_weston_window", None):
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^Weston Compositor$"],
                                    env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
            lines = result.stdout.split()
            self._weston_window = int(lines[0]) if lines else None
        return self._weston_window

    def start_all(self, jack_period=None):
        self.start_display()
        self.start_pulse(record=True)
        self.start_jack(jack_period)

    # --- the program ---------------------------------------------------------

    def start_program(self, wrapper=(), jack=True, args=()):
        """Starts the program, through the command `wrapper` (which ends by
        running the program given as its last argument) if one is given,
        with the command-line arguments args, and waits for its window's
        first paint; with jack, for its MIDI output port too, which it
        connects to jack_midi_dump."""
        check(os.access(self.program, os.X_OK), f"no program at {self.program}")
        self.started_at = time.monotonic()
        self.app = self._start("zandrel", [*wrapper, self.program, *args])
        if jack:
            wait_until(lambda: self._program_alive() and OUTPUT_PORT in self.jack_ports(), timeout=20,
                       what="the program's MIDI port")
            self.connect_dump()
        self.window = int(wait_until(self._find_window, timeout=20, step=0.1, what="the program's window"))
        # The first paint: the window's background colour is on the screen.
        wait_until(lambda: self.screenshot_pixel(4, 4) == BACKGROUND, timeout=10, what="the first paint")
        log(f"program up after {time.monotonic() - self.started_at:.2f} s, window {self.window}")
        return self.app

    def missed_jack_cycles(self):
        """How many times the JACK server has said a client missed its
        cycle: on a busy machine it does, and the events of a missed cycle
        are lost."""
        return self.log_of("jackd").count("XRun")

    def connect_dump(self):
        """Connects the program's MIDI output port to jack_midi_dump."""
        subprocess.run(["jack_connect", OUTPUT_PORT, "e2e-dump:input"], env=self.env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _program_alive(self):
        if self.app.poll() is not None:
            raise Failure(f"the program ended at start with code {self.app.returncode}: {self.log_of('zandrel')}")
        return True

    def _find_window(self):
        self._program_alive()
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid),
                                 "--name", f"^{WINDOW_TITLE}$"],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
        lines = result.stdout.split()
        return lines[0] if lines else None

    def program_messages(self, label="zandrel"):
        """The program's own lines on standard error, but for the notice of a
        grown audio buffer."""
        return [line for line in self.log_of(label).splitlines()
                if line.startswith("zandrel:") and not BUFFER_NOTICE.fullmatch(line)]

    # --- input ---------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, timeout=20,
                       stdout=subprocess.DEVNULL)

    def window_geometry(self):
        out = subprocess.run(["xdotool", "getwindowgeometry", str(self.window)], env=self.env, check=True,
                             stdout=subprocess.PIPE, timeout=5).stdout.decode()
        x, y = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
        w, h = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
        return x, y, w, h

    def move(self, x, y):
        """Moves the pointer to (x, y) of the window's client area."""
        self.xdotool("mousemove", "--window", self.window, x, y)

    def click(self, x, y, button=1):
        self.move(x, y)
        self.xdotool("click", button)

    def click_key(self, x, y):
        """Clicks the keyboard picture at its own coordinates x, y."""
        self.click(16 + x, 16 + y)

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", 30, text)

    def popup(self):
        """The program's drop-down list window, when one is open."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid),
                                 "--name", PORT_NAME],
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
        others = [int(w) for w in result.stdout.split() if int(w) != self.window]
        return others[0] if others else None

    def pick(self, name, index, entries, shown):
        """Opens a drop-down list of the window with its arrow and picks its
        entry index: with a click where it is among the `shown` first ones,
        else from the keyboard (End, Up, Return), as the list scrolls. Opening
        the list is neither a pick nor an edit, so it must send nothing."""
        import window
        before = len(self.midi())
        self.click(*window.list_arrow(name))
        popup = wait_until(self.popup, timeout=5, what="the drop-down list")
        time.sleep(0.3)
        check(len(self.midi()) == before, f"opening {name} sent {hexes(self.midi()[before:])}")
        if index >= shown:
            self.key("End", *["Up"] * (entries - 1 - index), "Return")
            return
        out = subprocess.run(["xdotool", "getwindowgeometry", str(popup)], env=self.env, check=True,
                             stdout=subprocess.PIPE, timeout=5).stdout.decode()
        height = int(re.search(r"Geometry: \d+x(\d+)", out).group(1))
        row = height / min(entries, shown)
        check(row > 8, f"the list's window is only {height} pixels high")
        self.xdotool("mousemove", "--window", popup, 40, int(row * (index + 0.5)), "click", 1)

    def close_window(self):
        send_close_request(self.display, self.window)

    # --- what comes out ------------------------------------------------------

    def midi(self):
        with open(self.dump_path, "rb") as f:
            return parse_dump(f.read().decode(errors="replace"))

    def midi_after(self, count):
        """Waits, bounded, for at least count events and returns them all."""
        wait_until(lambda: len(self.midi()) >= count, timeout=5, what=f"{count} MIDI events")
        return self.midi()

    def midi_settled(self, quiet=0.4, timeout=10):
        """Waits until no new MIDI event has come for `quiet` seconds."""
        last = (-1, time.monotonic())

        def settled():
            nonlocal last
            count = len(self.midi())
            now = time.monotonic()
            if count != last[0]:
                last = (count, now)
                return False
            return now - last[1] >= quiet
        wait_until(settled, timeout=timeout, what="the MIDI output to settle")
        return self.midi()

    def wait_for_run(self, pressed, generations=40, pause=0.2):
        """Waits, bounded, until a run pressed at `pressed` has had time for
        all its generations and the MIDI output has gone quiet."""
        remaining = pressed + generations * pause - time.monotonic()
        if remaining > 0:
            time.sleep(remaining)
        return self.midi_settled(quiet=0.6, timeout=15)

    def screenshot(self, path=None, window=None):
        """The window's client area (or another X window's picture) as an
        array of shape (height, width, 3)."""
        import numpy as np
        data = subprocess.run(["import", "-window", str(window or self.window), "-depth", "8", "ppm:-"], env=self.env,
                              check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20).stdout
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        width, height = int(match.group(1)), int(match.group(2))
        pixels = np.frombuffer(data[match.end():match.end() + width * height * 3], dtype=np.uint8)
        image = pixels.reshape(height, width, 3)
        if path:
            subprocess.run(["convert", "ppm:-", path], input=data, check=True, timeout=20)
        return image

    def screenshot_pixel(self, x, y):
        return self.pixel(self.window, x, y)

    def pixel(self, window, x, y):
        try:
            image = self.screenshot(window=window)
        except (subprocess.SubprocessError, AttributeError):
            return None
        return tuple(int(v) for v in image[y, x])

    # --- the end -------------------------------------------------------------

    def wait_program_exit(self, timeout):
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def _stop(self, label, sig, timeout):
        process = self._by_label.pop(label, None)
        if process is None or process.poll() is not None:
            return
        process.send_signal(sig)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            log(f"{label} did not end within {timeout} s; killing it")
            process.kill()
            process.wait(timeout=5)

    def close(self):
        self._by_label = {label: p for label, p in self.processes}
        # The program first, as a user ends it, so that it leaves JACK
        # cleanly; then the clients before their servers: a JACK server
        # ending waits for each client that it still knows about.
        if self.app is not None and self.app.poll() is None and self.window is not None:
            try:
                self.close_window()
                self.app.wait(timeout=5)
            except Exception:  # noqa: BLE001 - a hard stop follows
                pass
        for label in [label for label in self._by_label if label.startswith("zandrel")]:
            self._stop(label, signal.SIGTERM, 5)
        self._stop("weston", signal.SIGTERM, 10)
        self._stop("jack_midi_dump", signal.SIGINT, 5)
        jackd = self._by_label.get("jackd")
        if isinstance(self.recorder, JackRecorder) and jackd is not None and jackd.poll() is None:
            self.recorder.close()
        self._stop("parec", signal.SIGTERM, 5)
        self._stop("jackd", signal.SIGTERM, 20)
        self._stop("pulseaudio", signal.SIGTERM, 10)
        self._stop("xvfb", signal.SIGTERM, 10)
        for label in list(self._by_label):
            self._stop(label, signal.SIGTERM, 5)
        for label, _ in self.processes:
            text = self.log_of(label)
            if text:
                with open(os.path.join(self.artifacts, f"{label}.log"), "w") as f:
                    f.write(text)
        if os.path.exists(self.dump_path):
            shutil.copy(self.dump_path, os.path.join(self.artifacts, "midi-dump.txt"))
        if self.recorder is not None:
            self.recorder.save(os.path.join(self.artifacts, "recording.wav"))
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def run_test(body):
    """Runs body(desk) on a new desk, from the command line
    `test.py PROGRAM ARTIFACTS [options]`; exit code 0 passed, 1 failed,
    77 skipped."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("artifacts")
    parser.add_argument("--screenshot", help="also save the window's screenshot here")
    args = parser.parse_args()
    try:
        import numpy  # noqa: F401
    except ImportError:
        skipped("numpy is missing (Debian package python3-numpy)")
    name = os.path.basename(sys.argv[0]).removesuffix(".py")
    # A CTest timeout ends the harness with SIGTERM; the desk still closes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    desk = Desk(os.path.abspath(args.program), os.path.abspath(args.artifacts), name)
    desk.options = args
    try:
        body(desk)
    except Skip as skip:
        desk.close()
        skipped(skip)
    except BaseException:
        traceback.print_exc()
        if desk.window is not None and desk.app is not None and desk.app.poll() is None:
            try:
                desk.screenshot(os.path.join(desk.artifacts, "failure.png"))
            except Exception:  # noqa: BLE001 - only a help for the reader
                pass
        desk.close()
        print("program's standard error:\n" + desk_log_tail(desk), flush=True)
        sys.exit(1)
    desk.close()
    report = sanitizer_report(desk)
    if report:
        print("FAILED: the program's sanitizer reported:\n" + report, flush=True)
        sys.exit(1)
    print("PASSED", flush=True)
    sys.exit(0)


# What a sanitizer build of the program writes when it finds a fault; the
# sanitizer stages of ./build.sh test run the server tests on such a build.
SANITIZER_REPORT = re.compile(r"^(==\d+==ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|.*: runtime error: )", re.M)


def sanitizer_report(desk):
    """The first sanitizer report in the program's logs, or None."""
    for label, _ in desk.processes:
        if not label.startswith("zandrel"):
            continue
        try:
            with open(os.path.join(desk.artifacts, f"{label}.log"), errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        found = SANITIZER_REPORT.search(text)
        if found:
            return f"{label}: " + text[found.start():found.start() + 3000]
    return None


def desk_log_tail(desk):
    path = os.path.join(desk.artifacts, "zandrel.log")
    try:
        with open(path) as f:
            return f.read()[-2000:]
    except OSError:
        return "(none)"


# --- a screen reader's desk ----------------------------------------------

def start_session_bus(d, name):
    """A private session bus at the desk's folder name, for the desk's
    processes; answers its path once it listens (TimeoutError if it does
    not)."""
    bus = os.path.join(d.tmp, name)
    d.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
    dbus = d._start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    "--address=unix:path=" + bus])
    wait_until(lambda: d._alive("dbus-daemon", dbus) is None and os.path.exists(bus), timeout=30,
               what="the session bus")
    return bus


def start_accessibility_bus(d):
    """A private session bus with the accessibility bus on it (Debian's
    at-spi2-core), as a desktop session has them, for the program and the
    test to meet on. Skips where either cannot start."""
    need_tools("dbus-daemon", "dbus-send")
    launcher = next((path for path in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
                     if os.access(path, os.X_OK)), None)
    if launcher is None:
        raise Skip("no at-spi-bus-launcher (Debian package at-spi2-core)")
    try:
        bus = start_session_bus(d, "session-bus")
        process = d._start("at-spi-bus-launcher", [launcher, "--launch-immediately"])

        def answers():
            d._alive("at-spi-bus-launcher", process)
            return _dbus_send(d, "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus.GetAddress").returncode == 0
        wait_until(answers, timeout=30, step=0.1, what="the accessibility bus")
    except TimeoutError as error:
        raise Skip(f"the accessibility bus did not start: {error}: " + d.log_of("at-spi-bus-launcher")[-400:])
    log("accessibility bus on", bus)


def _dbus_send(d, *args):
    return subprocess.run(["dbus-send", "--session", *args], env=d.env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=10)


def enable_accessibility(d):
    """Says on the accessibility bus that an assistive client listens, as
    Orca does when it starts: Qt turns its accessibility on for programs
    started from then on."""
    result = _dbus_send(d, "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                        "variant:boolean:true")
    check(result.returncode == 0, f"setting IsEnabled on the accessibility bus failed: {result.stdout!r}")


def use_accessibility_here(d):
    """Points this process (pyatspi, imported after this) at the desk's
    display and session bus, and returns pyatspi."""
    for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME"):
        os.environ[key] = d.env[key]
    try:
        import pyatspi
    except ImportError as error:
        raise Skip(f"pyatspi is missing (Debian package python3-pyatspi): {error}")
    return pyatspi


def focus_window(d):
    """Gives the program's window the X input focus, as a window manager
    does when it is chosen: Qt then takes it for the active window, which
    a screen reader follows."""
    d.xdotool("windowfocus", "--sync", d.window)


ORCA_READY = "BRAILLE LINE:  'Screen reader on.'"


def start_orca(d, debug_file):
    """Debian's Orca, without speech, writing what it presents into its
    debug file ("BRAILLE LINE" entries). Skips where it cannot start.

    Orca writes its debug log through a terminal, which it then writes line
    by line (into a plain file it writes in blocks, so that a line could
    wait there until Orca writes more); the desk copies it into debug_file
    as it comes."""
    import tty
    need_tools("orca")
    master, slave = os.openpty()
    tty.setraw(slave)
    out = open(debug_file, "wb")

    def copy():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            out.write(data)
            out.flush()
        out.close()
    threading.Thread(target=copy, daemon=True).start()
    # The desk keeps its end of the terminal open while Orca runs, so that
    # reading never finds it closed before Orca has opened it.
    d.orca_terminal = slave
    process = d._start("orca", ["orca", f"--debug-file={os.ttyname(slave)}", "-d", "speech"])

    def ready():
        d._alive("orca", process)
        try:
            with open(debug_file, errors="replace") as f:
                return ORCA_READY in f.read()
        except OSError:
            return False
    try:
        wait_until(ready, timeout=60, step=0.2, what="Orca to say it is on")
    except TimeoutError as error:
        raise Skip(f"Orca did not start: {error}: " + d.log_of("orca")[-400:])
    log("Orca is on")
    return process


def braille_lines(debug_file):
    """What Orca presented, in order: the text of each BRAILLE LINE entry."""
    lines = []
    with open(debug_file, errors="replace") as f:
        for line in f:
            match = re.search(r"BRAILLE LINE:  '(.*)'\s*$", line)
            if match:
                lines.append(match.group(1))
    return lines
