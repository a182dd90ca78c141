"""The manifest of texshift-batch: one JSON job per line, checked whole before any job runs.

This module imports nothing of texshift's own (the manifest fuzzer loads it from the source
tree, without a build).
"""
import hashlib
import json
import math
import os
import stat

_JOB_KEYS = ("name", "source", "target", "maps", "options")
_MOST_QUOTED = 120


class ManifestError(Exception):
    """A manifest that cannot be read or a line that is not a job; str() is one line,
    "MANIFEST:LINE: reason" (or "MANIFEST: reason")."""


def quoted(value):
    """Text `value` as an error line quotes it: at most 120 characters, then "…", control
    characters (and halves of surrogate pairs) shown as "?"."""
    cut = value[:_MOST_QUOTED] + ("…" if len(value) > _MOST_QUOTED else "")
    return "".join("?" if ord(c) < 32 or 0x7f <= ord(c) < 0xa0 or 0xd800 <= ord(c) < 0xe000 else c for c in cut)


def _shown(value):
    """A JSON value of a manifest as an error line shows it: its JSON text, quoted."""
    try:
        return quoted(json.dumps(value, ensure_ascii=False))
    except (TypeError, ValueError, RecursionError):
        return quoted(repr(value))


class _Refused(Exception):
    """Why one line is not a job (without the manifest's name and line)."""


def _integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _number(value):
    return _integer(value) or isinstance(value, float)


def _text(value, what):
    if not isinstance(value, str) or not value:
        raise _Refused(f"{what} must be a non-empty string, got {_shown(value)}")
    if "\0" in value:
        raise _Refused(f"{what} holds a NUL character: {_shown(value)}")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise _Refused(f"{what} is not valid Unicode: {_shown(value)}") from None
    return value


def _path(base, value, what):
    """A path of the manifest, relative ones resolved against its folder."""
    value = _text(value, what)
    return value if os.path.isabs(value) else os.path.normpath(os.path.join(base, value))


def _map_input(base, value, what):
    """A map's input: a file, or @NAME (a texture of the source's materials) kept as it is."""
    value = _text(value, what)
    return value if value.startswith("@") else _path(base, value, what)


def _pairs(base, value, what, first=_path):
    if not isinstance(value, list):
        raise _Refused(f"{what} must be a list of [IN, OUT] pairs, got {_shown(value)}")
    pairs = []
    for pair in value:
        if not isinstance(pair, list) or len(pair) != 2:
            raise _Refused(f"{what} must be a list of [IN, OUT] pairs, got {_shown(pair)} in it")
        pairs.append([first(base, pair[0], f"a {what} input"), _path(base, pair[1], f"a {what} output")])
    return pairs


def _size(base, value, what):
    if not isinstance(value, list) or len(value) != 2 or not all(_integer(v) for v in value):
        raise _Refused(f"{what} must be [WIDTH, HEIGHT], two integers, got {_shown(value)}")
    return value


def _kind(check, expected):
    def take(base, value, what):
        if not check(value):
            raise _Refused(f"{what} must be {expected}, got {_shown(value)}")
        return value
    return take


# Each option of texshift.run a job may give, with how its value is checked (and resolved).
_OPTIONS = {
    "method": _kind(lambda v: isinstance(v, str), "a string"),
    "padding": _kind(lambda v: _integer(v) or isinstance(v, str), "an integer or \"fill\""),
    "seed": _kind(_integer, "an integer"),
    "size": _size,
    "threads": _kind(_integer, "an integer"),
    "max_distance": _kind(lambda v: _number(v) or isinstance(v, str), "a number or a string such as \"5%\""),
    "wrap": _kind(lambda v: isinstance(v, bool), "true or false"),
    "clamp": _kind(lambda v: isinstance(v, bool), "true or false"),
    "coverage": _path,
    "normal_maps": _pairs,
    "color_maps": lambda base, value, what: _pairs(base, value, what, first=_map_input),
    "map_as_stored": _kind(lambda v: isinstance(v, bool), "true or false"),
    "write_asset": _path,
    "uv_set": _kind(_integer, "an integer"),
    "allow_outside_files": _kind(lambda v: isinstance(v, bool), "true or false"),
    "source_scale": _kind(_number, "a number"),
    "target_scale": _kind(_number, "a number"),
    "strict": _kind(lambda v: isinstance(v, bool), "true or false"),
}


def _no_repeated_keys(pairs):
    seen = set()
    for k, _ in pairs:
        if k in seen:
            raise _Refused(f"key {_shown(k)} given twice")
        seen.add(k)
    return dict(pairs)


def _finite(text):
    value = float(text)
    if not math.isfinite(value):
        raise _Refused(f"number {quoted(text)} is too large")
    return value


def _refuse_constant(text):
    raise _Refused(f"{text} is not a number JSON allows")


def _decode(raw):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise _Refused(f"not UTF-8 text (byte {e.start + 1})") from None
    try:
        return json.loads(text, object_pairs_hook=_no_repeated_keys, parse_float=_finite,
                          parse_constant=_refuse_constant)
    except RecursionError:
        raise _Refused("nested too deeply") from None
    except ValueError as e:
        raise _Refused(f"not JSON ({e})") from None


def _job(base, number, raw):
    """The job of one manifest line (bytes, without its newline)."""
    entry = _decode(raw)
    if not isinstance(entry, dict):
        raise _Refused(f"a job is a JSON object, got {_shown(entry)}")
    for key in entry:
        if key not in _JOB_KEYS:
            raise _Refused(f"unknown key {_shown(key)} (a job has {', '.join(_JOB_KEYS)})")
    for key in ("source", "target", "maps"):
        if key not in entry:
            raise _Refused(f"a job needs {_shown(key)}")
    name = entry.get("name", number)
    if not (_integer(name) or isinstance(name, str)) or name == "":
        raise _Refused(f"name must be a non-empty string or an integer, got {_shown(name)}")
    options = entry.get("options", {})
    if not isinstance(options, dict):
        raise _Refused(f"options must be an object, got {_shown(options)}")
    checked = {}
    for key, value in options.items():
        if key not in _OPTIONS:
            raise _Refused(f"unknown option {_shown(key)} (the options are {', '.join(_OPTIONS)})")
        checked[key] = _OPTIONS[key](base, value, key)
    job = {"job": _text(str(name), "name"),
           "source": _path(base, entry["source"], "source"),
           "target": _path(base, entry["target"], "target"),
           "maps": _pairs(base, entry["maps"], "maps", first=_map_input),
           "options": checked}
    what = json.dumps([job["source"], job["target"], job["maps"], job["options"]], sort_keys=True)
    job["digest"] = hashlib.sha256(what.encode("utf-8")).hexdigest()[:32]
    return job


def job_outputs(job):
    """Every file path a job writes (tile sets as their <UDIM> pattern): its maps', colour maps'
    and normal maps' outputs, the coverage mask and the asset (with the MTL beside it for an OBJ
    target)."""
    options = job["options"]
    outputs = [out for _, out in job["maps"] + options.get("color_maps", []) + options.get("normal_maps", [])]
    if "coverage" in options:
        outputs.append(options["coverage"])
    asset = options.get("write_asset")
    if asset:
        outputs.append(asset)
        if job["target"].lower().endswith(".obj"):  # the tool's MTL: the asset's name, extension .mtl
            dot = asset.rfind(".")
            outputs.append((asset[:dot] if dot > asset.rfind("/") else asset) + ".mtl")
    return outputs


def _check_unique(job, number, seen_names, seen_outputs):
    if job["job"] in seen_names:
        raise _Refused(f"job name {_shown(job['job'])} is already that of line {seen_names[job['job']]}")
    seen_names[job["job"]] = number
    for out in job_outputs(job):
        if out in seen_outputs and seen_outputs[out] != number:
            raise _Refused(f"output {_shown(out)} is also written by line {seen_outputs[out]}")
        seen_outputs[out] = number


def parse_manifest(data, path):
    """The jobs of manifest text `data` (bytes) read from `path` (which names it in errors and
    whose folder relative paths are resolved against). Returns a list of dicts: job (its "name"
    or line number, as a string), source, target, maps ([IN, OUT] lists), options (the
    texshift.run keywords) and digest (of all these but the name, to tell a changed job). Raises
    ManifestError for the first line that is not a job, or when two jobs share a name or an output."""
    base = os.path.dirname(os.path.abspath(path))
    jobs, names, outputs = [], {}, {}
    for number, raw in enumerate(data.split(b"\n"), 1):
        raw = raw[:-1] if raw.endswith(b"\r") else raw
        if number == 1 and raw.startswith(b"\xef\xbb\xbf"):
            raw = raw[3:]
        if not raw.strip() or raw.lstrip().startswith(b"#"):
            continue
        try:
            job = _job(base, number, raw)
            _check_unique(job, number, names, outputs)
        except _Refused as e:
            raise ManifestError(f"{quoted(path)}:{number}: {e}") from None
        jobs.append(job)
    return jobs


def read_manifest(path):
    """The jobs of the manifest file at `path` (see parse_manifest). Raises ManifestError when it
    cannot be read or is not a regular file (a FIFO is refused unopened, so nothing waits)."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except (OSError, ValueError) as e:
        raise ManifestError(f"{quoted(path)}: cannot read the manifest ({getattr(e, 'strerror', None) or e})") from None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise ManifestError(f"{quoted(path)}: the manifest is not a regular file")
        with os.fdopen(fd, "rb", closefd=False) as f:
            data = f.read()
    except OSError as e:
        raise ManifestError(f"{quoted(path)}: cannot read the manifest ({e.strerror or e})") from None
    finally:
        os.close(fd)
    return parse_manifest(data, path)
