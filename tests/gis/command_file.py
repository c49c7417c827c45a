"""The peer tests' way of running Altorra: lines written as a command file
in a directory and run there, standard output and error together."""

import os
import subprocess


def run_lines(binary, lines, cwd, threads=None):
    """Runs `lines` as the command file lines.cmd in `cwd` with the program
    `binary` (ALTORRA_THREADS=threads when given): the finished process."""
    with open(os.path.join(cwd, "lines.cmd"), "w") as f:
        f.write("".join(line + "\n" for line in lines))
    env = dict(os.environ)
    if threads:
        env["ALTORRA_THREADS"] = str(threads)
    return subprocess.run([binary, "lines.cmd"], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=120, env=env)
