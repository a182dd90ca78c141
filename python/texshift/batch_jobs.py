"""The jobs of texshift-batch as they run: each in the process it is given (a Dask worker or a
shard), with its output folders made and what an interrupted run of it left removed first; and
whether a job that succeeded before is still up to date, for --resume."""
import glob
import os
import re
import time

from .batch_manifest import job_outputs, quoted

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
              "outputs": [out for _, out in job["maps"]], "digest": job.get("digest"), "report": None}
    start = time.monotonic()
    error = _prepare_outputs(job)
    try:
        if error is None:
            report = texshift.run(job["source"], job["target"], maps=job["maps"], **job["options"])
            record["peak_memory"] = report["peak_memory"]
            record["outputs"] = [o["file"] for o in report["outputs"]]
            # The run's figures and warnings, as its --report file would hold them.
            record["report"] = {key: report[key] for key in ("outputs", "meshes", "warnings") if key in report}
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
    for source, _ in job["maps"] + job["options"].get("color_maps", []) + job["options"].get("normal_maps", []):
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


def succeeded_before(job, record):
    """Whether `record` (its latest, or None) says this very job succeeded and its outputs are
    still there, newer than its inputs."""
    return (record is not None and record.get("status") in ("ok", "skipped")
            and record.get("digest") == job["digest"] and up_to_date(job))


def lost(job, error):
    """The record of a job whose process failed (outside the tool) with `error`."""
    return {"job": job["job"], "status": "error", "worker_failure": True, "seconds": None, "peak_memory": None,
            "outputs": [], "finished": time.time(), "digest": job.get("digest"),
            "error": f"texshift: error: {quoted(job['job'])}: worker lost ({type(error).__name__}: "
                     f"{quoted(str(error))})"}
