"""What the Dask tests share: a scheduler with workers of their own, and
killing the worker whose task has stalled."""
import contextlib
import json
import os
import signal
import subprocess
import sys
import time
import unittest

# How long a test waits for a cluster, a worker or a stalled task: a machine
# that takes longer is broken, not slow.
PATIENCE = 120


class LocalClusterCase(unittest.TestCase):
    """Tests on a LocalCluster of two worker processes of one thread and 768
    MiB each, ALTORRA_THREADS=1 unless set, where a worker that asks a killed
    one for a tile gives up after `connect_timeout`."""
    connect_timeout = "5s"

    @classmethod
    def setUpClass(cls):
        import dask
        from distributed import Client, LocalCluster
        os.environ.setdefault("ALTORRA_THREADS", "1")
        cls.config = dask.config.set({"distributed.comm.timeouts.connect": cls.connect_timeout})
        cls.config.__enter__()
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address=None, memory_limit="768MiB")
        cls.client = Client(cls.cluster, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.config.__exit__(None, None, None)


@contextlib.contextmanager
def scheduler_with_workers(directory, threads, memory_limit, workers=2):
    """A dask scheduler and `workers` dask workers (with their nannies, which
    start a killed worker again), each a process of its own on the loopback
    address, the way a cluster runs; yields a Client of it. The workers run
    with ALTORRA_THREADS=threads and at most memory_limit each."""
    from distributed import Client
    scheduler_file = os.path.join(directory, "scheduler.json")
    quiet = dict(env=dict(os.environ, ALTORRA_THREADS=str(threads)), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    procs = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                               "--port", "0", "--scheduler-file", scheduler_file, "--no-dashboard"], **quiet)]
    try:
        deadline = time.monotonic() + PATIENCE
        while not os.path.exists(scheduler_file):
            if time.monotonic() > deadline:
                raise AssertionError("the scheduler did not start")
            time.sleep(0.05)
        for _ in range(workers):
            procs.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file,
                 "--nthreads", "1", "--memory-limit", memory_limit, "--host", "127.0.0.1", "--no-dashboard"],
                **quiet))
        with Client(scheduler_file=scheduler_file, timeout=PATIENCE) as c:
            c.wait_for_workers(workers, timeout=PATIENCE)
            yield c
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in reversed(procs):
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def kill_when_stalled(marker):
    """Waits for a stalled task's marker (a JSON file whose first item, or
    whole content, is its worker's process id), kills that worker and returns
    what the marker held."""
    deadline = time.monotonic() + PATIENCE
    while not os.path.exists(marker):
        if time.monotonic() > deadline:
            raise AssertionError("no task stalled")
        time.sleep(0.02)
    with open(marker) as f:
        held = json.load(f)
    os.kill(held[0] if isinstance(held, list) else held, signal.SIGKILL)
    return held
