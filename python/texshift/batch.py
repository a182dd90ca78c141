"""texshift-batch: many transfers from a manifest, on a Dask cluster.

The manifest holds one job per line, JSON:

    {"source": "a.obj", "target": "b.obj", "maps": [["in.png", "out.png"]], "options": {"method": "texel"}}

with paths relative to the manifest's folder and ``options`` any keyword of
``texshift.run`` (method, padding, seed, size, threads, max_distance, wrap,
coverage). Jobs run on a running scheduler (``--scheduler tcp://HOST:PORT``)
or on a local cluster of ``--workers N`` processes, one transfer at a time
per worker, each with its worker's memory limit as the tool's memory budget
(TEXSHIFT_MEMORY_LIMIT). ``--shard K/N`` runs jobs K, K + N, K + 2N, ...
(0-based) here, one after another, without Dask (one shard per task of a
Slurm job array, say). Results go to a JSON-lines file, one line per job;
the exit status is 0 when every job succeeded, else 1.
"""
import argparse
import glob
import logging
import os
import re
import signal
import sys
import time

from .batch_manifest import ManifestError, job_outputs, quoted, read_manifest
from . import batch_results

__all__ = ["ManifestError", "read_manifest", "run_job", "up_to_date", "main"]

_LIMIT_VARIABLE = "TEXSHIFT_MEMORY_LIMIT"
_TILE_TOKEN = "<UDIM>"
# The name of a file the tool is still writing: ".<output name, at most 200 bytes>.tmp-<12 hex digits>".
_TEMPORARY = re.compile(rb"\.(.+)\.tmp-[0-9a-f]{12}", re.DOTALL)


def _worker_memory_limit():
    """The memory limit of the Dask worker this runs on, in bytes; None outside a worker or
    when it has none."""
    try:
        from distributed import get_worker
        worker = get_worker()
    except (ImportError, ValueError):
        return None
    manager = getattr(worker, "memory_manager", None)
    limit = manager.memory_limit if manager is not None else getattr(worker, "memory_limit", None)
    return int(limit) if limit else None


def _name_slots(name):
    """The bytes each position of an output's file name may hold: its own, or any digit where
    the tile token stands."""
    digits = frozenset(b"0123456789")
    slots = []
    for k, piece in enumerate(os.fsencode(name).split(_TILE_TOKEN.encode())):
        if k:
            slots += [digits] * 4
        slots += [frozenset((b,)) for b in piece]
    return slots


def stale_temporaries(out):
    """The temporary files an interrupted writer of output `out` (a tile set: of any of its
    tiles) left beside it, as bytes paths."""
    folder, name = os.path.split(out)
    if _TILE_TOKEN in folder:
        return []
    slots = _name_slots(name)
    try:
        entries = os.listdir(os.fsencode(folder or "."))
    except OSError:
        return []
    found = []
    for entry in entries:
        match = _TEMPORARY.fullmatch(entry)
        cut = match.group(1) if match else b""
        if match and len(cut) == min(len(slots), 200) and all(c in s for c, s in zip(cut, slots)):
            found.append(os.path.join(os.fsencode(folder or "."), entry))
    return found


def _prepare_outputs(job):
    """Makes each output's folder where it is missing (its parent must exist) and removes what an
    interrupted attempt at the job left being written. Returns the job's error line, or None."""
    for out in job_outputs(job):
        folder = os.path.dirname(out)
        if folder and _TILE_TOKEN not in folder and not os.path.isdir(folder):
            try:
                os.mkdir(folder)
            except FileExistsError:
                pass
            except OSError as e:
                return f"texshift: error: {quoted(folder)}: cannot create the output folder ({e.strerror or e})"
        for temporary in stale_temporaries(out):
            try:
                os.unlink(temporary)
            except FileNotFoundError:
                pass
            except OSError as e:
                return (f"texshift: error: {quoted(os.fsdecode(temporary))}: cannot remove an interrupted "
                        f"run's file ({e.strerror or e})")
    return None


def run_job(job, memory_limit=None):
    """Runs one job (a dict of read_manifest) in this process; returns its result record. A
    failure of the job itself (bad input, refused for memory, an output folder that cannot be
    made) is recorded, not raised; anything else is raised, so that the cluster can retry the
    job elsewhere."""
    import texshift
    limit = memory_limit if memory_limit is not None else _worker_memory_limit()
    if limit:
        os.environ[_LIMIT_VARIABLE] = str(int(limit))
    record = {"job": job["job"], "status": "ok", "error": None, "seconds": 0.0, "peak_memory": None,
              "outputs": [out for _, out in job["maps"]], "digest": job.get("digest")}
    start = time.monotonic()
    error = _prepare_outputs(job)
    try:
        if error is None:
            report = texshift.run(job["source"], job["target"], maps=job["maps"], **job["options"])
            record["peak_memory"] = report["peak_memory"]
            record["outputs"] = [o["file"] for o in report["outputs"]]
    except texshift.Error as e:
        error = str(e)
    except TypeError as e:  # an option texshift.run does not take
        error = f"texshift: error: {quoted(job['job'])}: {e}"
    if error is not None:
        record["status"], record["error"], record["outputs"] = "error", error, []
    record["seconds"] = round(time.monotonic() - start, 3)
    record["finished"] = time.time()
    return record


def _outputs_of(path):
    """The files of one output path (a tile set's every tile)."""
    if _TILE_TOKEN in path:
        return glob.glob(glob.escape(path).replace(glob.escape(_TILE_TOKEN), "[0-9]" * 4))
    return [path] if os.path.exists(path) else []


def _inputs_of(job):
    """The job's input files; None when some cannot be listed (an @NAME map reads textures its
    source's materials name)."""
    files = [job["source"], job["target"]]
    for source, _ in job["maps"] + job["options"].get("normal_maps", []):
        if source.startswith("@"):
            return None
        files += _outputs_of(source) if _TILE_TOKEN in source else [source]
    return files


def up_to_date(job):
    """Whether every input of the job can be listed and exists, and every output exists and is
    newer than every input."""
    inputs = _inputs_of(job)
    if inputs is None or not all(os.path.exists(f) for f in inputs):
        return False
    newest = max(os.path.getmtime(f) for f in inputs)
    for out in job_outputs(job):
        files = _outputs_of(out)
        if not files or min(os.path.getmtime(f) for f in files) <= newest:
            return False
    return True


def _succeeded_before(job, record):
    """Whether `record` (its latest, or None) says this very job succeeded and its outputs are
    still there, newer than its inputs."""
    return (record is not None and record.get("status") in ("ok", "skipped")
            and record.get("digest") == job["digest"] and up_to_date(job))


class _Bar:
    """A one-line bar of jobs done on standard error, when it is a terminal."""

    def __init__(self, total, shown):
        self.total, self.done, self.shown, self.start = total, 0, shown, time.monotonic()

    def step(self):
        self.done += 1
        if not self.shown:
            return
        filled = int(30 * self.done / max(1, self.total))
        sys.stderr.write(f"\rtexshift-batch [{'#' * filled}{'-' * (30 - filled)}] {self.done}/{self.total} "
                         f"{time.monotonic() - self.start:7.1f} s")
        if self.done == self.total:
            sys.stderr.write("\n")
        sys.stderr.flush()


def _lost(job, error):
    return {"job": job["job"], "status": "error", "worker_failure": True, "seconds": None, "peak_memory": None,
            "outputs": [], "finished": time.time(), "digest": job.get("digest"),
            "error": f"texshift: error: {quoted(job['job'])}: worker lost ({type(error).__name__}: "
                     f"{quoted(str(error))})"}


class BatchError(Exception):
    """A batch that cannot go on (its scheduler, its cluster); str() is the one line's reason."""


def _local_cluster(args, workers):
    """A cluster of `workers` processes on this machine with one thread each, every server on the
    loopback address only, and no dashboard unless args.dashboard gives its address."""
    from distributed import Nanny, Scheduler, SpecCluster
    from distributed.worker_memory import parse_memory_limit
    logs = logging.ERROR
    limit = args.memory_limit or parse_memory_limit("auto", 1, workers, logger=logging.getLogger("distributed"))
    dashboard = getattr(args, "dashboard", None)
    # Dask's nodes always serve HTTP (its routes without the dashboard); with no address given the
    # server listens on every interface, so each is given the loopback one (and serves nothing:
    # _connect empties the routes).
    scheduler = {"cls": Scheduler, "options": {"host": "127.0.0.1", "port": 0, "dashboard": dashboard is not None,
                                               "dashboard_address": dashboard or "127.0.0.1:0"}}
    worker = {"cls": Nanny, "options": {
        "host": "127.0.0.1", "nthreads": 1, "memory_limit": limit, "dashboard": False,
        "dashboard_address": "127.0.0.1:0", "silence_logs": logs, "preload": ["texshift.batch"]}}
    return SpecCluster(scheduler=scheduler, workers={k: worker for k in range(workers)}, worker=worker,
                       silence_logs=logs)


def dask_setup(worker):
    """Run by each local worker process as it starts (the module is its preload): a Ctrl-C sent
    to the whole process group is the batch's to answer, by stopping the cluster, and not the
    workers' (each would print a traceback)."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _connect(args, workers, into):
    """Sets into["client"] to a client of the scheduler args names, or of a new local cluster of
    `workers` processes (then into["cluster"]). Raises BatchError when neither can be had."""
    # Dask's own log (to standard error) keeps to its errors, here and in the worker processes,
    # which read it from the environment as they start; the results say how each job went.
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "error")
    import dask
    from distributed import Client
    # A task whose worker dies is tried on another one this many times more.
    settings = {"distributed.scheduler.allowed-failures": args.retries}
    # The workers' HTTP servers serve nothing, nor the scheduler's unless a dashboard is asked for.
    settings["distributed.worker.http.routes"] = []
    if not getattr(args, "dashboard", None):
        settings["distributed.scheduler.http.routes"] = []
    dask.config.set(settings)
    if args.scheduler:
        try:
            into["client"] = Client(args.scheduler, timeout=args.connect_timeout)
        except Exception as e:  # an unknown protocol, a refused or timed-out connection, ...
            raise BatchError(f"{quoted(args.scheduler)}: cannot reach the scheduler "
                             f"({quoted(str(e) or type(e).__name__)})") from None
        return
    try:
        into["cluster"] = _local_cluster(args, workers)
        into["client"] = Client(into["cluster"])
    except Exception as e:
        raise BatchError(f"cannot start a local cluster ({quoted(str(e) or type(e).__name__)})") from None


def _connect_whole(args, workers, into):
    """_connect, not to be cut short (on the main thread): a cluster half started cannot be
    closed. A SIGTERM meanwhile is answered once it is over. SIGINT is ignored meanwhile, as the
    worker processes started then inherit, so that a Ctrl-C sent to the whole process group is
    the batch's alone to answer, by closing the cluster (the workers' preload ignores it in those
    started later); a Ctrl-C while the cluster starts is not seen."""
    import threading
    if threading.current_thread() is not threading.main_thread():
        return _connect(args, workers, into)
    pending = []
    answers = {signal.SIGINT: signal.signal(signal.SIGINT, signal.SIG_IGN),
               signal.SIGTERM: signal.signal(signal.SIGTERM, lambda signum, frame: pending.append(signum))}
    try:
        _connect(args, workers, into)
    finally:
        for signum, answer in answers.items():
            signal.signal(signum, answer)
    if pending:
        signal.raise_signal(signal.SIGTERM)


def _record_future(future, job, record):
    try:
        result = future.result()
    except Exception as error:  # the worker's failure, once retries are spent
        result = _lost(job, error)
    record(result)


def _run_on_cluster(jobs, args, record, task=None):
    """Runs `task` (run_job) on every job on the cluster `args` names, calling record(result)
    for each as it ends. Raises BatchError when there is no cluster to run them on."""
    from distributed import as_completed
    held = {}
    try:
        _connect_whole(args, max(1, min(args.workers, len(jobs))), held)
        client = held["client"]
        futures = {}
        for index, job in enumerate(jobs):
            future = client.submit(task or run_job, job, pure=False, retries=args.retries,
                                   key=f"texshift-job-{index}-{time.time_ns()}")
            futures[future] = job
        done = set()
        try:
            for future in as_completed(futures):
                done.add(future)
                _record_future(future, futures[future], record)
        except KeyboardInterrupt:
            # The jobs that ended before the interruption keep their records; what Dask says of
            # the cluster's shutting down meanwhile is no news to whoever stopped it.
            logging.getLogger("distributed").setLevel(logging.CRITICAL + 1)
            for future in futures:
                if future not in done and future.status in ("finished", "error"):
                    _record_future(future, futures[future], record)
            raise
    finally:
        if "client" in held:
            held["client"].close()
        if "cluster" in held:
            held["cluster"].close()


def parse_bytes(text):
    """A memory size such as 1GB, 512MiB or 1000000 in bytes (at least 1)."""
    units = {"": 1, "b": 1, "kb": 10**3, "mb": 10**6, "gb": 10**9, "tb": 10**12,
             "kib": 2**10, "mib": 2**20, "gib": 2**30, "tib": 2**40}
    number = text.strip().lower()
    unit = number.lstrip("0123456789.")
    value = number[:len(number) - len(unit)]
    try:
        size = int(float(value) * units[unit.strip()])
    except (ValueError, KeyError, OverflowError):
        size = 0
    if size < 1:
        raise argparse.ArgumentTypeError(f"expected a size such as 2GB, got {quoted(text)}")
    return size


def _parse_shard(text):
    try:
        k, n = (int(x) for x in text.split("/"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected K/N, got {quoted(text)}") from None
    if n < 1 or not 0 <= k < n:
        raise argparse.ArgumentTypeError(f"expected 0 <= K < N, got {quoted(text)}")
    return k, n


def _at_least(least):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is None or value < least:
            raise argparse.ArgumentTypeError(f"expected a whole number of at least {least}, got {quoted(text)}")
        return value
    return parse


def _parse_timeout(text):
    from dask.utils import parse_timedelta
    try:
        seconds = parse_timedelta(text, default="seconds")
    except (ValueError, KeyError, TypeError, OverflowError):
        seconds = None
    if seconds is None or not 0 < seconds < 10**9:
        raise argparse.ArgumentTypeError(f"expected a time such as 30s, got {quoted(text)}")
    return text


def _parse_address(text):
    """HOST:PORT or :PORT (every interface), the port from 0 (any free one) to 65535."""
    host, colon, port = text.rpartition(":")
    if not colon or not port.isdigit() or int(port) > 65535 or any(c.isspace() or c == "/" for c in host):
        raise argparse.ArgumentTypeError(f"expected HOST:PORT such as 127.0.0.1:8787, got {quoted(text)}")
    return text


def _refuse(message):
    """argparse's error: one line, status 2."""
    print(f"texshift-batch: error: {message}", file=sys.stderr)
    sys.exit(2)


def _arguments(argv):
    p = argparse.ArgumentParser(prog="texshift-batch", description="Runs a manifest of texshift jobs on Dask.")
    p.error = _refuse
    p.add_argument("manifest", help="JSON lines, one job per line")
    p.add_argument("--scheduler", help="address of a running Dask scheduler (tcp://HOST:PORT)")
    p.add_argument("--workers", type=_at_least(1), default=2, help="local cluster: worker processes (default 2)")
    p.add_argument("--dashboard", type=_parse_address, metavar="ADDRESS",
                   help="local cluster: serve Dask's dashboard at HOST:PORT (default: none; every "
                        "server of the cluster listens on 127.0.0.1 only)")
    p.add_argument("--memory-limit", type=parse_bytes,
                   help="memory per local worker or per shard, e.g. 2GB (default: Dask's share of the "
                        "machine; for a shard, what the machine can give)")
    p.add_argument("--retries", type=_at_least(0), default=1,
                   help="tries more for a job whose worker failed (default 1)")
    p.add_argument("--results", help="results file (default: MANIFEST.results.jsonl)")
    p.add_argument("--resume", action="store_true",
                   help="run again only the jobs that did not succeed (or whose inputs, outputs or line changed since)")
    p.add_argument("--shard", type=_parse_shard, help="K/N: run jobs K, K+N, ... here, without Dask")
    p.add_argument("--connect-timeout", type=_parse_timeout, default="30s", help="how long to wait for the scheduler")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="bar of jobs done on standard error (default: when it is a terminal)")
    args = p.parse_args(argv)
    if args.dashboard and (args.scheduler or args.shard):
        _refuse("--dashboard is for a local cluster (not with --scheduler or --shard)")
    return args


def _results_path(args):
    if args.results:
        return args.results
    if args.shard:
        return f"{args.manifest}.shard-{args.shard[0]}-of-{args.shard[1]}.results.jsonl"
    return args.manifest + ".results.jsonl"


_stopped_by = []  # the signal that interrupted the batch, when not SIGINT


def _stop(signum, frame):
    _stopped_by.append(signum)
    raise KeyboardInterrupt


def _batch(args, jobs, results, counts):
    """Runs the batch on open results: writes a record for every job that runs or is kept, in
    the order they end. Returns how many jobs ran."""
    previous = batch_results.previous_records(results)
    to_run, kept = [], []
    for job in jobs:
        if args.resume and _succeeded_before(job, previous.get(job["job"])):
            kept.append(dict(previous[job["job"]], status="skipped"))
        else:
            to_run.append(job)
    bar = _Bar(len(to_run), sys.stderr.isatty() if args.progress is None else args.progress)
    recorded = set()

    def record(result, counted=True):
        batch_results.append(results, result)
        recorded.add(result["job"])
        counts[result["status"]] += 1
        if counted:
            counts["run"] += 1
            bar.step()
    batch_results.begin(results)
    try:
        for result in kept:
            record(result, counted=False)
        if args.shard:
            for job in to_run:
                try:
                    result = run_job(job, args.memory_limit)
                except Exception as error:  # this process's own failure
                    result = _lost(job, error)
                record(result)
        elif to_run:
            _run_on_cluster(to_run, args, record)
    except KeyboardInterrupt:
        # What is known of the jobs not ended yet is kept for the next batch.
        for job in jobs:
            if job["job"] not in recorded and job["job"] in previous:
                batch_results.append(results, previous[job["job"]])
        batch_results.commit(results)
        raise
    except BaseException:
        batch_results.abandon(results, keep=counts["run"] > 0)
        raise
    batch_results.commit(results)
    return len(to_run)


def _main(argv):
    args = _arguments(argv)
    try:
        jobs = read_manifest(args.manifest)
    except ManifestError as e:
        print(f"texshift-batch: error: {e}", file=sys.stderr)
        return 2
    if args.shard:
        k, n = args.shard
        jobs = jobs[k::n]
    start = time.monotonic()
    counts = {"ok": 0, "error": 0, "skipped": 0, "run": 0}
    try:
        results = batch_results.open_results(_results_path(args))
    except batch_results.ResultsError as e:
        print(f"texshift-batch: error: {e}", file=sys.stderr)
        return 1
    try:
        ran = _batch(args, jobs, results, counts)
    except (batch_results.ResultsError, BatchError) as e:
        print(f"texshift-batch: error: {e}", file=sys.stderr)
        return 1
    finally:
        batch_results.close_results(results)
    seconds = time.monotonic() - start
    print(f"texshift-batch: {len(jobs)} jobs: {counts['ok']} done, {counts['error']} failed, "
          f"{counts['skipped']} skipped; {ran} run in {seconds:.1f} s; results in {quoted(_results_path(args))}")
    return 0 if counts["error"] == 0 else 1


def main(argv=None):
    """texshift-batch's command line (`argv`, default sys.argv[1:]); returns its exit status: 0
    when every job succeeded, 1 when one failed or the batch could not go on, 2 for a bad option
    or manifest, 128 + the signal's number when interrupted (130 for SIGINT, 143
    for SIGTERM). Every failure is one line on standard
    error."""
    try:
        previous = signal.signal(signal.SIGTERM, _stop)
    except ValueError:  # not the main thread: SIGTERM keeps its own meaning
        previous = None
    try:
        return _main(argv)
    except KeyboardInterrupt:
        print("texshift-batch: error: interrupted; the results of the jobs that ended are kept", file=sys.stderr)
        return 128 + (_stopped_by[-1] if _stopped_by else signal.SIGINT)
    except SystemExit as e:
        return e.code if isinstance(e.code, int) else 2
    except Exception as e:  # nothing else may reach the user as a traceback
        print(f"texshift-batch: error: {quoted(f'{type(e).__name__}: {e}')}", file=sys.stderr)
        return 1
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)


if __name__ == "__main__":
    sys.exit(main())
