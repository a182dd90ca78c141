"""The Dask side of texshift-batch: the local cluster (on the loopback address only, without a
dashboard unless asked for) or a running scheduler, and the jobs run on it."""
import logging
import os
import signal
import time

from .batch_manifest import quoted
from .batch_jobs import lost, run_job


class BatchError(Exception):
    """A batch that cannot go on (its scheduler, its cluster); str() is the one line's reason."""


def _nanny(*args, **options):
    """The local cluster's worker process (a Nanny and its Worker), its dashboard off whatever
    LocalCluster says."""
    from distributed import Nanny
    return Nanny(*args, **dict(options, dashboard=False))


def _local_cluster(args, workers):
    """A cluster of `workers` processes on this machine with one thread each, every server on the
    loopback address only, and no dashboard unless args.dashboard gives its address."""
    from distributed import LocalCluster
    dashboard = getattr(args, "dashboard", None)
    # Every Dask node serves HTTP (its other pages, when not the dashboard), on every interface
    # unless given an address: LocalCluster(dashboard_address=None) of distributed 2022.12
    # (Debian 12's) still listens on *:8787, and on a free port of every interface for each
    # worker, and gives its workers an address only with their dashboard on (which _nanny turns
    # off again). So each node is given the loopback address, and serves nothing (_connect
    # empties the routes).
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        memory_limit=args.memory_limit or "auto", silence_logs=logging.ERROR,
                        dashboard_address=dashboard or "127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                        scheduler_kwargs={"dashboard": dashboard is not None}, worker_class=_nanny,
                        preload=[__name__])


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
        result = lost(job, error)
    record(result)


def run_on_cluster(jobs, args, record, task=None):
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
