"""texshift-batch on a local cluster and on a running scheduler with its workers."""
import json
import os
import signal
import socket
import subprocess
import sys
import time

import argparse

import pytest
from texshift import batch as texshift_batch
from texshift import batch_cluster

from conftest import BUILD, terminal_signals

PYTHON = "/usr/bin/python3"


def environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(BUILD, "python"), env.get("PYTHONPATH", "")])
    return env


def write_manifest(folder):
    """Six jobs on the example: four good ones, one with a missing mesh, one too big for a worker."""
    jobs = [
        {"source": "source.obj", "target": "target.obj", "maps": [["D.exr", "out/1_D.exr"]]},
        {"source": "source.obj", "target": "target.obj", "maps": [["S.exr", "out/2_S.exr"], ["R.exr", "out/2_R.exr"]],
         "options": {"method": "sample", "seed": 4}},
        {"source": "missing.obj", "target": "target.obj", "maps": [["D.exr", "out/3_D.exr"]]},
        {"source": "source.obj", "target": "target.obj", "maps": [["D.exr", "out/4_D.exr"]],
         "options": {"size": [40000, 40000]}},
        {"source": "source.obj", "target": "target.obj", "maps": [["R.exr", "out/5_R.exr"]], "options": {"padding": 2}},
        {"source": "source.obj", "target": "target.obj", "maps": [["D.exr", "out/6_D.exr"]],
         "options": {"size": [32, 32], "max_distance": "10%"}},
    ]
    (folder / "out").mkdir()
    manifest = folder / "jobs.jsonl"
    manifest.write_text("".join(json.dumps(j) + "\n" for j in jobs))
    return manifest


def batch(manifest, *args, timeout=300):
    return subprocess.run([PYTHON, "-m", "texshift.batch", str(manifest), *args], capture_output=True, text=True,
                          env=environment(), timeout=timeout)


def check_results(manifest):
    results = [json.loads(line) for line in open(str(manifest) + ".results.jsonl")]
    by_job = {r["job"]: r for r in results}
    assert sorted(by_job) == ["1", "2", "3", "4", "5", "6"]
    assert {j for j, r in by_job.items() if r["status"] == "ok"} == {"1", "2", "5", "6"}
    missing = str(manifest.parent / "missing.obj")
    assert by_job["3"]["error"].startswith(f"texshift: error: {missing}: ")
    assert by_job["4"]["error"].startswith(f"texshift: error: {manifest.parent / 'D.exr'}: needs ")
    for j in ("1", "2", "5", "6"):
        for out in by_job[j]["outputs"]:
            assert os.path.exists(out)
        # Each job's figures, as its run reported them: one entry per output.
        report = by_job[j]["report"]
        assert [o["file"] for o in report["outputs"]] == by_job[j]["outputs"]
        assert all(0 < o["reached_share"] <= 1 and o["distance"]["p95"] >= 0 for o in report["outputs"])
        assert report["meshes"]["source"]["faces"] > 0 and report["warnings"] == []
    assert by_job["3"]["report"] is None
    assert not os.path.exists(manifest.parent / "out" / "3_D.exr")
    return by_job


def test_local_cluster_records_failures_and_resumes(work):
    manifest = write_manifest(work)
    done = batch(manifest, "--workers", "2", "--memory-limit", "1GB")
    assert done.returncode == 1, done.stderr
    assert "6 jobs: 4 done, 2 failed" in done.stdout
    check_results(manifest)
    assert done.stderr == ""
    again = batch(manifest, "--workers", "2", "--memory-limit", "1GB", "--resume")
    assert again.returncode == 1, again.stderr
    # Only the jobs that succeeded are skipped: the failed ones are tried again.
    assert "2 run" in again.stdout and "4 skipped" in again.stdout and "2 failed" in again.stdout


def test_shards_run_every_nth_job_here(work):
    manifest = write_manifest(work)
    statuses = [batch(manifest, "--shard", f"{k}/2", "--memory-limit", "1GB").returncode for k in range(2)]
    assert statuses == [1, 1]  # jobs 3 and 4 fall in different shards
    shard = [json.loads(line) for line in open(f"{manifest}.shard-1-of-2.results.jsonl")]
    assert [r["job"] for r in shard] == ["2", "4", "6"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(processes):
    for p in processes:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + 20
    for p in processes:
        try:
            p.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def test_running_scheduler_with_two_workers(work):
    manifest = write_manifest(work)
    address = f"tcp://127.0.0.1:{free_port()}"
    env = environment()
    logs = open(work / "cluster.log", "w")
    processes = [subprocess.Popen([PYTHON, "/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port",
                                   address.rsplit(":", 1)[1], "--no-dashboard"], env=env, stdout=logs, stderr=logs)]
    try:
        for _ in range(2):
            processes.append(subprocess.Popen(
                [PYTHON, "/usr/bin/dask-worker", address, "--nthreads", "1", "--nworkers", "1", "--memory-limit",
                 "1GB", "--no-dashboard", "--host", "127.0.0.1"], env=env, stdout=logs, stderr=logs))
        done = batch(manifest, "--scheduler", address, "--connect-timeout", "60s", timeout=240)
    finally:
        stop(processes)
        logs.close()
    assert done.returncode == 1, done.stderr
    check_results(manifest)


def die_once(job, memory_limit=None):
    """run_job, after ending its worker process half way through writing the output the first
    time it is tried."""
    marker = job["marker"]
    if not os.path.exists(marker):
        open(marker, "w").close()
        open(job["half_written"], "w").close()
        os._exit(3)
    return texshift_batch.run_job(job, memory_limit)


@pytest.mark.parametrize("retries, status", [(1, "ok"), (0, "error")])
def test_a_lost_worker_is_retried_as_often_as_asked(work, retries, status):
    job = {"job": "1", "source": str(work / "source.obj"), "target": str(work / "target.obj"),
           "maps": [[str(work / "D.exr"), str(work / "o.exr")]], "options": {}, "marker": str(work / "tried"),
           "half_written": str(work / ".o.exr.tmp-0123456789ab")}
    args = argparse.Namespace(scheduler=None, workers=1, memory_limit=None, retries=retries, connect_timeout="30s")
    results = []
    batch_cluster.run_on_cluster([job], args, results.append, task=die_once)
    assert [r["status"] for r in results] == [status]
    # The tried again job removes what its first try was writing; one not tried again leaves it
    # for --resume.
    assert os.path.exists(job["half_written"]) == (status == "error")
    if status == "error":
        assert results[0]["worker_failure"] and "worker lost" in results[0]["error"]


def listening(process):
    """The addresses `process` and all its descendants listen on, as (host, port)."""
    import psutil
    found = []
    for p in [process] + process.children(recursive=True):
        found += [c.laddr[:2] for c in p.connections(kind="inet") if c.status == psutil.CONN_LISTEN]
    return found


@pytest.mark.parametrize("dashboard", [None, "127.0.0.1:PORT"])
def test_the_local_cluster_listens_on_the_loopback_address_only(dashboard):
    psutil = pytest.importorskip("psutil")
    if dashboard:
        dashboard = dashboard.replace("PORT", str(free_port()))
    args = argparse.Namespace(scheduler=None, workers=2, memory_limit=None, retries=0, connect_timeout="30s",
                              dashboard=dashboard)
    before = set(listening(psutil.Process()))
    held = {}
    batch_cluster._connect(args, 2, held)
    try:
        addresses = set(listening(psutil.Process())) - before
    finally:
        held["client"].close()
        held["cluster"].close()
    # The scheduler, its HTTP server, and each worker's with its nanny's.
    assert len(addresses) >= 6 and {host for host, _ in addresses} == {"127.0.0.1"}, addresses
    ports = {port for _, port in addresses}
    assert 8787 not in ports or dashboard
    if dashboard:
        assert int(dashboard.rsplit(":", 1)[1]) in ports


@pytest.mark.parametrize("stop, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_batch_stopped_with_its_workers_says_so_in_one_line(work, stop, status):
    """As a Ctrl-C (or Slurm's SIGTERM) reaches every process of the batch's group at once."""
    jobs = [{"source": "source.obj", "target": "target.obj", "maps": [["D.exr", f"out/{k}.exr"]],
             "options": {"size": [2048, 2048], "method": "sample"}} for k in range(40)]
    manifest = work / "jobs.jsonl"
    manifest.write_text("".join(json.dumps(j) + "\n" for j in jobs))
    (work / "out").mkdir()
    batch = subprocess.Popen([PYTHON, "-m", "texshift.batch", str(manifest), "--workers", "2"], env=environment(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                             preexec_fn=terminal_signals)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not any(
                name.startswith(".jobs.jsonl.results.jsonl.tmp-") and (work / name).stat().st_size
                for name in os.listdir(work)):
            time.sleep(0.05)  # until the first record is written
        os.killpg(batch.pid, stop)
        out, err = batch.communicate(timeout=120)
    finally:
        if batch.poll() is None:
            os.killpg(batch.pid, signal.SIGKILL)
            batch.wait()
    assert (batch.returncode, out) == (status, "")
    assert err == "texshift-batch: error: interrupted; the results of the jobs that ended are kept\n"
    records = [json.loads(line) for line in open(str(manifest) + ".results.jsonl")]
    assert records and all(r["status"] == "ok" for r in records)
    # Resuming runs the rest, and removes what the stopped runs were writing.
    again = subprocess.run([PYTHON, "-m", "texshift.batch", str(manifest), "--workers", "2", "--resume"],
                           env=environment(), capture_output=True, text=True, timeout=300)
    assert (again.returncode, again.stderr) == (0, ""), again.stderr
    assert f"{len(records)} skipped; {40 - len(records)} run" in again.stdout
    assert sorted(os.listdir(work / "out")) == sorted(f"{k}.exr" for k in range(40))
