"""The results file of texshift-batch: one JSON line per job, never rewritten in place.

A batch holds a lock beside the file for as long as it runs, so a second batch on the same
results is refused instead of mixing its lines in. It writes a new file under a temporary name
beside the old one (".NAME.tmp-<12 hex digits>", the name the tool gives its own outputs),
syncing each line as its job ends, and renames it over the old file at the end: a full disk or
a killed batch leaves the old file whole, and the records a killed batch did write are found
in its temporary file by the next one.
"""
import errno
import fcntl
import json
import os
import re
import secrets
import stat
import types

from .batch_manifest import quoted


class ResultsError(Exception):
    """The results file cannot be locked, read or written; str() is one line, "FILE: reason"."""


def _reason(error):
    return error.strerror or str(error) if isinstance(error, OSError) else str(error)


def _names(path):
    folder, name = os.path.split(path)
    return folder or ".", name


def lock_path(path):
    """The lock file of results file `path`: ".NAME.lock" beside it (kept, never removed: removing
    it could let two batches each hold a lock of their own)."""
    folder, name = _names(path)
    return os.path.join(folder, f".{name}.lock")


def _leftovers(path):
    """The temporary files of earlier batches on `path` that ended before renaming theirs, oldest first."""
    folder, name = _names(path)
    pattern = re.compile(r"\." + re.escape(name[:200]) + r"\.tmp-[0-9a-f]{12}")
    try:
        found = [os.path.join(folder, n) for n in os.listdir(folder) if pattern.fullmatch(n)]
    except OSError:
        return []
    return sorted(found, key=lambda f: os.lstat(f).st_mtime_ns if os.path.lexists(f) else 0)


def open_results(path):
    """Locks results file `path` for this batch. Returns a record (path: the file itself, symbolic
    links followed; lock: the held descriptor; leftovers: temporary files of killed batches) for
    the other calls here. Raises ResultsError when `path` is a folder or not a regular file, when
    its folder cannot take a file, or when another batch holds the lock."""
    real = os.path.realpath(path)
    try:
        st = os.stat(real)
        if stat.S_ISDIR(st.st_mode):
            raise ResultsError(f"{quoted(path)}: the results file is a folder")
        if not stat.S_ISREG(st.st_mode):
            raise ResultsError(f"{quoted(path)}: the results file is not a regular file")
    except FileNotFoundError:
        pass
    except (OSError, ValueError) as e:
        raise ResultsError(f"{quoted(path)}: cannot use the results file ({_reason(e)})") from None
    try:
        lock = os.open(lock_path(real), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o666)
    except OSError as e:
        raise ResultsError(f"{quoted(path)}: cannot write the results ({_reason(e)})") from None
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(lock)
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
            raise ResultsError(f"{quoted(path)}: another texshift-batch is writing these results") from None
        raise ResultsError(f"{quoted(path)}: cannot lock the results ({_reason(e)})") from None
    return types.SimpleNamespace(path=real, lock=lock, leftovers=_leftovers(real), temp=None, file=None)


def close_results(results):
    """Lets go of the lock (and of a temporary file not committed, which is removed)."""
    abandon(results)
    if results.lock is not None:
        os.close(results.lock)
        results.lock = None


def _records_of(path):
    """The records of one results file, in order; lines that are not records are passed over."""
    records = []
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return records
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return records
        with os.fdopen(fd, "rb", closefd=False) as f:
            data = f.read()
    except OSError:
        return records
    finally:
        os.close(fd)
    for line in data.split(b"\n"):
        try:
            record = json.loads(line.decode("utf-8"))
        except (ValueError, RecursionError):
            continue
        if isinstance(record, dict) and isinstance(record.get("job"), str):
            records.append(record)
    return records


def previous_records(results):
    """The last record of each job (by its name) in the results file and then in the temporary
    files killed batches left: a dict from job name to record."""
    last = {}
    for path in [results.path] + results.leftovers:
        for record in _records_of(path):
            last[record["job"]] = record
    return last


def begin(results):
    """Creates the new results file under a fresh temporary name beside the old one. Raises
    ResultsError when the folder cannot take it."""
    folder, name = _names(results.path)
    for _ in range(100):
        temp = os.path.join(folder, f".{name[:200]}.tmp-{secrets.token_hex(6)}")
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as e:
            raise ResultsError(f"{quoted(results.path)}: cannot write the results ({_reason(e)})") from None
        results.temp, results.file = temp, os.fdopen(fd, "wb")
        return
    raise ResultsError(f"{quoted(results.path)}: cannot write the results (no free temporary name)")


def append(results, record):
    """Writes one record to the new results file and syncs it to the disk. Raises ResultsError
    (a full disk, say)."""
    try:
        results.file.write(json.dumps(record).encode("utf-8") + b"\n")
        results.file.flush()
        os.fsync(results.file.fileno())
    except OSError as e:
        raise ResultsError(f"{quoted(results.path)}: cannot write the results ({_reason(e)})") from None


def commit(results):
    """Puts the new results file in place of the old one and removes the temporary files of
    killed batches (their records are in it). Raises ResultsError, the old file kept whole."""
    try:
        results.file.flush()
        os.fsync(results.file.fileno())
        results.file.close()
        results.file = None
        os.replace(results.temp, results.path)
        results.temp = None
    except OSError as e:
        raise ResultsError(f"{quoted(results.path)}: cannot write the results ({_reason(e)})") from None
    folder, _ = _names(results.path)
    try:
        dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.fsync(dir_fd)
        finally:
            os.close(dir_fd)
    except OSError:
        pass  # the file is in place; only its surviving a crash of the system is less sure
    for leftover in results.leftovers:
        try:
            os.unlink(leftover)
        except OSError:
            pass
    results.leftovers = []


def abandon(results, keep=False):
    """Closes the new results file if it was not committed, and removes it unless `keep` (it holds
    records of jobs run since: the next batch on these results takes them from it)."""
    if results.file is not None:
        try:
            results.file.close()
        except OSError:
            pass
        results.file = None
    if results.temp is not None and not keep:
        try:
            os.unlink(results.temp)
        except OSError:
            pass
    results.temp = None
