"""texshift-batch: many transfers from a manifest, on a Dask cluster.

The manifest holds one job per line, JSON:

    {"source": "a.obj", "target": "b.obj", "maps": [["in.png", "out.png"]], "options": {"method": "texel"}}

with paths relative to the manifest's folder and ``options`` any keyword of
``texshift.run`` (method, padding, seed, size, threads, max_distance, wrap,
coverage, source_scale, target_scale). Jobs run on a running scheduler (``--scheduler tcp://HOST:PORT``)
or on a local cluster of ``--workers N`` processes, one transfer at a time
per worker, each with its worker's memory limit as the tool's memory budget
(TEXSHIFT_MEMORY_LIMIT). ``--shard K/N`` runs jobs K, K + N, K + 2N, ...
(0-based) here, one after another, without Dask (one shard per task of a
Slurm job array, say). Results go to a JSON-lines file, one line per job;
the exit status is 0 when every job succeeded, else 1.
"""
import argparse
import glob
import json
import os
import sys
import time

_LIMIT_VARIABLE = "TEXSHIFT_MEMORY_LIMIT"
_RUN_OPTIONS = {"method", "padding", "seed", "size", "threads", "max_distance", "wrap", "coverage",
                "normal_maps", "write_asset", "source_scale", "target_scale"}


class ManifestError(Exception):
    """A manifest line that is not a job."""


def _resolve(base, path):
    return path if os.path.isabs(path) else os.path.normpath(os.path.join(base, path))


def read_manifest(path):
    """The jobs of a manifest: dicts with job (line number or its "name"), source, target, maps
    (absolute or manifest-relative paths resolved) and options."""
    base = os.path.dirname(os.path.abspath(path))
    jobs = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            try:
                entry = json.loads(line)
                options = dict(entry.get("options") or {})
                unknown = set(options) - _RUN_OPTIONS
                if unknown:
                    raise ManifestError(f"unknown option {sorted(unknown)[0]!r}")
                if "coverage" in options:
                    options["coverage"] = _resolve(base, options["coverage"])
                for key in ("normal_maps",):
                    if key in options:
                        options[key] = [[_resolve(base, a), _resolve(base, b)] for a, b in options[key]]
                job = {
                    "job": str(entry.get("name", number)),
                    "source": _resolve(base, entry["source"]),
                    "target": _resolve(base, entry["target"]),
                    "maps": [[_resolve(base, a), _resolve(base, b)] for a, b in entry["maps"]],
                    "options": options,
                }
            except (ValueError, KeyError, TypeError, ManifestError) as e:
                raise ManifestError(f"{path}:{number}: not a job ({e})") from None
            jobs.append(job)
    return jobs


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


def run_job(job, memory_limit=None):
    """Runs one job in this process; returns its result record. A failure of the job itself
    (bad input, refused for memory) is recorded, not raised; anything else is raised, so that
    the cluster can retry the job elsewhere."""
    import texshift
    limit = memory_limit if memory_limit is not None else _worker_memory_limit()
    if limit:
        os.environ[_LIMIT_VARIABLE] = str(int(limit))
    record = {"job": job["job"], "status": "ok", "error": None, "seconds": 0.0, "peak_memory": None,
              "outputs": [out for _, out in job["maps"]]}
    start = time.monotonic()
    try:
        report = texshift.run(job["source"], job["target"], maps=job["maps"], **job["options"])
        record["peak_memory"] = report["peak_memory"]
        record["outputs"] = [o["file"] for o in report["outputs"]]
    except texshift.Error as e:
        record["status"] = "error"
        record["error"] = str(e)
    except TypeError as e:  # an option texshift.run does not take
        record["status"] = "error"
        record["error"] = f"texshift: error: {job['job']}: {e}"
    record["seconds"] = round(time.monotonic() - start, 3)
    record["finished"] = time.time()
    record["missing_inputs"] = _missing_inputs(job)
    return record


def _outputs_of(path):
    """The files of one output path (a tile set's every tile)."""
    if "<UDIM>" in path:
        return glob.glob(glob.escape(path).replace(glob.escape("<UDIM>"), "[0-9]" * 4))
    return [path] if os.path.exists(path) else []


def _inputs_of(job):
    files = [job["source"], job["target"]]
    for source, _ in job["maps"]:
        files += _outputs_of(source) if "<UDIM>" in source else [source]
    return files


def _missing_inputs(job):
    return [f for f in _inputs_of(job) if not os.path.exists(f)]


def _newest_input(job):
    """The last change of the job's inputs that exist; None when there is none."""
    times = [os.path.getmtime(f) for f in _inputs_of(job) if os.path.exists(f)]
    return max(times) if times else None


def up_to_date(job):
    """Whether every output of the job exists and is newer than every input."""
    newest = _newest_input(job)
    if newest is None or _missing_inputs(job):
        return False
    for _, out in job["maps"]:
        files = _outputs_of(out)
        if not files or min(os.path.getmtime(f) for f in files) <= newest:
            return False
    return True


def _previous_results(path):
    previous = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                try:
                    record = json.loads(line)
                    previous[str(record["job"])] = record
                except (ValueError, KeyError, TypeError):
                    continue
    return previous


def _still_failing(job, record):
    """Whether a job that failed by its own fault (not its worker's) will fail again: none of
    its inputs changed since."""
    if record is None or record.get("status") != "error" or record.get("worker_failure"):
        return False
    if _missing_inputs(job) != record.get("missing_inputs"):
        return False
    newest = _newest_input(job)
    return newest is None or newest < record.get("finished", 0)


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
            "outputs": [], "finished": time.time(),
            "error": f"texshift: error: {job['job']}: worker lost ({type(error).__name__}: {error})"}


def _run_on_cluster(jobs, args, record, task=None):
    """Runs `task` (run_job) on every job on the cluster `args` names, calling record(result)
    for each as it ends."""
    import dask
    from distributed import Client, LocalCluster, as_completed
    # A task whose worker dies is tried on another one this many times more.
    dask.config.set({"distributed.scheduler.allowed-failures": args.retries})
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler, timeout=args.connect_timeout)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               memory_limit=args.memory_limit or "auto", dashboard_address=None)
        client = Client(cluster)
    try:
        futures = {}
        for job in jobs:
            future = client.submit(task or run_job, job, pure=False, retries=args.retries,
                                   key=f"texshift-job-{job['job']}-{time.time_ns()}")
            futures[future] = job
        for future in as_completed(futures):
            job = futures[future]
            try:
                result = future.result()
            except Exception as error:  # the worker's failure, once retries are spent
                result = _lost(job, error)
            record(result)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def parse_bytes(text):
    """A memory size such as 1GB, 512MiB or 1000000 in bytes."""
    units = {"": 1, "b": 1, "kb": 10**3, "mb": 10**6, "gb": 10**9, "tb": 10**12,
             "kib": 2**10, "mib": 2**20, "gib": 2**30, "tib": 2**40}
    number = text.strip().lower()
    unit = number.lstrip("0123456789.")
    value = number[:len(number) - len(unit)]
    try:
        return int(float(value) * units[unit.strip()])
    except (ValueError, KeyError):
        raise argparse.ArgumentTypeError(f"expected a size such as 2GB, got {text!r}") from None


def _parse_shard(text):
    try:
        k, n = (int(x) for x in text.split("/"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected K/N, got {text!r}") from None
    if n < 1 or not 0 <= k < n:
        raise argparse.ArgumentTypeError(f"expected 0 <= K < N, got {text!r}")
    return k, n


def _arguments(argv):
    p = argparse.ArgumentParser(prog="texshift-batch", description="Runs a manifest of texshift jobs on Dask.")
    p.add_argument("manifest", help="JSON lines, one job per line")
    p.add_argument("--scheduler", help="address of a running Dask scheduler (tcp://HOST:PORT)")
    p.add_argument("--workers", type=int, default=2, help="local cluster: worker processes (default 2)")
    p.add_argument("--memory-limit", type=parse_bytes,
                   help="memory per local worker or per shard, e.g. 2GB (default: Dask's share of the "
                        "machine; for a shard, what the machine can give)")
    p.add_argument("--retries", type=int, default=1, help="tries more for a job whose worker failed (default 1)")
    p.add_argument("--results", help="results file (default: MANIFEST.results.jsonl)")
    p.add_argument("--resume", action="store_true",
                   help="skip jobs whose outputs are newer than their inputs, and jobs that failed by "
                        "their own fault with inputs unchanged since")
    p.add_argument("--shard", type=_parse_shard, help="K/N: run jobs K, K+N, ... here, without Dask")
    p.add_argument("--connect-timeout", default="30s", help="how long to wait for the scheduler")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="bar of jobs done on standard error (default: when it is a terminal)")
    return p.parse_args(argv)


def main(argv=None):
    args = _arguments(argv)
    try:
        jobs = read_manifest(args.manifest)
    except (OSError, ManifestError) as e:
        print(f"texshift-batch: error: {e}", file=sys.stderr)
        return 2
    if args.shard:
        k, n = args.shard
        jobs = jobs[k::n]
    results_path = args.results or args.manifest + ".results.jsonl"
    if args.shard and not args.results:
        results_path = f"{args.manifest}.shard-{args.shard[0]}-of-{args.shard[1]}.results.jsonl"
    previous = _previous_results(results_path) if args.resume else {}
    start = time.monotonic()
    counts = {"ok": 0, "error": 0, "skipped": 0}
    to_run, kept = [], []
    for job in jobs:
        if args.resume and up_to_date(job):
            kept.append({"job": job["job"], "status": "skipped", "error": None, "seconds": 0.0,
                         "peak_memory": None, "outputs": [o for _, o in job["maps"]], "finished": time.time()})
        elif args.resume and _still_failing(job, previous.get(job["job"])):
            kept.append(dict(previous[job["job"]], resumed=True))
        else:
            to_run.append(job)
    bar = _Bar(len(to_run), sys.stderr.isatty() if args.progress is None else args.progress)
    with open(results_path, "w", encoding="utf-8") as results:
        def record(result, counted=True):
            counts[result["status"]] += 1
            results.write(json.dumps(result) + "\n")
            results.flush()
            if counted:
                bar.step()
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
    seconds = time.monotonic() - start
    print(f"texshift-batch: {len(jobs)} jobs: {counts['ok']} done, {counts['error']} failed, "
          f"{counts['skipped']} skipped; {len(to_run)} run in {seconds:.1f} s; results in {results_path}")
    return 0 if counts["error"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
