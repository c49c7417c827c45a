#!/usr/bin/python3
"""The console as a person uses it: the real program on a pseudo-terminal,
driven by the keys typed (arrows, Tab, Ctrl-R, Ctrl-C), and signals sent to
a command file run and to a save.

Usage: console_test.py ALTORRA_BINARY [unittest arguments]

Every wait is for output (generous timeouts, nothing is timed), so the tests
hold on a slow, loaded machine.
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BIN = None
WAIT = 60.0  # seconds to wait for an expected output before failing

UP = b"\x1b[A"
LEFT = b"\x1b[D"
CTRL_A = b"\x01"
CTRL_C = b"\x03"
CTRL_R = b"\x12"
CTRL_W = b"\x17"
TAB = b"\t"


class Console:
    """The program on a pseudo-terminal; everything it prints is kept."""

    def __init__(self, cwd, env, args=()):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(BIN, [BIN, *args], env)
        self.buf = b""
        self.pos = 0  # where the next expect starts looking
        self.status = None

    def _read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the program has ended
            data = b""
        if not data:
            return None
        self.buf += data
        return True

    def expect(self, what, timeout=WAIT):
        """Waits until `what` (bytes) is printed after the last match."""
        end = time.monotonic() + timeout
        while True:
            i = self.buf.find(what, self.pos)
            if i >= 0:
                self.pos = i + len(what)
                return self.buf[:self.pos]
            left = end - time.monotonic()
            if left <= 0 or self._read(min(left, 0.5)) is None:
                if self.buf.find(what, self.pos) >= 0:
                    continue
                raise AssertionError("waited for %r; got after the last match:\n%r"
                                     % (what, self.buf[self.pos:][-3000:]))

    def prompt(self):
        # The prompt is printed, then drawn again by the line editor once it
        # has the terminal: only then are typed keys its own.
        self.expect(b"Altorra>\rAltorra>")

    def type(self, keys):
        os.write(self.fd, keys)

    def line(self, keys):
        """Types keys and Enter, waits for the next prompt and returns what
        was printed meanwhile."""
        start = self.pos
        self.type(keys + b"\r")
        self.expect(b"\r\n")  # the line is ended
        self.prompt()
        return self.buf[start:self.pos]

    def wait(self, timeout=WAIT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = st
                return st
            self._read(0.2)
        raise AssertionError("the program did not end; output:\n%r" % self.buf[-3000:])

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="altorra-console-")
        self.env = {
            "PATH": "/usr/bin:/bin",
            "TERM": "xterm",
            "HOME": self.dir,
            "XDG_STATE_HOME": os.path.join(self.dir, "state"),
            "ALTORRAHELP": "altorra.hlp",
            "ASAN_OPTIONS": "allocator_may_return_null=1",
        }
        self.consoles = []

    def tearDown(self):
        for c in self.consoles:
            c.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, args=(), env=None):
        c = Console(self.dir, env or self.env, args)
        self.consoles.append(c)
        c.prompt()
        return c

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def temporaries(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".") and ".png." in n]

    # ---- editing and history ----

    def test_up_recalls_a_line_and_runs_it_again(self):
        c = self.start()
        self.assertIn(b"created [8x8] zero matrix.", c.line(b"zero 8 8"))
        out = c.line(UP)
        self.assertIn(b"created [8x8] zero matrix.", out)
        out = c.line(b"list")
        self.assertIn(b"X: zero", out)
        self.assertIn(b"Y: zero", out)
        # `last` still reports the program's own history.
        out = c.line(b"last 3")
        self.assertIn(b"  zero 8 8\r\n  zero 8 8\r\n  list\r\n", out)

    def test_a_line_edited_in_the_middle_and_at_its_start(self):
        c = self.start()
        # "zero 1 16" with the cursor moved back before " 16" and a 2 typed there.
        self.assertIn(b"created [12x16] zero matrix.", c.line(b"zero 1 16" + LEFT * 3 + b"2"))
        # Ctrl-A to the start of the line, the missing letter typed there.
        self.assertIn(b"created [5x5] zero matrix.", c.line(b"ero 5 5" + CTRL_A + b"z"))
        # Ctrl-W removes the last word.
        self.assertIn(b"created [9x9] zero matrix.", c.line(b"zero 9 9 junk" + CTRL_W))

    def test_ctrl_r_finds_an_earlier_line(self):
        c = self.start()
        c.line(b"zero 7 3")
        c.line(b"version")
        self.assertIn(b"created [7x3] zero matrix.", c.line(CTRL_R + b"zero 7"))

    def test_tab_completes_commands_files_and_settings(self):
        with open(self.path("mydata_field.pgm"), "w") as f:
            f.write("P2\n2 2\n255\n0 255 255 0\n")
        c = self.start()
        self.assertIn(b"The version number is:", c.line(b"versi" + TAB))
        # An abbreviation typed so far completes to the whole name.
        self.assertIn(b"X: ---", c.line(b"lis" + TAB))
        self.assertIn(b"read in mydata_field.pgm: [2 x 2]", c.line(b"load myd" + TAB))
        c.line(b"set sha" + TAB + b"HEI" + TAB)
        self.assertIn(b"shader:      HEIGHT", c.line(b"set"))
        c.line(b"set echo" + TAB + b"T" + TAB)
        self.assertIn(b"echo_cmd:    TRUE", c.line(b"set"))

    def test_history_is_kept_for_the_next_run(self):
        c = self.start()
        c.line(b"zero 4 6")
        c.type(b"quit\r")
        c.wait()
        with open(os.path.join(self.dir, "state", "altorra", "history")) as f:
            self.assertEqual(f.read(), "zero 4 6\nquit\n")
        again = self.start()
        self.assertIn(b"created [4x6] zero matrix.", again.line(UP + UP))

    def test_history_without_xdg_state_home_lives_under_home(self):
        env = dict(self.env)
        del env["XDG_STATE_HOME"]
        c = self.start(env=env)
        c.line(b"zero 3 3")
        c.type(b"quit\r")
        c.wait()
        with open(os.path.join(self.dir, ".local", "state", "altorra", "history")) as f:
            self.assertEqual(f.read(), "zero 3 3\nquit\n")

    def test_the_viewer_prompt_keeps_its_own_history(self):
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            self.skipTest("no Xvfb")
        rd, wr = os.pipe()
        server = subprocess.Popen([xvfb, "-displayfd", str(wr), "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp"], pass_fds=[wr],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wr)
        try:
            with os.fdopen(rd) as f:
                number = f.readline().strip()
            env = dict(self.env, DISPLAY=":" + number)
            c = self.start(env=env)
            c.line(b"zero 32 32")
            c.type(b"view3d\r")
            c.expect(b"view>\rview>")
            c.type(b"p2\r")
            c.expect(b"view>\rview>")
            c.type(UP)
            c.expect(b"p2")  # the viewer's own last line comes back
            c.type(b"\x15Q\r")
            c.prompt()
            c.type(UP)
            c.expect(b"view3d")  # the main prompt's last line, not the viewer's
            c.type(b"\x15")
            state = os.path.join(self.dir, "state", "altorra")
            with open(os.path.join(state, "history")) as f:
                self.assertEqual(f.read(), "zero 32 32\nview3d\n")
            with open(os.path.join(state, "view_history")) as f:
                self.assertEqual(f.read(), "p2\nQ\n")
        finally:
            server.terminate()
            server.wait()

    # ---- Ctrl-C ----

    def test_ctrl_c_at_the_prompt_abandons_the_line(self):
        c = self.start()
        c.type(b"zero 5 5")
        c.expect(b"zero 5 5")
        c.type(CTRL_C)
        c.prompt()
        out = c.line(b"list")
        self.assertIn(b"X: ---", out)
        self.assertNotIn(b"created", c.buf)
        self.assertNotIn(b"Interrupted.", c.buf)

    def interrupt_long_command(self, setup, command):
        """Runs `command` after `setup`, presses Ctrl-C while it runs and
        checks that the top field is byte for byte what it was, and that the
        rest of the line was skipped."""
        c = self.start()
        for line in setup:
            c.line(line)
        c.line(b"save before.mat")
        c.type(command + b"; version\r")
        c.expect(command + b"; version\r\n")
        time.sleep(1.0)  # well inside the command
        c.type(CTRL_C)
        c.expect(b"Interrupted.\r\n")
        c.prompt()
        self.assertNotIn(b"The version number", c.buf)
        c.line(b"save after.mat")
        self.assertEqual(self.read("before.mat"), self.read("after.mat"))
        out = c.line(b"list")
        self.assertIn(b"X: rand", out)
        self.assertIn(b"Y: --- ", out)
        return c

    def test_ctrl_c_stops_a_long_crater_and_keeps_the_field(self):
        self.interrupt_long_command([b"random 1024 1024"], b"crater 100000000")

    def test_ctrl_c_stops_a_long_fillbasin_and_keeps_the_field(self):
        self.interrupt_long_command([b"random 1024 1024"], b"fillbasin 100000")

    def test_ctrl_c_ends_a_command_file_run_from_the_prompt(self):
        with open(self.path("long.cmd"), "w") as f:
            f.write("crater 100000000\nversion\n")
        c = self.start()
        c.line(b"zero 256 256")
        c.type(b"run long.cmd\r")
        c.expect(b"Reading command file long.cmd")
        time.sleep(1.0)
        c.type(CTRL_C)
        c.expect(b"Interrupted.\r\n")
        c.prompt()
        self.assertNotIn(b"The version number", c.buf)
        # Lines come from the terminal again.
        self.assertIn(b"X: zero", c.line(b"list"))

    def test_sigint_ends_a_command_file_with_status_130(self):
        with open(self.path("long.cmd"), "w") as f:
            f.write("zero 512 512\ncrater 100000000\nversion\n")
        p = subprocess.Popen([BIN, "long.cmd"], cwd=self.dir, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        got = b""
        while b"created [512x512]" not in got:
            chunk = p.stdout.read1(4096)
            self.assertTrue(chunk, got)
            got += chunk
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        rest, _ = p.communicate(timeout=WAIT)
        out = got + rest
        self.assertEqual(p.returncode, 130, out)
        self.assertTrue(out.endswith(b"Interrupted.\n"), out[-200:])
        self.assertNotIn(b"The version number", out)

    # ---- saves that are stopped ----

    def start_big_save(self):
        c = self.start()
        c.line(b"random 32 32")
        c.line(b"save big.png")
        self.old = self.read("big.png")
        c.line(b"random 8192 8192")
        c.type(b"save big.png\r")
        c.expect(b"Writing PNG file...")
        return c

    def test_an_interrupted_save_keeps_the_old_file(self):
        c = self.start_big_save()
        c.type(CTRL_C)
        c.expect(b"Interrupted.\r\n")
        c.prompt()
        self.assertEqual(self.read("big.png"), self.old)
        self.assertEqual(self.temporaries(), [])

    def test_sigterm_during_a_save_removes_the_temporary_file(self):
        c = self.start_big_save()
        os.kill(c.pid, signal.SIGTERM)
        st = c.wait()
        self.assertTrue(os.WIFSIGNALED(st) and os.WTERMSIG(st) == signal.SIGTERM)
        self.assertEqual(self.read("big.png"), self.old)
        self.assertEqual(self.temporaries(), [])

    def test_sighup_during_a_save_removes_the_temporary_file(self):
        c = self.start_big_save()
        os.kill(c.pid, signal.SIGHUP)
        st = c.wait()
        self.assertTrue(os.WIFSIGNALED(st) and os.WTERMSIG(st) == signal.SIGHUP)
        self.assertEqual(self.read("big.png"), self.old)
        self.assertEqual(self.temporaries(), [])


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
