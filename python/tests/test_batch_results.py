"""texshift-batch's results and outputs: what --resume runs again, the results file kept whole
(a full disk, a second batch, an interruption), output folders, files of interrupted writers."""
import contextlib
import errno
import fcntl
import json
import os
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest
import texshift
from texshift import batch as texshift_batch
from texshift import batch_jobs, batch_results

from conftest import random_image
from test_batch import PYTHON, environment


def write_jobs(folder, jobs):
    manifest = folder / "jobs.jsonl"
    manifest.write_text("".join(json.dumps(j) + "\n" for j in jobs))
    return manifest


def three_jobs(folder, padding=2):
    return write_jobs(folder, [
        {"source": "source.obj", "target": "target.obj", "maps": [["D.exr", "out/1.exr"]]},
        {"source": "source.obj", "target": "target.obj", "maps": [["D.exr", "deep/out/2.exr"]]},
        {"source": "source.obj", "target": "target.obj", "maps": [["R.exr", "out/3.exr"]],
         "options": {"padding": padding}},
    ])


def shard(manifest, capsys, *options):
    """Runs the whole manifest here; returns (status, standard output, standard error)."""
    status = texshift_batch.main([str(manifest), "--shard", "0/1", *map(str, options)])
    out, err = capsys.readouterr()
    return status, out, err


def results_of(manifest):
    return [json.loads(line) for line in open(f"{manifest}.shard-0-of-1.results.jsonl")]


def test_resume_runs_again_every_job_that_did_not_succeed(work, capsys):
    manifest = three_jobs(work)
    status, out, err = shard(manifest, capsys)
    assert (status, err) == (1, "") and "3 jobs: 2 done, 1 failed" in out
    failed = [r for r in results_of(manifest) if r["status"] == "error"]
    assert [r["job"] for r in failed] == ["2"]
    assert failed[0]["error"] == f"texshift: error: {work / 'deep' / 'out'}: cannot create the output folder " \
                                 f"(No such file or directory)"
    # (what changes before resuming, the jobs run again)
    steps = [
        (lambda: (work / "deep").mkdir(), ["2"]),  # the failure's cause mended
        (lambda: None, []),
        (lambda: three_jobs(work, padding=4), ["3"]),  # the job's line changed
        (lambda: (work / "out" / "1.exr").unlink(), ["1"]),  # an output gone
        (lambda: os.utime(work / "D.exr"), ["1", "2"]),  # an input newer than its outputs
    ]
    for change, again in steps:
        change()
        status, out, err = shard(manifest, capsys, "--resume")
        assert (status, err) == (0, ""), out
        assert f"{len(again)} done, 0 failed, {3 - len(again)} skipped; {len(again)} run" in out
        records = results_of(manifest)
        assert sorted(r["job"] for r in records if r["status"] == "ok") == again
        assert sorted(r["job"] for r in records) == ["1", "2", "3"]


def test_resume_takes_the_records_a_killed_batch_left_in_its_temporary_file(work, capsys):
    manifest = three_jobs(work)
    (work / "deep").mkdir()
    assert shard(manifest, capsys)[0] == 0
    results = f"{manifest}.shard-0-of-1.results.jsonl"
    leftover = work / f".{os.path.basename(results)}.tmp-0123456789ab"
    os.rename(results, leftover)  # as if the batch had been killed before renaming it
    status, out, _ = shard(manifest, capsys, "--resume")
    assert status == 0 and "3 skipped; 0 run" in out
    assert not leftover.exists() and len(results_of(manifest)) == 3


@contextlib.contextmanager
def small_disk(folder):
    """`folder`, a file system of 64 KiB of its own (skips the test where none can be mounted)."""
    folder.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(folder)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


def failing(name, code, ending):
    """A stand-in for os.`name` that fails with errno `code` once it was called `ending` times."""
    real, calls = getattr(os, name), []

    def call(*args, **keywords):
        calls.append(args)
        if len(calls) > ending:
            raise OSError(code, os.strerror(code))
        return real(*args, **keywords)
    return call


# (how the results' writing fails, after how many calls, with what errno)
FAILURES = [("a full disk", 0, errno.ENOSPC), ("fsync", 2, errno.ENOSPC), ("replace", 0, errno.EIO)]


@pytest.mark.parametrize("how, ending, code", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_failed_results_write_is_one_line_and_leaves_the_old_file_whole(work, capsys, monkeypatch, how, ending,
                                                                          code):
    # Jobs that fail at once (no folder for their outputs), their long names making their records
    # need more than a page of the disk.
    names = ["n" * 600 + str(k) for k in range(12)]
    manifest = write_jobs(work, [{"name": name, "source": "source.obj", "target": "target.obj",
                                  "maps": [["D.exr", f"none/out/{k}.exr"]]} for k, name in enumerate(names)])
    before = "".join(json.dumps({"job": name, "status": "error"}) + "\n" for name in names)
    with contextlib.ExitStack() as stack:
        folder = stack.enter_context(small_disk(work / "disk")) if how == "a full disk" else work
        results = folder / "r.jsonl"
        results.write_text(before)
        if how == "a full disk":
            filler = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT)
            with pytest.raises(OSError, match="No space"):
                while True:
                    os.write(filler, b"f" * 4096)
            os.close(filler)
        else:
            monkeypatch.setattr(os, how, failing(how, code, ending))
        status, out, err = shard(manifest, capsys, "--resume", "--results", results)
        monkeypatch.undo()
        assert status == 1 and out == ""
        assert err.count("\n") == 1 and err.startswith(f"texshift-batch: error: {results}: cannot write the results")
        assert err.endswith(f"({os.strerror(code)})\n")
        assert results.read_text() == before


def test_a_second_batch_on_the_same_results_is_refused(work, capsys):
    manifest = three_jobs(work)
    results = work / "r.jsonl"
    results.write_text("earlier\n")
    holder = os.open(batch_results.lock_path(str(results)), os.O_RDWR | os.O_CREAT)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX)
        status, out, err = shard(manifest, capsys, "--results", results)
    finally:
        os.close(holder)
    assert (status, out) == (1, "")
    assert err == f"texshift-batch: error: {results}: another texshift-batch is writing these results\n"
    assert results.read_text() == "earlier\n" and not (work / "out").exists()
    assert shard(manifest, capsys, "--results", results)[0] == 1  # once it is let go, it runs


def test_a_batch_started_while_another_writes_the_same_results_is_refused(work):
    jobs = [{"source": "source.obj", "target": "target.obj", "maps": [["D.exr", f"out/{k}.exr"]],
             "options": {"size": [2048, 2048], "method": "sample"}} for k in range(10)]
    manifest = write_jobs(work, jobs)
    command = [PYTHON, "-m", "texshift.batch", str(manifest), "--shard", "0/1"]
    first = subprocess.Popen(command, env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        while first.poll() is None and not any(".tmp-" in name for name in os.listdir(work)):
            time.sleep(0.02)  # until it writes its results
        second = subprocess.run(command, env=environment(), capture_output=True, text=True, timeout=120)
        assert first.poll() is None, "the first batch ended too soon for the test"
    finally:
        out, err = first.communicate(timeout=300)
    assert (second.returncode, second.stdout) == (1, "")
    assert second.stderr == f"texshift-batch: error: {manifest}.shard-0-of-1.results.jsonl: another texshift-batch " \
                            f"is writing these results\n"
    assert (first.returncode, err) == (0, "") and "10 done" in out
    assert [json.loads(line)["status"] for line in open(f"{manifest}.shard-0-of-1.results.jsonl")] == ["ok"] * 10


@pytest.mark.parametrize("stop, status", [("SIGINT", 130), ("SIGTERM", 143)])
def test_an_interrupted_batch_keeps_the_records_it_has(work, capsys, monkeypatch, stop, status):
    manifest = three_jobs(work)
    (work / "deep").mkdir()
    assert shard(manifest, capsys)[0] == 0
    run_job = texshift_batch.run_job

    def stopping(job, memory_limit=None):
        if job["job"] == "2":
            if stop == "SIGINT":
                raise KeyboardInterrupt
            os.kill(os.getpid(), signal.SIGTERM)
        return run_job(job, memory_limit)
    monkeypatch.setattr(texshift_batch, "run_job", stopping)
    assert shard(manifest, capsys) == (status, "", "texshift-batch: error: interrupted; the results of the jobs "
                                                   "that ended are kept\n")
    records = results_of(manifest)
    assert [r["job"] for r in records] == ["1", "2", "3"] and all(r["status"] == "ok" for r in records)
    assert signal.getsignal(signal.SIGTERM) == signal.SIG_DFL


README_LINE = '{"source": "a.obj", "target": "b.obj", "maps": [["albedo.png", "out/albedo.png"]], "options": {"padding": 8}}'


@pytest.mark.parametrize("out, error", [("out/albedo.png", None),
                                        ("nope/out/albedo.png", "nope/out: cannot create the output folder")])
def test_output_folders_are_made_as_the_tool_needs_them(work, capsys, out, error):
    shutil.copy(work / "source.obj", work / "a.obj")
    shutil.copy(work / "target.obj", work / "b.obj")
    texshift.write_image(work / "albedo.png", random_image((32, 32, 3), np.uint8))
    manifest = work / "jobs.jsonl"
    manifest.write_text(README_LINE.replace("out/albedo.png", out) + "\n")
    status, _, err = shard(manifest, capsys)
    assert err == ""
    (record,) = results_of(manifest)
    if error is None:
        assert status == 0 and (work / out).is_file()
    else:
        assert status == 1 and record["error"].startswith(f"texshift: error: {work}/{error} (")
        assert not (work / "nope").exists()


TEMPORARY = ".tmp-0123456789ab"
# (output, a file beside it, whether it is one of the output's interrupted writes)
BESIDE = [
    ("o.exr", ".o.exr" + TEMPORARY, True),
    ("o.exr", ".o.exr.tmp-0123456789AB", False),
    ("o.exr", ".o.exr.tmp-0123456789", False),
    ("o.exr", ".o.exr.old-0123456789ab", False),
    ("o.exr", ".p.exr" + TEMPORARY, False),
    ("o.exr", "o.exr" + TEMPORARY, False),
    ("t.<UDIM>.png", ".t.1001.png" + TEMPORARY, True),
    ("t.<UDIM>.png", ".t.10x1.png" + TEMPORARY, False),
    ("t.<UDIM>.png", ".t.<UDIM>.png" + TEMPORARY, False),
    ("n" * 250 + ".exr", "." + "n" * 200 + TEMPORARY, True),
    ("n" * 250 + ".exr", "." + "n" * 199 + TEMPORARY, False),
    ("é" * 150 + ".exr", "." + "é" * 100 + TEMPORARY, True),
    ("a" + "é" * 150 + ".exr", "." + os.fsdecode(("a" + "é" * 150).encode()[:200]) + TEMPORARY, True),
]


@pytest.mark.parametrize("out, name, taken", BESIDE, ids=[f"{o[:12]}|{n[:20]}" for o, n, _ in BESIDE])
def test_which_files_beside_an_output_are_its_interrupted_writes(tmp_path, out, name, taken):
    (tmp_path / name).touch()
    found = batch_jobs.stale_temporaries(str(tmp_path / out))
    assert found == ([os.fsencode(tmp_path / name)] if taken else [])


def test_resuming_removes_what_an_interrupted_run_was_writing(work, capsys):
    manifest = three_jobs(work)
    (work / "out").mkdir()
    stale, kept = work / "out" / f".1.exr{TEMPORARY}", work / "out" / ".1.exr.old-0123456789ab"
    for path in (stale, kept):
        path.write_bytes(b"half")
    assert shard(manifest, capsys, "--resume")[0] == 1
    assert not stale.exists() and kept.exists()
