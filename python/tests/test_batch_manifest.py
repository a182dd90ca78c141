"""texshift-batch's refusals: bad manifest lines, bad options, results and schedulers it cannot
use. Each is one line on standard error and an exit status, never a traceback or a wait."""
import json
import os
import subprocess

import pytest
from texshift import batch as texshift_batch
from texshift.batch_manifest import job_outputs, parse_manifest

from test_batch import PYTHON, environment

GOOD = {"source": "source.obj", "target": "target.obj", "maps": [["D.exr", "out/D.exr"]]}


def job(**changes):
    line = dict(GOOD, **changes)
    return json.dumps({k: v for k, v in line.items() if v is not None}).encode()


def with_options(**options):
    return job(options=options)


# (what, the manifest's second line, what its error line says)
BAD_LINES = [
    ("a list", b"[1,2]", "a job is a JSON object, got [1, 2]"),
    ("a number", b"42", "a job is a JSON object, got 42"),
    ("null", b"null", "a job is a JSON object, got null"),
    ("not UTF-8", b'{"source": "\xff.obj"}', "not UTF-8 text"),
    ("not JSON", b'{"source": ', "not JSON"),
    ("nested deeply", b"[" * 100000 + b"]" * 100000, "nested too deeply"),
    ("no source", job(source=None), 'a job needs "source"'),
    ("no maps", job(maps=None), 'a job needs "maps"'),
    ("an unknown key", job(colour="red"), 'unknown key "colour"'),
    ("an unknown option", with_options(speed=2), 'unknown option "speed"'),
    ("options not an object", job(options=[1]), "options must be an object"),
    ("a map as one string", job(maps=["ab"]), 'maps must be a list of [IN, OUT] pairs, got "ab"'),
    ("a map of three paths", job(maps=[["a", "b", "c"]]), "maps must be a list of [IN, OUT] pairs"),
    ("maps not a list", job(maps={"a": "b"}), "maps must be a list of [IN, OUT] pairs"),
    ("a path not a string", job(source=7), "source must be a non-empty string, got 7"),
    ("an empty path", job(target=""), "target must be a non-empty string"),
    ("a NUL in a path", job(source="a\0b.obj"), "source holds a NUL character"),
    ("half a surrogate pair", b'{"source": "\\ud800", "target": "t.obj", "maps": []}', "source is not valid Unicode"),
    ("a key twice", b'{"source": "a.obj", "source": "b.obj", "target": "t.obj", "maps": []}',
     'key "source" given twice'),
    ("padding of a fraction", with_options(padding=1.5), "padding must be an integer"),
    ("seed as text", with_options(seed="4"), "seed must be an integer"),
    ("wrap as a number", with_options(wrap=1), "wrap must be true or false"),
    ("map_as_stored as text", with_options(map_as_stored="yes"), "map_as_stored must be true or false"),
    ("a colour map of one path", with_options(color_maps=[["a.png"]]), "color_maps must be a list of [IN, OUT] pairs"),
    ("clamp as text", with_options(clamp="yes"), "clamp must be true or false"),
    ("size of one number", with_options(size=[64]), "size must be [WIDTH, HEIGHT]"),
    ("size of fractions", with_options(size=[64.0, 64.0]), "size must be [WIDTH, HEIGHT]"),
    ("NaN", b'{"source": "s.obj", "target": "t.obj", "maps": [], "options": {"max_distance": NaN}}',
     "NaN is not a number JSON allows"),
    ("a number beyond floats", b'{"source": "s.obj", "target": "t.obj", "maps": [], "options": {"max_distance": 1e999}}',
     "number 1e999 is too large"),
    ("a name of another type", job(name=[1]), "name must be a non-empty string or an integer"),
    ("the first line's name", job(name="1"), 'job name "1" is already that of line 1'),
    ("the first line's output", job(maps=[["S.exr", "out/D.exr"]]), "is also written by line 1"),
]


@pytest.mark.parametrize("line, reason", [c[1:] for c in BAD_LINES], ids=[c[0] for c in BAD_LINES])
def test_a_line_that_is_not_a_job_refuses_the_manifest(work, capsys, line, reason):
    manifest = work / "jobs.jsonl"
    manifest.write_bytes(job() + b"\n" + line + b"\n" + job(name="third") + b"\n")
    assert texshift_batch.main([str(manifest), "--shard", "0/1"]) == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert err.count("\n") == 1 and err.startswith(f"texshift-batch: error: {manifest}:2: "), err
    assert reason in err
    assert not any(name.startswith("jobs.jsonl.") or name.startswith(".jobs") for name in os.listdir(work))


def test_what_a_job_may_hold(tmp_path):
    text = (b"# comment\n\n"
            b'{"name": "albedo", "source": "m/a.obj", "target": "/abs/b.obj", "maps": [["@map_Kd", "o/<UDIM>.png"]],'
            b' "options": {"padding": "fill", "size": [8, 4], "max_distance": "5%", "coverage": "c.png",'
            b' "write_asset": "o/b.obj", "wrap": true, "seed": 1, "uv_set": 0,'
            b' "color_maps": [["@map_Ke", "o/e.png"], ["k.png", "o/k.png"]], "map_as_stored": true}}\r\n'
            b'{"source": "a.obj", "target": "b.obj", "maps": [], "options": {"max_distance": 0.5}}')
    first, second = parse_manifest(b"\xef\xbb\xbf" + text, str(tmp_path / "jobs.jsonl"))
    assert first["job"] == "albedo" and second["job"] == "4"
    assert first["source"] == str(tmp_path / "m" / "a.obj") and first["target"] == "/abs/b.obj"
    assert first["maps"] == [["@map_Kd", str(tmp_path / "o" / "<UDIM>.png")]]
    assert first["options"]["coverage"] == str(tmp_path / "c.png")
    assert first["options"]["write_asset"] == str(tmp_path / "o" / "b.obj")
    assert first["options"]["color_maps"] == [["@map_Ke", str(tmp_path / "o" / "e.png")],
                                              [str(tmp_path / "k.png"), str(tmp_path / "o" / "k.png")]]
    assert first["options"]["map_as_stored"] is True
    assert first["digest"] != second["digest"]
    # Every file the job writes, for --resume to find: with the MTL the tool writes beside an OBJ asset.
    assert job_outputs(first) == [str(tmp_path / "o" / "<UDIM>.png"), str(tmp_path / "o" / "e.png"),
                                  str(tmp_path / "o" / "k.png"), str(tmp_path / "c.png"),
                                  str(tmp_path / "o" / "b.obj"), str(tmp_path / "o" / "b.mtl")]


def run_batch(*args, cwd=None, timeout=120):
    return subprocess.run([PYTHON, "-m", "texshift.batch", *map(str, args)], capture_output=True, text=True,
                          env=environment(), timeout=timeout, cwd=cwd)


def one_line(done):
    assert done.stdout == ""
    assert done.stderr.count("\n") == 1 and done.stderr.startswith("texshift-batch: error: "), done.stderr
    return done.stderr


BAD_OPTIONS = [
    (["--workers", "0"], "--workers"),
    (["--workers", "-3"], "--workers"),
    (["--retries", "-1"], "--retries"),
    (["--memory-limit", "1e400GB"], "--memory-limit"),
    (["--memory-limit", "0"], "--memory-limit"),
    (["--connect-timeout", "soon"], "--connect-timeout"),
    (["--dashboard", "nohost"], "--dashboard"),
    (["--shard", "0/1", "--dashboard", "127.0.0.1:0"], "--dashboard"),
    (["--scheduler", "tcp://127.0.0.1:1", "--dashboard", "127.0.0.1:0"], "--dashboard"),
    (["--no-such-option"], "--no-such-option"),
]


@pytest.mark.parametrize("options, named", BAD_OPTIONS, ids=[" ".join(o) for o, _ in BAD_OPTIONS])
def test_a_bad_option_is_one_line_and_status_2_with_nothing_run(work, options, named):
    manifest = work / "jobs.jsonl"
    manifest.write_bytes(job() + b"\n")
    done = run_batch(manifest, *options, timeout=60)
    assert done.returncode == 2
    assert named in one_line(done)
    assert not (work / "out").exists()
    assert not any(name.startswith("jobs.jsonl.") or name.startswith(".jobs") for name in os.listdir(work))


def unreadable(work, kind):
    path = work / "manifest"
    if kind == "folder":
        path.mkdir()
    elif kind == "FIFO":
        os.mkfifo(path)
    return path


@pytest.mark.parametrize("kind", ["missing", "folder", "FIFO"])
def test_a_manifest_that_cannot_be_read_is_one_line_and_status_2(work, kind):
    path = unreadable(work, kind)
    done = run_batch(path, "--shard", "0/1", timeout=60)
    assert done.returncode == 2
    assert str(path) in one_line(done)


# (what, options (WORK: the test's folder), what the error line says)
CANNOT_RUN = [
    ("results naming a folder", ["--shard", "0/1", "--results", "WORK/out"], "the results file is a folder"),
    ("results in a missing folder", ["--shard", "0/1", "--results", "WORK/none/r.jsonl"], "cannot write the results"),
    ("results a FIFO", ["--shard", "0/1", "--resume", "--results", "WORK/fifo"], "the results file is not a regular file"),
    ("an unreachable scheduler", ["--scheduler", "tcp://127.0.0.1:1", "--connect-timeout", "2s"],
     "tcp://127.0.0.1:1: cannot reach the scheduler"),
    ("a malformed scheduler", ["--scheduler", "nonsense://x", "--connect-timeout", "2s"],
     "nonsense://x: cannot reach the scheduler"),
]


@pytest.mark.parametrize("options, reason", [c[1:] for c in CANNOT_RUN], ids=[c[0] for c in CANNOT_RUN])
def test_results_or_a_scheduler_that_cannot_be_used_is_one_line_and_status_1(work, options, reason):
    manifest = work / "jobs.jsonl"
    manifest.write_bytes(job() + b"\n")
    (work / "out").mkdir()
    os.mkfifo(work / "fifo")
    done = run_batch(manifest, *[o.replace("WORK", str(work)) for o in options])
    assert done.returncode == 1
    assert reason in one_line(done)
    assert os.listdir(work / "out") == []
