"""altorra.kernels against the commands on the module's own stack, the
version, and the interpreter lock with the GIL released while commands run."""

import inspect
import math
import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import unittest

import numpy as np

import altorra
from altorra import kernels


def command_result(array, line, wrap):
    """What the command line leaves on the stack for `array`, tile_mode ON or OFF."""
    altorra.run("clear; set tile_mode %s" % ("on" if wrap else "off"))
    altorra.push(array)
    altorra.run(line)
    result = altorra.pop()
    altorra.run("set tile_mode auto")
    return result


def terrain(shape, seed):
    """A field with gentle and steep parts: lslope and nsmooth leave some alone."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    a = np.sin(x / 7.0) * np.cos(y / 5.0) * 0.3 + y / shape[0]
    return (a + rng.normal(0, 0.02, shape)).astype(np.float32)


def holed(shape, seed):
    """terrain() with nodata: NaN in a block and scattered, an infinity, and
    NaN on the first element, where a range taken by one scan starts."""
    a = terrain(shape, seed)
    rng = np.random.default_rng(seed + 1)
    a[rng.random(shape) < 0.08] = np.nan
    a[shape[0] // 3:shape[0] // 2 + 1, shape[1] // 4:shape[1] // 3 + 1] = np.nan
    a.flat[0] = np.nan
    if a.size > 2:
        a.flat[a.size // 2] = np.inf
    return a


TERRAIN_LINES = ["slope", "slope percent", "slo p C30", "slope degrees C0.25", "aspect", "aspect C2", "tri",
                 "tpi", "roughness", "slope; normalize", "smooth; aspect; * 2"]


class SameBytesAsTheCommands(unittest.TestCase):
    LINES = ["smooth 0.7", "smooth -0.4", "nsmooth 3 0.2 0.6", "nsmooth 0", "diff", "dif2",
             "lslope 0.05 3", "lcurve 0.02 2", "lslo 0.5 10", "lslope 2 1000000", "+ 0.1", "* 3", "/ 7", "^ 0.5",
             "pow 1.7", "abs", "sin", "log", "asin", "tan", "atan", "invert", "modulus 0.3",
             "discrete 4", "floor 0.3", "floor 0.3 0.1", "ceiling 0.8 0.2", "normalize",
             "normalize 10 20", "negate", "smooth; lslope 0.02 2; * 3", "diff; normalize -1 1"]
    SHAPES = [(1, 1), (1, 9), (7, 1), (2, 3), (37, 53)]

    def assert_lines_on_every_shape(self, cases):
        """(make, line) cases: make(shape, seed) a field for each shape."""
        for shape in self.SHAPES:
            for make, line in cases:
                a = make(shape, sum(shape))
                for wrap in (False, True):
                    with self.subTest(shape=shape, field=make.__name__, line=line, wrap=wrap):
                        try:
                            want = command_result(a, line, wrap)
                        except altorra.CommandError as e:
                            # A command that fails (normalize of a constant
                            # field) fails as a kernel with its message.
                            with self.assertRaises(ValueError) as k:
                                kernels.apply(a, line, wrap)
                            self.assertEqual(str(k.exception), str(e))
                            continue
                        self.assertEqual(kernels.apply(a, line, wrap).tobytes(), want.tobytes())

    def test_lines_on_every_shape_wrapped_and_not(self):
        self.assert_lines_on_every_shape([(terrain, line) for line in self.LINES])

    def test_terrain_products_and_nodata(self):
        # The terrain products on clean fields, then every line on fields
        # with NaN holes and an infinity: the same NaN where the commands
        # leave it, the same range without them.
        self.assert_lines_on_every_shape([(terrain, line) for line in TERRAIN_LINES] +
                                         [(holed, line) for line in self.LINES + TERRAIN_LINES])

    def test_relief_is_the_picture_of_the_command(self):
        from osgeo import gdal
        a = terrain((41, 67), 1)
        b = holed((41, 67), 1)
        for field, options in [(a, ()), (a, ("earth", "Z3", "A200", "H30")), (a, ("plain", "C0.5")), (b, ()),
                               (b, ("earth",))]:
            for wrap in (False, True):
                with self.subTest(options=options, wrap=wrap, holed=field is b):
                    altorra.run("clear; set tile_mode %s" % ("on" if wrap else "off"))
                    altorra.push(field)
                    altorra.run("relief /tmp/altorra-kernels-%d.png %s" % (id(self), " ".join(options)))
                    png = gdal.Open("/tmp/altorra-kernels-%d.png" % id(self)).ReadAsArray()
                    # The grey ramps make a one-channel picture; the kernel
                    # gives its grey in all three channels.
                    if png.ndim == 2:
                        png = np.stack([png] * 3)
                    want = np.ascontiguousarray(png.transpose(1, 2, 0))
                    self.assertEqual(kernels.relief(field, *options, wrap=wrap).tobytes(), want.tobytes())
        altorra.run("set tile_mode auto")

    def test_named_functions_are_the_commands(self):
        a = terrain((20, 30), 2)
        pairs = [(kernels.smooth(a, 0.25), "smooth 0.25"), (kernels.nsmooth(a, 2, 0.1, 0.9), "nsmooth 2 0.1 0.9"),
                 (kernels.diff(a), "diff"), (kernels.dif2(a), "dif2"),
                 (kernels.lslope(a, 0.03, 2), "lslope 0.03 2"), (kernels.lcurve(a, 0.03), "lcurve 0.03"),
                 (kernels.normalize(a, 2, 3), "normalize 2 3"), (kernels.negate(a), "negate"),
                 (kernels.oneop(a, "ceiling", 0.5, 0.1), "ceiling 0.5 0.1"),
                 (kernels.slope(a), "slope"), (kernels.slope(a, "percent", 0.5), "slope percent C0.5"),
                 (kernels.aspect(a, 30), "aspect C30"), (kernels.tri(a), "tri"), (kernels.tpi(a), "tpi"),
                 (kernels.roughness(a), "roughness")]
        for got, line in pairs:
            with self.subTest(line=line):
                self.assertEqual(got.tobytes(), command_result(a, line, False).tobytes())

    def test_defaults_are_the_rows(self):
        # A kernel called with no arguments, or with some left out, is the
        # command with those words left out: the defaults are the table's.
        a = terrain((17, 23), 3)
        pairs = [(kernels.smooth(a), "smooth"), (kernels.nsmooth(a), "nsmooth"),
                 (kernels.nsmooth(a, hi=0.5), "nsmooth 1 -inf 0.5"), (kernels.lslope(a), "lslope"),
                 (kernels.lcurve(a, count=2), "lcurve 0.01 2"), (kernels.normalize(a), "normalize"),
                 (kernels.normalize(a, hi=4), "normalize 0 4"), (kernels.oneop(a, "+"), "+")]
        for got, line in pairs:
            with self.subTest(line=line):
                self.assertEqual(got.tobytes(), command_result(a, line, False).tobytes())
        self.assertEqual([n for n, _, _ in kernels._k.arguments("nsmooth")], ["count", "lo", "hi"])
        self.assertEqual(list(inspect.signature(kernels.lslope).parameters), ["array", "threshold", "count", "wrap"])
        self.assertEqual(inspect.signature(kernels.lslope).parameters["threshold"].default, 0.01)
        with self.assertRaises(TypeError):
            kernels.smooth(a, 0.5, False, 1)

    def test_halos(self):
        for line, halo in [("* 3", 0), ("normalize", 0), ("smooth", 1), ("diff", 1), ("dif2", 1),
                           ("relief", 1), ("nsmooth", 1), ("nsmooth 3", 5), ("lslope 0.01 2", 3),
                           ("lcurve 0.1 0", 1), ("lslope 0.01 1e12", 2 ** 31 - 3), ("slope percent C2", 1),
                           ("aspect", 1), ("tri", 1), ("tpi", 1), ("rough", 1)]:
            with self.subTest(line=line):
                self.assertEqual(kernels.halo(line), halo)

    def test_refusals_name_the_command(self):
        a = terrain((8, 8), 3)
        for line, message in [("fft", "fft: needs the whole field at once."),
                              ("fillbasin", "fillbasin: needs the whole field at once."),
                              ("smooth; erode", "erode: needs the whole field at once."),
                              ("zork 3", "'zork' not understood."),
                              ("DIFF", "Unknown operation type DIFF."),
                              ("/ 0", "Division by zero is prohibited."),
                              ("SIN", "Unknown operation type SIN."),
                              ("relief Q7", "relief: Q7 not recognized."),
                              ("relief; smooth", "relief: makes a picture; it must end the line"),
                              ("slope furlongs", "slope: furlongs not recognized."),
                              ("aspect C0", "aspect: C0 not recognized."),
                              ("tri percent", "tri: percent not recognized.")]:
            with self.subTest(line=line):
                with self.assertRaises(ValueError) as e:
                    kernels.apply(a, line)
                self.assertEqual(str(e.exception), message)
        with self.assertRaises(ValueError):
            kernels.normalize(np.ones((3, 3), np.float32))
        with self.assertRaises(ValueError):
            kernels.smooth(np.ones((2, 2, 2)))

    def test_unaligned_floats(self):
        a = terrain((9, 11), 4)
        raw = bytearray(a.nbytes + 1)
        unaligned = np.frombuffer(raw, np.float32, a.size, offset=1).reshape(a.shape)
        unaligned[...] = a
        for line in ["smooth", "lslope 0.01 2", "* 3"]:
            with self.subTest(line=line):
                self.assertEqual(kernels.apply(unaligned, line).tobytes(), kernels.apply(a, line).tobytes())
        self.assertEqual(kernels.relief(unaligned).tobytes(), kernels.relief(a).tobytes())

    def test_inputs_of_other_kinds_are_taken_as_floats(self):
        a = np.arange(35, dtype=np.float64).reshape(5, 7)[:, ::-1]
        self.assertEqual(kernels.smooth(a).tobytes(), kernels.smooth(a.astype(np.float32)).tobytes())
        self.assertEqual(kernels.smooth(a.astype(np.int16)).dtype, np.float32)


class VersionAndLock(unittest.TestCase):
    def test_version(self):
        self.assertRegex(altorra.__version__, r"^\d+\.\d+")
        self.assertIn("0.85", altorra.program_version)

    def test_other_threads_go_on_while_a_command_runs(self):
        altorra.run("clear")
        ticks = []
        done = threading.Event()

        def count():
            while not done.is_set():
                ticks.append(1)

        counter = threading.Thread(target=count)
        counter.start()
        before = len(ticks)
        altorra.run("fracsyn 1024; smooth; smooth; smooth; lslope 0.001 4; clear")
        during = len(ticks) - before
        done.set()
        counter.join()
        # Holding the GIL through the command would have frozen the counter.
        self.assertGreater(during, 0)

    def test_a_call_may_come_back_from_python_code_it_runs(self):
        altorra.run("clear")

        class Asks:
            def __array__(self, dtype=None):
                # Runs inside push, on the thread that holds the lock.
                return np.full((2, 3), float(len(altorra.stack())), np.float32)

        altorra.push(Asks(), "asks")
        self.assertEqual(altorra.stack(), [("asks", 3, 2, False)])
        altorra.run("clear")

    def test_threads_take_turns_with_the_interpreter(self):
        altorra.run("clear")
        errors = []

        def work(k):
            try:
                for i in range(100):
                    altorra.push(np.full((4, 5), float(k * 1000 + i), np.float32), "t%d" % k)
                    altorra.run("* 2; + 1")
                    altorra.top()
                    altorra.run("pop")
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(altorra.stack(), [])


class KernelsReadTheRows(unittest.TestCase):
    def test_the_products_are_the_commands_whose_fields_carry_nan_as_nodata(self):
        a = terrain((9, 9), 5)
        gt = (500000.0, 30.0, 0.0, 4600000.0, 0.0, -30.0)
        for name in kernels.NAMES:
            if name == "relief":
                continue  # a picture, no field
            with self.subTest(command=name):
                altorra.run("clear")
                altorra.push(a, "dem", geotransform=gt, crs="EPSG:32633", nodata=-9999)
                altorra.run(name)
                nodata = altorra.info()["nodata"]
                self.assertEqual(name in kernels._PRODUCTS, nodata != -9999)
                if name in kernels._PRODUCTS:
                    self.assertTrue(math.isnan(nodata))
        altorra.run("clear")
        self.assertTrue({"slope", "aspect", "tri", "tpi", "roughness", "normalize"} <= kernels._PRODUCTS)

    def test_the_rows_are_the_tables(self):
        rows = kernels._k.rows()
        names = [n for row in rows if row["kernel"] for n, _ in row["names"]]
        self.assertEqual(tuple(names), kernels.NAMES)
        for row in rows:
            for name, _ in row["names"]:
                if kernels._k.resolve(name) == name:  # not an abbreviation of an earlier row's
                    self.assertEqual([t[:3] for t in row["arguments"]], kernels._k.arguments(name))
        smooth = next(row for row in rows if row["names"][0][0] == "smooth")
        self.assertEqual(smooth["arguments"], [("factor", "real", 0.5, 0.0, 1.0, [])])
        # Every kernel row has its function here: the element-wise row's
        # words go through oneop, every other name is a function of its own.
        elementwise = next(row for row in rows if row["names"][0][0] == "+")
        a = terrain((5, 6), 1)
        for name in kernels.NAMES:
            with self.subTest(kernel=name):
                if name in [n for n, _ in elementwise["names"]]:
                    self.assertEqual(kernels.oneop(a, name).tobytes(),
                                     kernels.apply(a, name).tobytes())
                else:
                    self.assertTrue(callable(getattr(kernels, name, None)))
        # The commands the kernels refuse in their own words are commands.
        for name in list(kernels._INSTEAD) + list(kernels._STACK):
            with self.subTest(command=name):
                self.assertEqual(kernels._k.resolve(name), name)
                self.assertNotIn(name, kernels.NAMES)

    def test_the_halos_in_the_docstrings_are_the_steps(self):
        for name in dir(kernels):
            f = getattr(kernels, name)
            doc = getattr(f, "__doc__", None) or ""
            if name in kernels.NAMES and "Halo 1." in doc:
                with self.subTest(command=name):
                    self.assertEqual(kernels.halo(name), 1)


class UseFromPython(unittest.TestCase):
    def test_every_function_has_a_signature_and_a_docstring(self):
        import altorra.dask
        for module in (altorra, kernels, altorra.dask):
            for name in dir(module):
                f = getattr(module, name)
                if name.startswith("_") or isinstance(f, type) or not callable(f) or \
                        getattr(f, "__module__", "").split(".")[0] not in ("altorra",):
                    continue
                with self.subTest(function=module.__name__ + "." + name):
                    inspect.signature(f)
                    self.assertTrue(f.__doc__ and f.__doc__.strip())
        self.assertEqual(list(inspect.signature(altorra.push).parameters),
                         ["array", "name", "geotransform", "crs", "nodata"])

    def test_a_field_shows_as_a_png(self):
        try:
            from osgeo import gdal
        except ImportError:
            self.skipTest("python3-gdal missing")
        a = np.array([[0, 1, 0.5], [np.nan, 0.25, np.inf]], np.float32)
        png = altorra.Field(a)._repr_png_()
        self.assertTrue(png.startswith(b"\x89PNG"))
        gdal.FileFromMemBuffer("/vsimem/field.png", png)
        try:
            rgb = gdal.Open("/vsimem/field.png").ReadAsArray().transpose(1, 2, 0)
        finally:
            gdal.Unlink("/vsimem/field.png")
        self.assertEqual(rgb.tolist(), [[[0, 0, 0], [255, 255, 255], [128, 128, 128]],
                                        [[255, 0, 0], [64, 64, 64], [255, 0, 0]]])
        picture = kernels.relief(terrain((20, 30), 2))
        self.assertEqual(altorra.Field(picture).picture().tobytes(), picture.tobytes())

    def test_threads_with_kernels_of_their_own_get_the_same_bytes(self):
        # Threads whose calls do not find the pool free run them on their own
        # thread: the bytes are the same.
        lines = ["smooth; lslope 0.01 3", "nsmooth 4; slope", "tri; normalize", "relief earth"]
        fields = [terrain((300, 200 + 17 * k), k) for k in range(4)]
        want = [kernels.apply(f, line) for f, line in zip(fields, lines)]
        got, errors = [None] * 4, []

        def work(k):
            try:
                for _ in range(5):
                    r = kernels.apply(fields[k], lines[k])
                    if r.tobytes() != want[k].tobytes():
                        errors.append(k)
                got[k] = r
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])

    # The child's own SIGINT handler ignores Ctrl-C, so that only the kernel's
    # answer to it can end the kernel.
    CHILD = textwrap.dedent("""
        import signal, sys
        import numpy as np
        from altorra import kernels
        def ignore(signum, frame):
            pass
        signal.signal(signal.SIGINT, ignore)
        a = np.random.default_rng(1).random((400, 400)).astype(np.float32)
        print("ready", flush=True)
        try:
            kernels.apply(a, "nsmooth 100000000")  # days of work
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print(signal.getsignal(signal.SIGINT) is ignore, flush=True)  # Python's handler is back
        print(kernels.apply(a[:2, :3], "smooth").shape, flush=True)
    """)

    def test_ctrl_c_stops_a_long_kernel(self):
        child = subprocess.Popen([sys.executable, "-c", self.CHILD], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=os.environ)
        try:
            self.assertEqual(child.stdout.readline(), "ready\n")
            # Ctrl-C until the child says what it did (the kernel starts at
            # some moment after "ready"), at most for a minute.
            for _ in range(600):
                child.send_signal(signal.SIGINT)
                if select.select([child.stdout], [], [], 0.1)[0]:
                    break
            out, errs = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        self.assertEqual(child.returncode, 0, errs)
        self.assertEqual(out.splitlines(), ["interrupted", "True", "(2, 3)"], errs)


if __name__ == "__main__":
    unittest.main()
