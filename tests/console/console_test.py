#!/usr/bin/python3
"""The console as a person uses it: the real program on a pseudo-terminal,
driven by the keys typed (arrows, Tab, Ctrl-R, Ctrl-C), and signals sent to
a command file run and to a save.

Usage: console_test.py ALTORRA_BINARY [unittest arguments]

Every wait is for output (generous timeouts, nothing is timed), so the tests
hold on a slow, loaded machine.
"""
import fcntl
import os
import pty
import struct
import termios
import re
import resource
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
RIGHT = b"\x1b[C"
HOME = b"\x1b[H"
END = b"\x1b[F"
CTRL_Z = b"\x1a"
CTRL_A = b"\x01"
CTRL_C = b"\x03"
CTRL_R = b"\x12"
CTRL_W = b"\x17"
TAB = b"\t"


def waiting_for_a_key(pid):
    """True when the program is blocked waiting for input (a key, or a
    wake-up of its own) with no signal pending: what it had to draw is
    drawn."""
    try:
        with open("/proc/%d/wchan" % pid) as f:
            wchan = f.read()
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
    except OSError:
        return False
    pending = any(int(l.split()[1], 16) for l in status.splitlines() if l.startswith(("SigPnd:", "ShdPnd:")))
    return "poll" in wchan and not pending


def wait_until(check, what, timeout=WAIT):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.005)


class Console:
    """The program on a pseudo-terminal; everything it prints is kept."""

    def __init__(self, cwd, env, args=(), program=None):
        program = program or BIN
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(program, [program, *args], env)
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
        # The prompt is printed, then drawn again by the line editor; typed
        # keys are its own once it has the terminal in its mode.
        self.expect(b"Altorra>\rAltorra>")
        self.wait_editing()

    def wait_editing(self, timeout=WAIT):
        """Waits until the terminal is out of line mode (the editor reads it
        key by key): keys typed before would be taken as a line by the
        terminal. (The master side reports the terminal's modes.)"""
        end = time.monotonic() + timeout
        while termios.tcgetattr(self.fd)[3] & termios.ICANON:
            if time.monotonic() > end:
                raise AssertionError("the terminal stayed in line mode")
            time.sleep(0.005)

    def wait_idle(self, timeout=WAIT):
        """Waits until the program waits for a key with nothing left to draw."""
        wait_until(lambda: waiting_for_a_key(self.pid), "the program to wait for a key", timeout)

    def wait_sleeping(self, timeout=WAIT):
        """Waits until the program sleeps in `sleep` itself: the line has
        been read and the command has begun, so a Ctrl-C now ends the pause
        (sent before, it would abandon the line instead)."""
        def sleeping():
            try:
                with open("/proc/%d/wchan" % self.pid) as f:
                    return "nanosleep" in f.read()
            except OSError:
                return False
        wait_until(sleeping, "the program to sleep", timeout)

    def wait_running(self, timeout=WAIT):
        """Waits until the line typed is being run: the editor has handed the
        terminal back (line mode again)."""
        wait_until(lambda: termios.tcgetattr(self.fd)[3] & termios.ICANON, "the editor to end the line",
                   timeout)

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

    def terminal(self):
        """The name of the program's terminal (the pseudo-terminal's slave)."""
        return os.readlink("/proc/%d/fd/0" % self.pid)

    def stty(self):
        """`stty -a` of the program's terminal, as another program sees it."""
        return subprocess.run(["stty", "-a", "-F", self.terminal()], capture_output=True,
                              text=True, check=True).stdout

    def resize(self, rows, cols):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def wait_stopped(self, timeout=WAIT):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, st = os.waitpid(self.pid, os.WNOHANG | os.WUNTRACED)
            if pid and os.WIFSTOPPED(st):
                return
            self._read(0.1)
        raise AssertionError("the program did not stop; output:\n%r" % self.buf[-3000:])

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
        c = Console(self.dir, self.env if env is None else env, args)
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

    def test_tab_after_a_command_shows_what_its_row_says_comes_next(self):
        c = self.start()
        c.line(b"zero 8 8")
        # Where a number goes: the argument named under the line, with its
        # default and range; the line stays as typed and goes on.
        c.type(b"smooth " + TAB)
        c.expect(b"\nfactor: a number, 0.5 when left out (0 .. 1)\r")
        c.expect(b"Altorra>smooth ")
        c.wait_idle()
        c.line(b"0.25")
        c.type(b"lslope 0.1 " + TAB)
        c.expect(b"\ncount: a whole number, 1 when left out (1 or more)\r")
        c.expect(b"Altorra>lslope 0.1 ")
        c.wait_idle()
        c.line(b"3")
        # Beyond the row's words Tab shows nothing, and nothing is inserted.
        c.type(b"smooth 0.5 " + TAB)
        c.wait_idle()
        c.line(b"")
        self.assertNotIn(b"when left out", c.buf[c.buf.rfind(b"(1 or more)"):])
        self.assertIn(b"  smooth 0.25\r\n  lslope 0.1 3\r\n  smooth 0.5 \r\n", c.line(b"last 3"))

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
            c.wait_editing()
            c.type(b"p2\r")
            c.expect(b"view>\rview>")
            c.wait_editing()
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

    # ---- long lines, letters beyond ASCII, keys after a search ----

    def test_a_400_character_line_edited_in_the_middle(self):
        c = self.start()
        half = ";".join(["zero 2 2"] * 22)
        tail = " 9;" + half + ";list"
        line = half + ";zero 1" + tail
        self.assertGreater(len(line), 400)
        # Back into the middle of the line, a 2 typed there: zero 12 9.
        out = c.line(line.encode() + LEFT * len(tail) + b"2")
        self.assertIn(b"created [12x9] zero matrix.", out)
        self.assertEqual(out.count(b"created [2x2] zero matrix."), 44)
        self.assertIn(b"X: zero            [2 x 2]", out)
        with open(os.path.join(self.dir, "state", "altorra", "history")) as f:
            self.assertEqual(f.read(), half + ";zero 12" + tail + "\n")

    def test_a_letter_beyond_ascii_typed_into_a_file_name(self):
        # In the user's UTF-8 locale, and with no locale chosen at all.
        for extra in ({"LC_ALL": "C.UTF-8"}, {"LANG": "C.UTF-8"}, {}):
            with self.subTest(env=extra):
                c = self.start(env=dict(self.env, **extra))
                name = "donn\u00e9es-%d.pgm" % len(self.consoles)
                out = c.line(b"zero 4 4; save " + name.encode())
                self.assertIn(name.encode(), out)
                self.assertIn(name, os.listdir(self.dir))
                # The letter can be edited like any other: one Left, one
                # Backspace removes the whole letter.
                c.line(b"zero 2 2; save caf\xc3\xa9x.pgm" + LEFT * 5 + b"\x7f")
                self.assertIn("cafx.pgm", os.listdir(self.dir))

    def test_arrows_home_and_end_leave_a_search_and_act(self):
        c = self.start()
        c.line(b"zero 7 3")
        c.line(b"version")
        # Right leaves the search on the line found; nothing is typed into it.
        self.assertIn(b"created [7x3] zero matrix.", c.line(CTRL_R + b"zero 7" + RIGHT))
        # End goes to the end of the found line; a 0 typed there: zero 7 30.
        self.assertIn(b"created [7x30] zero matrix.", c.line(CTRL_R + b"zero 7" + END + b"0"))
        # Home to its start: the word typed there comes first.
        out = c.line(CTRL_R + b"zero 7 30" + HOME + b"version;")
        self.assertIn(b"The version number is:", out)
        self.assertIn(b"created [7x30] zero matrix.", out)
        # Up leaves the search and goes on through the history.
        self.assertIn(b"created [7x30] zero matrix.", c.line(CTRL_R + b"vers" + UP))
        # Home and End outside a search.
        self.assertIn(b"created [6x5] zero matrix.", c.line(b"ero 6" + HOME + b"z" + END + b" 5"))
        with open(os.path.join(self.dir, "state", "altorra", "history")) as f:
            self.assertNotIn("[", f.read())

    def test_ctrl_u_keeps_what_is_right_of_the_cursor(self):
        c = self.start()
        # "junk " left of the cursor goes, "zero 4 4" right of it stays.
        self.assertIn(b"created [4x4] zero matrix.", c.line(b"junk zero 4 4" + LEFT * 8 + b"\x15"))
        # At the end of the line Ctrl-U clears it all.
        out = c.line(b"bogus\x15version")
        self.assertIn(b"The version number is:", out)
        self.assertNotIn(b"not understood", out)

    def test_the_cursor_stands_beside_wide_characters(self):
        tmux = shutil.which("tmux")
        if not tmux:
            self.skipTest("no tmux")
        env = dict(self.env, TMUX_TMPDIR=self.dir, LANG="C.UTF-8")
        sock = ["-L", "altorra-wide"]

        def run(*args):
            return subprocess.run([tmux, *sock, *args], env=env, capture_output=True, text=True,
                                  check=True).stdout

        def cursor_at(column, shown):
            end = time.monotonic() + WAIT
            while True:
                x = int(run("display-message", "-p", "#{cursor_x}").strip())
                screen = run("capture-pane", "-p")
                if (x == column and shown in screen) or time.monotonic() > end:
                    return x, screen
                time.sleep(0.02)

        run("new-session", "-d", "-x", "60", "-y", "10", "env", "LANG=C.UTF-8", BIN)
        try:
            cursor_at(8, "Altorra>")
            run("send-keys", "save \u00e9\u65e5\u672cx")
            # "Altorra>save " is 13 columns, e and x 1 each, each of the two wide ones 2.
            self.assertEqual(cursor_at(19, "\u672cx")[0], 19)
            run("send-keys", "Left", "Left", "Left")
            self.assertEqual(cursor_at(14, "x")[0], 14)
            run("send-keys", "BSpace")
            self.assertEqual(cursor_at(13, "save \u65e5\u672cx")[0], 13)
            run("send-keys", "Z")
            self.assertEqual(cursor_at(14, "save Z\u65e5\u672cx")[0], 14)
            run("send-keys", "Right", "BSpace")
            self.assertEqual(cursor_at(14, "save Z\u672cx")[0], 14)
        finally:
            subprocess.run([tmux, *sock, "kill-server"], env=env, capture_output=True)

    def test_help_list_and_last_page_at_twelve_rows(self):
        with open(self.path("altorra.hlp"), "w") as f:
            f.write("".join("general %d\n" % k for k in range(30)) + "#load\nload it\n#end\n")
        c = self.start()
        c.resize(12, 80)
        c.type(b"help; version\r")
        c.expect(b"<return> for more-------")
        shown = c.buf[c.pos - 200:c.pos]
        self.assertIn(b"general 10 ", shown)  # eleven lines, then the pause
        self.assertNotIn(b"general 11", c.buf)
        c.type(b" ")
        c.expect(b"general 21 ")
        c.expect(b"<return> for more-------")
        self.assertNotIn(b"general 22", c.buf)
        c.type(b"q")  # the rest is not shown; the line goes on
        c.expect(b"The version number is:")
        c.prompt()
        self.assertNotIn(b"general 22", c.buf)
        # A text that fits is not paged.
        self.assertNotIn(b"for more", c.line(b"help load"))
        # list: a stack of 20 slots is 21 lines.
        c.line(b"set stacksize 20")
        c.type(b"list\r")
        c.expect(b"<return> for more-------")
        page = c.buf[c.buf.rfind(b"list"):]
        self.assertIn(b"11: ---", page)  # X to 11: eleven lines, then the pause
        self.assertNotIn(b"12: ---", page)
        c.type(b"\r")
        c.expect(b"20: ---")
        c.prompt()
        # last, with its own pause left to the terminal's height.
        for k in range(30):
            c.line(b"# line %d" % k)
        c.type(b"last 30\r")
        c.expect(b"<return> for more-------")
        page = c.buf[c.buf.rfind(b"last 30"):]
        self.assertEqual(page.count(b"  # line"), 10)  # the heading and ten lines
        c.type(b"q")
        c.prompt()

    def test_last_shows_whole_lines_at_the_terminal(self):
        c = self.start()
        long_line = b"# " + b"w" * 120 + b" end"
        c.line(long_line)
        self.assertIn(b"  " + long_line + b"\r\n", c.line(b"last 2"))

    def test_a_directory_completes_with_a_slash(self):
        os.mkdir(self.path("subdir"))
        with open(self.path("subdir/inner.pgm"), "w") as f:
            f.write("P2\n2 2\n255\n0 255 255 0\n")
        with open(self.path("with space.pgm"), "w") as f:
            f.write("P2\n2 2\n255\n0 255 255 0\n")
        c = self.start()
        out = c.line(b"load subd" + TAB + b"inn" + TAB)
        self.assertIn(b"read in subdir/inner.pgm: [2 x 2]", out)
        # A name with a blank is offered quoted.
        out = c.line(b"load wi" + TAB)
        self.assertIn(b'read in with space.pgm: [2 x 2]', out)
        # qu completes to quit alone (the guard word qui is no command).
        out = c.line(b"qu" + TAB + b"\x15version")
        self.assertIn(b"it ", out)
        self.assertIn(b"The version number is:", out)

    def test_names_with_blanks_and_semicolons_complete_quoted(self):
        os.mkdir(self.path("my dir"))
        for name in ("my dir/in;ner.pgm", "a b1.pgm", "a b2.pgm"):
            with open(self.path(name), "w") as f:
                f.write("P2\n2 2\n255\n0 255 255 0\n")
        c = self.start()
        # A directory stays open in its quote, ready for what is in it.
        out = c.line(b"load my" + TAB + b"in" + TAB + b"; version")
        self.assertIn(b"read in my dir/in;ner.pgm: [2 x 2]", out)
        self.assertIn(b"The version number is:", out)
        # Two names: the part they share, quoted and open; then the one.
        out = c.line(b"load a" + TAB + b"2" + TAB)
        self.assertIn(b"read in a b2.pgm: [2 x 2]", out)
        # A word begun with a quote, and one with a backslash, complete too.
        self.assertIn(b"read in a b1.pgm: [2 x 2]", c.line(b'load "a b1' + TAB))
        self.assertIn(b"read in a b1.pgm: [2 x 2]", c.line(b"load a\\ b1" + TAB))
        with open(os.path.join(self.dir, "state", "altorra", "history")) as f:
            self.assertEqual(f.read().splitlines()[:2],
                             ['load "my dir/in;ner.pgm" ; version', 'load "a b2.pgm" '])

    # ---- the terminal when the program stops, ends or is resized ----

    def test_ctrl_z_then_fg_gives_the_terminal_back_as_it_was(self):
        # A shell with job control (one that leaves the terminal's modes
        # alone) runs the program, as a person would.
        if not os.access("/bin/dash", os.X_OK):
            self.skipTest("no dash")
        sh = Console(self.dir, dict(self.env, PS1="$ ", ENV="/dev/null"), ["-i"],
                     program="/bin/dash")
        self.consoles.append(sh)
        sh.expect(b"$ ")

        def shell_line(keys):
            sh.type(keys + b"\r")
            sh.expect(b"\r\n")
            sh.expect(b"$ ")

        shell_line(b"stty -a > before.txt")
        sh.type(BIN.encode() + b"\r")
        sh.prompt()
        sh.type(b"zero 3")
        sh.expect(b"zero 3")
        sh.type(CTRL_Z)
        sh.expect(b"$ ")
        shell_line(b"stty -a > during.txt")
        sh.type(b"fg\r")
        sh.expect(b"Altorra>zero 3")  # the line is drawn again
        self.assertIn(b"created [3x3] zero matrix.", sh.line(b" 3"))
        sh.type(b"quit\r")
        sh.expect(b"$ ")
        shell_line(b"stty -a > after.txt")
        before = self.read("before.txt")
        self.assertEqual(self.read("during.txt"), before)
        self.assertEqual(self.read("after.txt"), before)

    def test_sigterm_and_sighup_at_the_prompt_give_the_terminal_back(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                c = self.start()
                # The terminal's modes while a command runs (the editor has
                # handed it back): those the program found.
                c.type(b"sleep 300\r")
                c.wait_running()
                before = c.stty()
                c.wait_sleeping()
                c.type(CTRL_C)
                c.expect(b" of 300 seconds\r\nInterrupted.\r\n")
                c.prompt()
                c.type(b"zero")
                c.expect(b"zero")
                # Held open here, so that the terminal outlives the program.
                keep = os.open(c.terminal(), os.O_RDWR | os.O_NOCTTY)
                try:
                    os.kill(c.pid, sig)
                    st = c.wait()
                    self.assertTrue(os.WIFSIGNALED(st) and os.WTERMSIG(st) == sig)
                    after = subprocess.run(["stty", "-a"], stdin=keep, capture_output=True,
                                           text=True, check=True).stdout
                finally:
                    os.close(keep)
                self.assertEqual(after, before)

    def test_a_resize_redraws_the_line_being_edited(self):
        c = self.start()
        c.resize(24, 40)
        c.line(b"version")
        c.type(b"zero 5 5" + b" " * 60 + b"; version")
        c.expect(b"rsion")
        c.wait_idle()  # the drawing of the typed line is over
        c.resize(24, 120)
        c.expect(b"\x1b[J")  # the old drawing is cleared ...
        c.expect(b"Altorra>zero 5 5")  # ... and the line drawn again from its prompt
        out = c.line(b"")
        self.assertIn(b"created [5x5] zero matrix.", out)
        self.assertIn(b"The version number is:", out)

    def test_a_wrapped_line_stays_one_line_on_the_screen_when_the_window_changes(self):
        tmux = shutil.which("tmux")
        if not tmux:
            self.skipTest("no tmux")
        env = dict(self.env, TMUX_TMPDIR=self.dir)
        sock = ["-L", "altorra-test"]

        def run(*args):
            return subprocess.run([tmux, *sock, *args], env=env, capture_output=True, text=True,
                                  check=True).stdout

        def screen_after(check):
            end = time.monotonic() + WAIT
            while True:
                shown = run("capture-pane", "-p")
                if check(shown) or time.monotonic() > end:
                    return shown
                time.sleep(0.1)

        run("new-session", "-d", "-x", "40", "-y", "20", BIN)
        pid = int(run("display-message", "-p", "#{pane_pid}").strip())
        tty = run("display-message", "-p", "#{pane_tty}").strip()

        def width():
            fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
            try:
                return struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))[1]
            finally:
                os.close(fd)

        try:
            screen_after(lambda s: "Altorra>" in s)
            run("send-keys", "zero 5 5" + " " * 60 + "; version")
            screen_after(lambda s: "rsion" in s)
            for k, width_wanted in enumerate(("100", "30", "50")):
                run("resize-window", "-x", width_wanted, "-y", "20")
                # The terminal has its new width (SIGWINCH is sent with it),
                # and the program has dealt with the signal.
                wait_until(lambda: width() == int(width_wanted), "the new width")
                wait_until(lambda: waiting_for_a_key(pid), "the program to wait for a key")
                # A key typed after the change draws the line again.
                run("send-keys", str(k))
                shown = screen_after(lambda s: "; version%d" % k in s and s.count("Altorra>") == 1)
                self.assertEqual(shown.count("Altorra>"), 1, "at width %s:\n%s" % (width_wanted, shown))
                run("send-keys", "BSpace")
                screen_after(lambda s: "; version%d" % k not in s)
            run("send-keys", "Enter")
            shown = screen_after(lambda s: "The version number" in s)
            self.assertIn("created [5x5] zero matrix.", shown)
        finally:
            subprocess.run([tmux, *sock, "kill-server"], env=env, capture_output=True)

    # ---- history shared between programs ----

    def test_two_programs_appending_while_a_third_trims_lose_no_line(self):
        state = os.path.join(self.dir, "state", "altorra")
        os.makedirs(state)
        with open(os.path.join(state, "history"), "w") as f:
            f.write("".join("old %d\n" % k for k in range(2000)))
        a, b, t = self.start(), self.start(), self.start()
        typed = []
        for k in range(5):
            for c, who in ((a, "a"), (b, "b"), (t, "t")):
                line = "# %s %d" % (who, k)
                c.line(line.encode())
                typed.append(line)
        with open(os.path.join(state, "history")) as f:
            kept = f.read().splitlines()
        self.assertLessEqual(len(kept), 2000)
        self.assertEqual(kept[-len(typed):], typed)
        self.assertEqual(kept[0], "old %d" % (2000 - (len(kept) - len(typed))))

    # ---- the pause of `last` ----

    def fill_history(self, c, n=30):
        for k in range(n):
            c.line(b"# line %d" % k)

    def test_ctrl_c_at_the_pause_of_last_stops_at_once(self):
        c = self.start()
        self.fill_history(c)
        c.type(b"last 500; version\r")
        c.expect(b"<return> for more-------")
        self.ctrl_c_ends_the_line(c)
        self.assertIn(b"created [2x2]", c.line(b"zero 2 2"))

    def test_a_line_typed_at_the_pause_of_last_is_kept(self):
        c = self.start()
        self.fill_history(c, 60)
        c.type(b"last 500\r")
        c.expect(b"<return> for more-------")
        c.type(b" ")  # space, like Return, shows more
        c.expect(b"  # line 45\r\n")
        c.expect(b"<return> for more-------")
        c.type(b"version\r")
        c.expect(b"The version number is:")
        self.assertNotIn(b"  # line 46", c.buf)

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

    def ctrl_c_ends_the_line(self, c):
        """Ctrl-C: "Interrupted.", the prompt, and the rest of the line
        (a `version`) not run."""
        c.type(CTRL_C)
        c.expect(b"Interrupted.\r\n")
        c.prompt()
        self.assertNotIn(b"The version number", c.buf)

    def test_ctrl_c_stops_the_text_commands_at_the_terminal(self):
        c = self.start()
        c.line(b"random 256")
        for command in (b"tshow 1000000000", b"tshow 78 1000000000", b"histogram 1000000000",
                        b"asin; asin"):
            with self.subTest(command=command):
                c.type(command + b"; version\r")
                c.expect(command + b"; version\r\n")
                while len(c.buf) < c.pos + 1000:  # it has begun printing
                    c._read(0.5)
                self.ctrl_c_ends_the_line(c)

    def test_a_line_of_5000_characters_at_the_prompt(self):
        c = self.start()
        line = ";".join(["zero 3 3"] * 560) + ";list"
        self.assertGreater(len(line), 5000)
        out = c.line(line.encode())
        self.assertEqual(out.count(b"created [3x3] zero matrix."), 560)
        self.assertIn(b"X: zero", out)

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
        c.expect(b".")  # its first progress mark: the command runs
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
        c.expect(b"crater 100000000\r\n.")  # crater's first progress mark: it runs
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
        # crater's first progress mark: the command runs.
        while b"crater 100000000\n." not in got:
            chunk = p.stdout.read1(4096)
            self.assertTrue(chunk, got)
            got += chunk
        p.send_signal(signal.SIGINT)
        rest, _ = p.communicate(timeout=WAIT)
        out = got + rest
        self.assertEqual(p.returncode, 130, out)
        self.assertTrue(out.endswith(b"Interrupted.\n"), out[-200:])
        self.assertNotIn(b"The version number", out)

    def test_sigint_stops_tshow_of_a_billion_columns_written_to_a_file(self):
        with open(self.path("huge.cmd"), "w") as f:
            f.write("random 64\ntshow 1000000000\nversion\n")
        def cap_the_file():
            # A program that did not stop would fill the disk: its writes fail
            # beyond 1 GB instead (and it would not end with status 130).
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        with open(self.path("huge.out"), "wb") as out:
            p = subprocess.Popen([BIN, "huge.cmd"], cwd=self.dir, env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=out, preexec_fn=cap_the_file)
            try:
                while os.path.getsize(self.path("huge.out")) < 100000:  # the picture is under way
                    self.assertIsNone(p.poll())
                    time.sleep(0.01)
                p.send_signal(signal.SIGINT)
                # The whole picture is 64 GB: only a stop at SIGINT ends it.
                p.wait(timeout=WAIT)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        self.assertEqual(p.returncode, 130)
        with open(self.path("huge.out"), "rb") as f:
            f.seek(-200, os.SEEK_END)
            self.assertTrue(f.read().endswith(b"\nInterrupted.\n"))
        os.unlink(self.path("huge.out"))

    def runaway(self, lines, delay):
        """Runs the command file `lines`, its output read from a pipe and
        thrown away; SIGINT after `delay` seconds. Returns the exit status,
        after failing the test if the program outlives SIGINT by far."""
        with open(self.path("run.cmd"), "w") as f:
            f.write("".join(l + "\n" for l in lines))
        p = subprocess.Popen([BIN, "run.cmd"], cwd=self.dir, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        try:
            # The delay counts from the program's first prompt: SIGINT before
            # it has set its handler (a slow start under the sanitizers) would
            # test the start, not the command.
            start, seen = time.monotonic() + WAIT, b""
            while time.monotonic() < start and p.poll() is None and b"Altorra>" not in seen:
                if select.select([p.stdout], [], [], 0.05)[0]:
                    seen += os.read(p.stdout.fileno(), 1 << 20)
            end = time.monotonic() + delay
            while time.monotonic() < end and p.poll() is None:
                if select.select([p.stdout], [], [], 0.05)[0]:
                    os.read(p.stdout.fileno(), 1 << 20)
            p.send_signal(signal.SIGINT)
            end = time.monotonic() + WAIT
            while time.monotonic() < end:
                if select.select([p.stdout], [], [], 0.05)[0] and not os.read(p.stdout.fileno(), 1 << 20):
                    break
            p.wait(timeout=1)
        except subprocess.TimeoutExpired:
            self.fail("still running after SIGINT: %r" % lines)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
        return p.returncode

    # The commands that print as much as their numbers ask for, and the ones
    # that print fixed texts; each after a field to work on.
    RUNAWAY_TEXT = [
        "tshow 1000000000", "tshow 78 1000000000", "tshow 100000 100000", "tshow 2000000000 2000000000",
        "histogram 1000000000", "histogram 2147483647", "asin", "list", "last 1000000000", "ls", "gls",
        "help", "help formats", "set", "list variables", "seed",
    ]
    RUNAWAY_SETUP = ["random 64", "random 2048", "fracsyn 256", "zero 8 8", "gauss", "ring",
                     "crater 100000000", "fillbasin 100000", "random 2048; * 3"]

    def test_sigint_stops_every_text_command_of_any_size(self):
        for text in self.RUNAWAY_TEXT:
            with self.subTest(command=text):
                status = self.runaway(["random 2048", text, text], 0.3)
                self.assertIn(status, (0, 1, 130))  # 1: a command failed

    def test_sigint_stops_random_command_files(self):
        import random
        rng = random.Random(20)
        for k in range(24):
            lines = [rng.choice(self.RUNAWAY_SETUP) for _ in range(rng.randint(1, 3))]
            lines += [rng.choice(self.RUNAWAY_TEXT + self.RUNAWAY_SETUP) for _ in range(rng.randint(1, 4))]
            rng.shuffle(lines)
            with self.subTest(lines=lines):
                self.assertIn(self.runaway(lines, rng.choice([0.05, 0.2, 0.5])), (0, 1, 130))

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
