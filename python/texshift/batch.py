"""texshift-batch: many transfers from a manifest, on a Dask cluster.

The manifest holds one job per line, JSON:

    {"source": "a.obj", "target": "b.obj", "maps": [["in.png", "out/out.png"]], "options": {"method": "texel"}}

with paths relative to the manifest's folder and ``options`` keywords of ``texshift.run``
(batch_manifest checks every line before any job runs). Jobs run on a running scheduler
(``--scheduler tcp://HOST:PORT``) or on a local cluster of ``--workers N`` processes listening on
127.0.0.1 only, one transfer at a time per worker, each with its worker's memory limit as the
tool's memory budget (TEXSHIFT_MEMORY_LIMIT). ``--shard K/N`` runs jobs K, K + N, K + 2N, ...
(0-based) here, one after another, without Dask (one shard per task of a Slurm job array, say).
Results go to a JSON-lines file, one line per job, never rewritten in place (batch_results);
``--resume`` runs again every job that did not succeed. The exit status is 0 when every job
succeeded, 1 when one failed or the batch could not go on, 2 for a bad option or manifest;
every failure is one line on standard error.
"""
import argparse
import signal
import sys
import time

from .batch_manifest import ManifestError, quoted, read_manifest
from .batch_jobs import lost, run_job, succeeded_before, up_to_date
from .batch_cluster import BatchError, run_on_cluster
from . import batch_results

__all__ = ["ManifestError", "read_manifest", "run_job", "up_to_date", "main"]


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
        if args.resume and succeeded_before(job, previous.get(job["job"])):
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
                    result = lost(job, error)
                record(result)
        elif to_run:
            run_on_cluster(to_run, args, record)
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
    or manifest, 128 + the signal's number when stopped (130 for SIGINT, 143 for SIGTERM). Every
    failure is one line on standard error."""
    _stopped_by.clear()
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
