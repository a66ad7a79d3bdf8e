# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""A PulseAudio server that takes the program's connection and never answers
(a stopped or hung one, played here by a socket of the test's own that
accepts and reads nothing): the program says so in one line, gives it up
for now and tries again later, its window goes on, and closing it ends the
program, which a connection without a deadline would hold for ever."""

import os
import socket
import threading
import time

import servers
import window
from desk import check, log, wait_until

HUNG_LINE = ("zandrel: the PulseAudio server took the connection but did not answer within 2 s; "
             "it is given up for now and tried again later")


class HungServer:
    """Listens where the program looks for PulseAudio, accepts every
    connection and keeps it open without a word."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


def body(d):
    d.start_display()
    d.hide_sound_cards()
    hung = HungServer(os.path.join(d.tmp, "pulse", "native"))
    try:
        d.start_program(jack=False)
        servers.wait_said(d, HUNG_LINE, timeout=15)
        servers.wait_said(d, servers.NO_AUDIO, timeout=15)
        # The keeper is not held by the first attempt: it comes back for more.
        before = len(hung.held)
        wait_until(lambda: len(hung.held) > before, timeout=15, what="the keeper to try the server again")
        check(servers.messages(d).count(HUNG_LINE) == 1, "the hung server was said more than once")
        # The window answers meanwhile.
        d.click_key(*window.key_point(60))

        sent = time.monotonic()
        d.close_window()
        code = d.wait_program_exit(timeout=15)
        took = time.monotonic() - sent
        log(f"the program ended {took:.2f} s after the close request, exit code {code}; "
            f"{len(hung.held)} connections taken")
        check(code is not None, "the program did not end within 15 s of closing its window")
        check(code == 0, f"exit code {code}")
    finally:
        hung.close()


if __name__ == "__main__":
    import desk
    desk.run_test(body)
