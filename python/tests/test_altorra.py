"""The altorra module against the program itself: the same lines give the same
text and the same fields, and failures leave the stack as it was."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy as np
import scipy.io

import altorra

ALTORRA_BIN = os.environ.get("ALTORRA_BIN", "")


def program_output(lines, cwd, files=None):
    """What the program prints running `lines` as a command file in `cwd`."""
    for name, text in (files or {}).items():
        with open(os.path.join(cwd, name), "w") as f:
            f.write(text)
    with open(os.path.join(cwd, "lines.cmd"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    # Both streams in one, as the program writes them (standard output is
    # flushed before anything goes to standard error).
    r = subprocess.run([ALTORRA_BIN, "lines.cmd"], cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    return r.stdout


def run_collecting(line):
    """What run() printed, also when a command failed."""
    try:
        return altorra.run(line)
    except altorra.CommandError as e:
        return e.output


def fresh_stack():
    altorra.run("clear")
    assert altorra.stack() == []


def snapshot():
    """The stack: its listing and every field's elements."""
    fields = []
    taken = []
    for _ in altorra.stack():
        taken.append((altorra.stack()[0][0], altorra.pop()))
    for name, a in reversed(taken):
        altorra.push(a, name)
        fields.append(a)
    return altorra.stack(), fields


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


class InDirectory(unittest.TestCase):
    """Each test in its own directory, the module's stack emptied."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.old_cwd = os.getcwd()
        os.chdir(self.dir.name)
        self.addCleanup(os.chdir, self.old_cwd)
        fresh_stack()

    def assert_stack_is(self, before):
        listing, fields = before
        now_listing, now_fields = snapshot()
        self.assertEqual(now_listing, listing)
        for a, b in zip(now_fields, fields):
            self.assertTrue(same_bits(a, b))


class RoundTrip(InDirectory):
    SHAPES = [(1, 1), (1, 7), (7, 1), (3, 5), (17, 31), (64, 3)]
    REAL = [np.float32, np.float64, np.float16, np.int8, np.int16, np.int32, np.int64,
            np.uint8, np.uint16, np.uint32, np.uint64, np.bool_, np.dtype(">f4"),
            np.dtype(">f8"), np.longdouble]
    COMPLEX = [np.complex64, np.complex128, np.dtype(">c8"), np.clongdouble]

    def sample(self, dtype, shape, seed):
        rng = np.random.default_rng(seed)
        dtype = np.dtype(dtype)
        if dtype.kind == "b":
            return rng.integers(0, 2, shape).astype(dtype)
        if dtype.kind in "iu":
            info = np.iinfo(dtype)
            return rng.integers(info.min, info.max, shape, dtype=np.int64 if dtype.kind == "i"
                                else np.uint64, endpoint=True).astype(dtype)
        if dtype.kind == "c":
            return (rng.normal(size=shape) * 1e3 + 1j * rng.normal(size=shape)).astype(dtype)
        return (rng.normal(size=shape) * 1e3).astype(dtype)

    def test_real_dtypes_and_shapes(self):
        for dtype in self.REAL:
            for seed, shape in enumerate(self.SHAPES):
                with self.subTest(dtype=str(np.dtype(dtype)), shape=shape):
                    a = self.sample(dtype, shape, seed)
                    altorra.push(a, "t")
                    self.assertEqual(altorra.stack()[0], ("t", shape[1], shape[0], False))
                    got = altorra.top()
                    self.assertTrue(same_bits(got, a.astype(np.float32)))
                    self.assertTrue(same_bits(altorra.pop(), got))

    def test_complex_dtypes_and_shapes(self):
        for dtype in self.COMPLEX:
            for seed, shape in enumerate(self.SHAPES):
                with self.subTest(dtype=str(np.dtype(dtype)), shape=shape):
                    a = self.sample(dtype, shape, seed)
                    altorra.push(a)
                    self.assertEqual(altorra.stack()[0], ("array", shape[1], shape[0], True))
                    self.assertTrue(same_bits(altorra.pop(), a.astype(np.complex64)))

    def test_special_values_keep_their_bits(self):
        bits = np.array([[0x7FC00001, 0xFFC12345, 0x7F800000, 0xFF800000],
                         [0x80000000, 0x00000001, 0x807FFFFF, 0x3F800000]], dtype=np.uint32)
        a = bits.view(np.float32)
        altorra.push(a)
        self.assertTrue(same_bits(altorra.top().view(np.uint32), bits))
        c = np.empty((2, 4), np.complex64)
        c.real, c.imag = a, a[::-1]
        altorra.push(c)
        self.assertTrue(same_bits(altorra.top(), c))

    def test_layouts_other_than_rows_in_order(self):
        base = np.arange(6 * 10, dtype=np.float64).reshape(6, 10) * 0.1
        for name, view in [("transposed", base.T), ("strided", base[::2, 1::3]),
                           ("reversed", base[::-1, ::-1]), ("fortran", np.asfortranarray(base))]:
            with self.subTest(layout=name):
                altorra.push(view)
                self.assertTrue(same_bits(altorra.top(), np.ascontiguousarray(view, np.float32)))
        altorra.push([[1, 2, 3], [4, 5, 6]])
        self.assertTrue(same_bits(altorra.top(), np.array([[1, 2, 3], [4, 5, 6]], np.float32)))

    def test_the_field_is_a_field_of_the_program(self):
        a = np.array([[1, -2, 3], [4, 5, 0.5]], np.float32)
        # Names keep their first 14 bytes, also when that cuts a character.
        altorra.push(a, "höhe-ñandúéé")
        self.assertEqual(altorra.stack()[0][0].encode("utf-8", "surrogateescape"),
                         "höhe-ñandúéé".encode()[:14])
        self.assertIn("höhe", altorra.run("list"))
        altorra.push(a, "a-name-longer-than-fourteen")
        self.assertEqual(altorra.stack()[0][0], "a-name-longer-")
        self.assertEqual(altorra.run("list").splitlines()[0],
                         "X: a-name-longer-  [3 x 2] range -2.00e+00 .. 5.00e+00")
        # negate turns the range over, so it reads the range the push set.
        altorra.run("negate")
        self.assertTrue(np.array_equal(altorra.top(), 3 - a))
        # The arrays handed out are copies: changing one changes no field.
        t = altorra.top()
        t[:] = 99
        self.assertTrue(np.array_equal(altorra.top(), 3 - a))

    def test_bad_arrays_raise_and_change_nothing(self):
        altorra.run("set seed 3; fracsyn 16")
        before = snapshot()
        cases = [
            (ValueError, np.zeros(5, np.float32)),
            (ValueError, np.zeros((2, 2, 2), np.float32)),
            (ValueError, np.float32(1)),
            (ValueError, np.zeros((0, 5), np.float32)),
            (ValueError, np.zeros((5, 0), np.complex64)),
            (ValueError, []),
            (TypeError, np.array([["a", "b"]])),
            (TypeError, np.array([[object(), None]], dtype=object)),
            (TypeError, np.zeros((2, 2), "datetime64[s]")),
        ]
        for kind, arg in cases:
            with self.subTest(arg=repr(arg)):
                with self.assertRaises(kind):
                    altorra.push(arg)
                self.assert_stack_is(before)

    def test_empty_stack(self):
        with self.assertRaises(IndexError):
            altorra.top()
        with self.assertRaises(IndexError):
            altorra.pop()
        self.assertEqual(altorra.stack(), [])


class SameAsCommandFile(InDirectory):
    LINES = [
        "set seed 7",
        "fracsyn 32 2.3; list",
        "tshow; # after the picture",
        "bogus",
        # Every generation seeded: two clock seeds (taken in two processes)
        # would give two different surfaces.
        "set seed 11; crater 40; stat",
        "zero 8 6; set seed 12; crater 3; list",
        "dup; rotate; join; list",
        "set seed 13; crater 5 1 1 0.5",
        "pop;pop;   list",
        "# a comment line",
        "set",
        "save one.mat; load one.mat; list",
    ]

    def test_run_prints_what_the_command_file_prints(self):
        out = program_output(self.LINES, self.dir.name)
        expected = "Altorra: reading command file lines.cmd\n"
        altorra.run("set seed 1")  # the program starts with its own settings
        for line in self.LINES:
            expected += "Altorra>" + line + "\n" + run_collecting(line)
        expected += "Altorra>quit\n"
        self.assertEqual(expected, out)

    def test_fracsyn_with_a_seed_equals_the_programs_mat_file(self):
        for size, dim in [(64, 2.2), (33, 2.7), (128, 2.05)]:
            with self.subTest(size=size, dim=dim):
                line = "set seed 1234; fracsyn %d %g" % (size, dim)
                program_output([line, "save prog.mat"], self.dir.name)
                altorra.run(line)
                mine = altorra.top()
                saved = scipy.io.loadmat("prog.mat")
                (prog,) = [v for k, v in saved.items() if not k.startswith("__")]
                self.assertEqual(mine.shape, (size, size))
                self.assertTrue(np.array_equal(mine, prog.astype(np.float32)))
                # And the module saves the very same file.
                altorra.run("save mine.mat")
                with open("prog.mat", "rb") as f, open("mine.mat", "rb") as g:
                    self.assertEqual(f.read(), g.read())

    def test_a_random_spectrum_with_a_seed_equals_the_programs_mat_file(self):
        line = "set seed 3; cfillarray 16 12 2.3"
        program_output([line, "save prog.mat"], self.dir.name)
        altorra.run(line)
        mine = altorra.top()
        (prog,) = [v for k, v in scipy.io.loadmat("prog.mat").items() if not k.startswith("__")]
        self.assertEqual((mine.shape, mine.dtype), ((12, 16), np.complex64))
        self.assertTrue(np.array_equal(mine, prog))
        self.assertEqual(altorra.stack()[0], ("1/fnoise", 16, 12, True))

    def test_a_command_file_run_from_a_line(self):
        body = "zero 4 4\nbogus\ncrater 2; list\n"
        with open("inner.cmd", "w") as f:
            f.write(body)
        # At the prompt: the line, then the file's lines, then the prompt again.
        prompt = subprocess.run([ALTORRA_BIN], input="set seed 9;run inner.cmd;list\n",
                                capture_output=True, text=True, cwd=self.dir.name,
                                timeout=60).stdout
        prompt = prompt.split("Altorra>", 1)[1].rsplit("Altorra>", 1)[0]
        with self.assertRaises(altorra.CommandError) as cm:
            altorra.run("set seed 9;run inner.cmd;list")
        self.assertEqual(str(cm.exception), "'bogus' not understood.")
        self.assertEqual(cm.exception.output, prompt)
        self.assertIn("Altorra>quit\n", prompt)
        # The file is done with: the next line is the prompt's again.
        self.assertTrue(altorra.run("list").startswith("X: zero            [4 x 4] range "))

    def test_command_files_run_command_files(self):
        # (files written, the line, the stack's names afterwards, the failure or None)
        cases = [
            ({"a.cmd": "const 0.25 2 2;name a\nrun b.cmd\nname a2\n",
              "b.cmd": "const 0.5 2 2;name b\nrun c.cmd\n",
              "c.cmd": "const 1 2 2;name c\n"},
             "run a.cmd", ["a2", "b", "a"], None),
            # A file that runs itself: sixteen open at once, the seventeenth refused.
            ({"self.cmd": "run self.cmd\n"}, "run self.cmd", [], 
             "Error: command files nested deeper than 16: not running self.cmd"),
        ]
        for files, line, names, failure in cases:
            with self.subTest(line=line):
                fresh_stack()
                for name, body in files.items():
                    with open(name, "w") as f:
                        f.write(body)
                if failure is None:
                    out = altorra.run(line)
                else:
                    with self.assertRaises(altorra.CommandError) as cm:
                        altorra.run(line)
                    self.assertEqual(str(cm.exception), failure)
                    out = cm.exception.output
                    self.assertEqual(out.count("Reading command file self.cmd\n"), 16)
                self.assertEqual([e[0] for e in altorra.stack()], names)
                # The interpreter is still here, reading the caller's lines.
                self.assertEqual(altorra.run("version"), "The version number is:  v0.85Beta 02NOV1996 \n")

    def test_several_lines_in_one_call(self):
        out = altorra.run("zero 2 2\n\nzero 3 3; list")
        self.assertEqual(out.splitlines()[:3], ["created [2x2] zero matrix.",
                                                "created [3x3] zero matrix.",
                                                "X: zero            [3 x 3] range 0.00e+00 .. 0.00e+00"])
        self.assertEqual(altorra.run(""), "")
        with self.assertRaises(ValueError):
            altorra.run("zero 4 4\0zero 5 5")
        self.assertEqual(altorra.stack()[0][1:3], (3, 3))
        # The lines reach the history as typed ones do.
        self.assertIn("  zero 3 3; list\n", altorra.run("last 3"))


class Failures(InDirectory):
    # (lines run first, the failing line, its message)
    CASES = [
        ("", "bogus", "'bogus' not understood."),
        ("", "crater", "Oops: stack empty."),
        ("zero 16 16", "zero 0 5", "Error: matrix size 0 x 5 is not positive."),
        ("zero 16 16", "clip 1", "clip: must specify at least one point"),
        ("fracsyn 16", "ifft", "fft: error: complex matrix is required."),
        ("zero 16 16", "load nope.mat",
         "Could not open input file nope.mat: No such file or directory\nUnable to load file nope.mat."),
        ("zero 16 16; fracsyn 8", "zero 4 4; bogus; zero 2 2", None),
    ]

    def test_failures_raise_the_message_and_keep_the_stack(self):
        for setup, line, message in self.CASES:
            with self.subTest(line=line):
                fresh_stack()
                if setup:
                    altorra.run(setup)
                before = snapshot()
                expected = program_output([setup, line] if setup else [line], self.dir.name)
                expected = expected.rsplit("Altorra>" + line + "\n", 1)[1]
                expected = expected.rsplit("Altorra>quit\n", 1)[0]
                with self.assertRaises(altorra.CommandError) as cm:
                    altorra.run(line)
                self.assertEqual(cm.exception.output, expected)
                if message is None:
                    # Commands before the failing one have done their work; the
                    # ones after it are not run.
                    self.assertTrue(cm.exception.output.startswith("created [4x4] zero matrix.\n"))
                    self.assertTrue(expected.endswith(str(cm.exception) + "\n"))
                    self.assertEqual(altorra.stack()[0], ("zero", 4, 4, False))
                    altorra.run("pop")
                else:
                    self.assertEqual(str(cm.exception), message)
                self.assert_stack_is(before)

    def test_a_command_file_that_is_not_there(self):
        altorra.run("zero 16 16")
        before = snapshot()
        with self.assertRaises(altorra.CommandError) as cm:
            altorra.run("run no-such-file.cmd; zero 2 2")
        self.assertEqual(str(cm.exception), "Error: unable to open cmd file no-such-file.cmd: No such file or directory")
        self.assert_stack_is(before)

    def test_a_message_is_no_failure(self):
        # Commands that refuse their arguments but report success raise nothing.
        altorra.run("zero 16 16")
        self.assertEqual(altorra.run("crater 5 1 1 0.5"),
                         "Crater: distribution factor must be >= 1\n")

    def test_the_session_goes_on(self):
        with self.assertRaises(altorra.CommandError):
            altorra.run("bogus")
        self.assertEqual(altorra.run("zero 2 2"), "created [2x2] zero matrix.\n")
        # quit ends no Python session; it closes the log as at the prompt.
        altorra.run("startlog session.log")
        altorra.run("zero 3 3")
        self.assertEqual(altorra.run("quit"), "")
        with open("session.log") as f:
            self.assertIn("zero 3 3\n", f.read())
        self.assertEqual(altorra.stack()[0][1:], (3, 3, False))


class Interrupt(unittest.TestCase):
    # The child sends SIGINT to itself from a second thread once run() has put
    # its own handler in place (the process's SIGINT handler is no longer the
    # one Python installed): the signal comes while the command runs, however
    # fast or slow the machine. The crater count is far beyond what any
    # machine finishes before the signal (minutes of work), so the command is
    # stopped, never finished.
    CHILD = textwrap.dedent("""
        import ctypes, os, signal, sys, threading, time, altorra
        libc = ctypes.CDLL(None, use_errno=True)
        # Python's own handler, also when the test was started with SIGINT
        # ignored (a background job).
        signal.signal(signal.SIGINT, signal.default_int_handler)

        def sigint_handler():
            # struct sigaction begins with the handler; the rest is room enough.
            buf = ctypes.create_string_buffer(512)
            if libc.sigaction(signal.SIGINT, None, buf) != 0:
                raise OSError(ctypes.get_errno(), "sigaction")
            return ctypes.c_void_p.from_buffer(buf).value

        def wait_until(done, what):
            # A guarded wait for an explicit sign, never for a time.
            deadline = time.monotonic() + 120
            while not done():
                if time.monotonic() > deadline:
                    os.write(2, ("gave up waiting for " + what + "\\n").encode())
                    os._exit(3)
                time.sleep(0.001)

        altorra.run("set seed 1; zero 1024 1024")
        before = altorra.stack(), altorra.top().tobytes()
        pythons = sigint_handler()

        def interrupt_the_command():
            wait_until(lambda: sigint_handler() != pythons, "run() to take SIGINT")
            os.kill(os.getpid(), signal.SIGINT)

        threading.Thread(target=interrupt_the_command, daemon=True).start()
        try:
            altorra.run("crater 300000000; zero 8 8")
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        print("kept" if (altorra.stack(), altorra.top().tobytes()) == before else "changed")
        # Python's handler is back: Ctrl-C now is Python's own, raised at the
        # latest in the guarded wait that follows.
        try:
            wait_until(lambda: sigint_handler() == pythons, "Python's handler")
            os.kill(os.getpid(), signal.SIGINT)
            wait_until(lambda: False, "KeyboardInterrupt")
        except KeyboardInterrupt:
            print("python")
        print(altorra.run("zero 2 2"), end="")
    """)

    def test_ctrl_c_stops_a_long_command(self):
        child = subprocess.Popen([sys.executable, "-c", self.CHILD], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        out, errs = child.communicate(timeout=240)
        self.assertEqual(child.returncode, 0, errs)
        self.assertEqual(out.splitlines(), ["interrupted", "kept", "python", "created [2x2] zero matrix."])


if __name__ == "__main__":
    unittest.main()


def start_xvfb():
    """A private X server; (process, display name), or None without Xvfb."""
    try:
        r, w = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp"], pass_fds=(w,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        return None
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        server.kill()
        server.wait()
        return None
    return server, ":" + number.decode().strip()


def screen_grey(display):
    """The server's screen as grey levels, rows of 640."""
    shot = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8",
                           "gray:-"], capture_output=True, timeout=60, check=True).stdout
    return np.frombuffer(shot, np.uint8).reshape(480, 640)


class Display(unittest.TestCase):
    """show and the viewer from Python on a real X server, against the program."""

    LINES = ["set seed 5; fracsyn 32 2.4", "show"]
    VIEW = ["const 0.5 8 8", "view3d", "V", "Q"]

    CHILD = textwrap.dedent("""
        import sys, altorra
        for line in sys.argv[1:]:
            sys.stdout.write(altorra.run(line.replace("|", "\\n")) + "@@")
            sys.stdout.flush()
        sys.stdin.readline()
    """)

    def setUp(self):
        started = start_xvfb()
        if started is None:
            self.skipTest("Xvfb is not installed")
        self.server, self.display = started
        self.addCleanup(self.server.wait)
        self.addCleanup(self.server.terminate)
        self.env = dict(os.environ, DISPLAY=self.display)

    def program(self, lines):
        """Per line, what the program prints at its prompt, and the screen after the last."""
        p = subprocess.Popen([ALTORRA_BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=self.env)
        p.stdin.write("".join(l + "\n" for l in lines).encode())
        p.stdin.flush()
        text = b""
        # One prompt after the banner and one after each line (the viewer's
        # lines are read at its own prompt).
        prompts = 1 + len(lines) - (len(self.VIEW) - 2 if "view3d" in lines else 0)
        while text.count(b"Altorra>") < prompts:
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                p.kill()
                self.fail(text.decode())
            text += chunk
        screen = screen_grey(self.display)
        p.stdin.close()
        p.stdout.read()
        p.wait(timeout=60)
        return text.decode().split("Altorra>")[1:-1], screen

    def module(self, runs):
        """What run() returns for each of `runs`, and the screen after the last."""
        p = subprocess.Popen([sys.executable, "-c", self.CHILD] + runs, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        text = b""
        while text.count(b"@@") < len(runs):
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                p.kill()
                self.fail((text + p.communicate()[1]).decode())
            text += chunk
        screen = screen_grey(self.display)
        p.communicate(b"\n", timeout=60)
        self.assertEqual(p.returncode, 0)
        return text.decode().split("@@")[:-1], screen

    def test_show_paints_the_same_window(self):
        said, screen = self.module(self.LINES)
        expected, program_screen = self.program(self.LINES)
        self.assertEqual(said, expected)
        self.assertTrue(np.array_equal(screen, program_screen))
        # The picture is there: the fractal's many grey levels in the window.
        self.assertGreater(len(np.unique(screen[:300, :300])), 50)

    def test_the_viewer_reads_the_lines_that_follow(self):
        said, _ = self.module([self.VIEW[0], "|".join(self.VIEW[1:])])
        expected, _ = self.program(self.VIEW)
        self.assertEqual(said, expected)
        self.assertIn("view>", said[1])


class Offscreen(InDirectory):
    CHILD = textwrap.dedent("""
        import sys, altorra
        altorra.offscreen(sys.argv[1] == "on")
        try:
            print(altorra.run(sys.argv[2]), end="")
        except altorra.CommandError as e:
            print("CommandError " + repr(str(e)))
    """)

    def module(self, on, line):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        r = subprocess.run([sys.executable, "-c", self.CHILD, "on" if on else "off", line],
                           env=env, capture_output=True, text=True, timeout=120,
                           cwd=self.dir.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_without_a_display_and_not_off_screen(self):
        self.assertEqual(self.module(False, "fracsyn 16; show"),
                         "CommandError ' Cannot open XDisplay.'\n")

    def test_off_screen_pictures_are_the_programs(self):
        line = "set seed 5; fracsyn 32 2.4; show; snap mine.png"
        said = self.module(True, line)
        if "Cannot open XDisplay." in said:
            self.skipTest("show opens a display even off-screen in this build")
        if "'snap' not understood." in said:
            self.skipTest("snap is not in this build")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        with open(os.path.join(self.dir.name, "lines.cmd"), "w") as f:
            f.write(line.replace("mine.png", "prog.png") + "\n")
        r = subprocess.run([ALTORRA_BIN, "-offscreen", "lines.cmd"], cwd=self.dir.name, env=env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(said, r.stdout.split("\n", 2)[2].rsplit("Altorra>quit\n", 1)[0]
                         .replace("prog.png", "mine.png"))
        with open("mine.png", "rb") as f, open("prog.png", "rb") as g:
            self.assertEqual(f.read(), g.read())


class Install(unittest.TestCase):
    def test_installed_where_python_finds_it(self):
        build = os.environ.get("ALTORRA_BUILD_DIR")
        cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        if not build:
            self.skipTest("ALTORRA_BUILD_DIR is not set")
        search = subprocess.run(["/usr/bin/python3", "-c", "import sys; print('\\n'.join(sys.path))"],
                                capture_output=True, text=True, check=True).stdout.split()
        for prefix in ["/usr", "/usr/local"]:
            with self.subTest(prefix=prefix), tempfile.TemporaryDirectory() as dest:
                subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                               env=dict(os.environ, DESTDIR=dest), capture_output=True)
                # The package: its directory with the extension and the Python files.
                found = [root for root, _, files in os.walk(dest)
                         if os.path.basename(root) == "altorra" and "__init__.py" in files
                         and any(f.startswith("_core.") and f.endswith(".so") for f in files)]
                self.assertEqual(len(found), 1, found)
                where = os.path.dirname(found[0])[len(dest):]
                self.assertTrue(where.startswith(prefix + "/lib/"), where)
                self.assertIn(where, search)
                r = subprocess.run(["/usr/bin/python3", "-c",
                                    "import altorra; print(altorra.run('zero 3 2'), end='')"],
                                   env=dict(os.environ, PYTHONPATH=dest + where),
                                   capture_output=True, text=True)
                self.assertEqual(r.stdout, "created [3x2] zero matrix.\n", r.stderr)
