"""The extension altorra._core, built by the project's CMake build: the
library and the module, nothing else (settings in pyproject.toml), and the
help file beside it."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class cmake_build(build_ext):
    def build_extension(self, ext):
        reuse = os.environ.get("ALTORRA_BUILD_DIR")
        build = Path(reuse) if reuse else Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("ALTORRA_JOBS") or str(min(6, os.cpu_count() or 1))
        if not (build / "CMakeCache.txt").exists():
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                            "-DCMAKE_BUILD_TYPE=Release", "-DALTORRA_TESTS=OFF",
                            "-DPython_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "altorra_python", "-j", jobs],
                       check=True)
        built = list((build / "python" / "module" / "altorra").glob("_core*.so"))
        if len(built) != 1:
            raise RuntimeError("the build made %d extensions, not one: %s" % (len(built), built))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        # The help file beside the extension, where the module looks for it.
        shutil.copyfile(ROOT / "share" / "altorra.hlp", target.parent / "altorra.hlp")


setup(ext_modules=[Extension("altorra._core", sources=[])],
      cmdclass={"build_ext": cmake_build},
      options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}})
