#!/usr/bin/python3
"""Fuzzes texshift-batch's manifest parser for a number of seconds:

    python3 tests/fuzz/fuzz_manifest.py SECONDS [--findings DIR] [--seed N]

Mutates seed manifests (bytes flipped, inserted, removed; JSON values swapped for values of other
types; lines cut short or repeated; huge numbers; deep nesting; odd text) and parses each. Parsing
must give jobs (each a well-formed dict) or raise the parser's own ManifestError with one line;
anything else (another exception, a message of several lines or none, jobs of the wrong shape, a
parse slower than 5 s) is a finding, saved under DIR (default build/fuzz/findings/manifest) and
counted. Exits 1 when there was one, else 0. Needs no build: the parser is loaded from the source
tree.
"""
import argparse
import json
import os
import random
import runpy
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANIFEST = runpy.run_path(os.path.join(ROOT, "python", "texshift", "batch_manifest.py"))
parse_manifest, ManifestError = MANIFEST["parse_manifest"], MANIFEST["ManifestError"]

SEEDS = [
    {"source": "a.obj", "target": "b.obj", "maps": [["albedo.png", "out/albedo.png"]], "options": {"padding": 8}},
    {"name": "scan", "source": "/abs/scan.obj", "target": "retopo.glb", "maps": [["@map_Kd", "o/<UDIM>.png"]],
     "options": {"method": "sample", "seed": 4, "size": [1024, 512], "threads": 2, "max_distance": "5%",
                 "wrap": True, "coverage": "c.png", "write_asset": "o/asset.obj", "uv_set": 1}},
    {"name": 7, "source": "s.obj", "target": "t.obj", "maps": [["D.exr", "Do.exr"], ["S.exr", "So.exr"]],
     "options": {"padding": "fill", "max_distance": 0.25, "normal_maps": [["n.png", "no.png"]]}},
    {"source": "s.obj", "target": "t.obj", "maps": []},
]
ODD_VALUES = [None, True, False, 0, -1, 1.5, 10**30, -(10**20), 1e308, "", "fill", "a\0b", "\u2028",
              "é" * 300, "<UDIM>", "@x", "../../x", "/", [], [1], [1, 2], [[1, 2]], [["a", "b"]], [["a", "b", "c"]],
              ["ab"], {}, {"a": 1}, {"padding": 1}]
ODD_TEXT = [b"NaN", b"Infinity", b"-Infinity", b"1e999", b"9" * 5000, b"\xff\xfe", b"\xef\xbb\xbf", b"\\ud800",
            b'"\\ud800"', b"\r", b"\x00", b"#", b"\n", b"[" * 3000, b"{\"a\":" * 3000, b"}", b"]", b",", b":",
            b"\"source\"", b"\"maps\"", b"\"options\"", b"\"name\": 1", b"\"\\u0000\""]


def seed_manifest(rng):
    lines = [json.dumps(rng.choice(SEEDS)) for _ in range(rng.randint(1, 4))]
    if rng.random() < 0.3:
        lines.insert(rng.randint(0, len(lines)), "# a comment")
    if rng.random() < 0.3:
        lines.insert(rng.randint(0, len(lines)), "")
    return ("\n".join(lines) + rng.choice(["\n", "", "\r\n"])).encode()


def swap_value(rng, value, depth=0):
    """`value` with one of its members (or itself) replaced by a value of another type."""
    if depth > 3 or rng.random() < 0.25:
        return rng.choice(ODD_VALUES)
    if isinstance(value, dict) and value:
        key = rng.choice(list(value))
        changed = dict(value)
        roll = rng.random()
        if roll < 0.15:
            del changed[key]
        elif roll < 0.3:
            changed[rng.choice(["colour", "Source", "maps ", "options", "name"])] = rng.choice(ODD_VALUES)
        else:
            changed[key] = swap_value(rng, value[key], depth + 1)
        return changed
    if isinstance(value, list) and value:
        k = rng.randrange(len(value))
        return value[:k] + [swap_value(rng, value[k], depth + 1)] + value[k + 1:]
    return rng.choice(ODD_VALUES)


def deep(rng):
    depth = rng.choice([10, 500, 990, 1000, 5000, 100000])
    opening, closing = rng.choice([(b"[", b"]"), (b'{"a":', b"}")])
    inner = opening * depth + b"1" + closing * depth
    return rng.choice([inner, b'{"source": ' + inner + b', "target": "t", "maps": []}',
                       b'{"source": "s", "target": "t", "maps": [], "options": {"size": ' + inner + b"}}"])


def mutate(rng, data):
    roll = rng.random()
    if roll < 0.25:  # a JSON value swapped for another type
        lines = data.split(b"\n")
        k = rng.randrange(len(lines))
        try:
            lines[k] = json.dumps(swap_value(rng, json.loads(lines[k]))).encode()
        except (ValueError, RecursionError):
            pass
        return b"\n".join(lines)
    if roll < 0.35:
        return deep(rng)
    if roll < 0.45:  # a huge number somewhere a number goes
        number = rng.choice([b"1" + b"0" * rng.choice([20, 400, 4299, 4301, 20000]), b"1e400", b"-0", b"1e-400",
                             b"123456789012345678901234567890.5"])
        key = rng.choice([b"padding", b"seed", b"threads", b"max_distance", b"uv_set", b"name"])
        return (b'{"name": "n", "source": "s", "target": "t", "maps": [], "options": {"' + key + b'": '
                + number + b"}}").replace(b'"options": {"name": ', b'"name2": ')
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        if not data:
            data += rng.choice(ODD_TEXT)
            continue
        at = rng.randrange(len(data))
        kind = rng.random()
        if kind < 0.3:
            data[at] ^= 1 << rng.randrange(8)
        elif kind < 0.5:
            data[at:at] = rng.choice(ODD_TEXT)
        elif kind < 0.65:
            del data[at:at + rng.randint(1, 16)]
        elif kind < 0.8:
            del data[at:]  # cut short
        elif kind < 0.9:
            end = min(len(data), at + rng.randint(1, 64))
            data[at:at] = data[at:end]  # a piece repeated
        else:
            data[at] = rng.randrange(256)
    return bytes(data)


def check(data):
    """Parses `data`; returns (outcome: "jobs" or "refused", what is wrong with it or None)."""
    start = time.monotonic()
    try:
        jobs = parse_manifest(data, "/fuzz/jobs.jsonl")
    except ManifestError as e:
        text = str(e)
        if not text or "\n" in text or "\r" in text or not text.startswith("/fuzz/jobs.jsonl"):
            return "refused", f"a ManifestError that is not one line naming the manifest: {text!r}"
        return "refused", None
    except BaseException as e:  # anything else is what the fuzzer looks for
        return "raised", f"{type(e).__name__}: {e}"[:500]
    if time.monotonic() - start > 5:
        return "jobs", "slower than 5 s"
    for job in jobs:
        if set(job) != {"job", "source", "target", "maps", "options", "digest"}:
            return "jobs", f"a job with keys {sorted(job)}"
        paths = [job["source"], job["target"]] + [p for pair in job["maps"] for p in pair]
        if not all(isinstance(p, str) and p and "\0" not in p for p in paths):
            return "jobs", f"a job with a bad path: {job!r}"[:500]
        if not all(isinstance(pair, list) and len(pair) == 2 for pair in job["maps"]):
            return "jobs", f"a job with bad maps: {job['maps']!r}"[:500]
        try:
            json.dumps(job).encode("utf-8")
        except (TypeError, ValueError, UnicodeEncodeError) as e:
            return "jobs", f"a job that is not plain JSON: {e}"
    return "jobs", None


def main():
    p = argparse.ArgumentParser(description="Fuzzes texshift-batch's manifest parser.")
    p.add_argument("seconds", type=float)
    p.add_argument("--findings", default=os.path.join(ROOT, "build", "fuzz", "findings", "manifest"))
    p.add_argument("--seed", type=int, default=None, help="of the mutations (default: random)")
    args = p.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(2**32)
    rng = random.Random(seed)
    os.makedirs(args.findings, exist_ok=True)
    deadline = time.monotonic() + args.seconds
    runs, findings, outcomes = 0, 0, {"jobs": 0, "refused": 0, "raised": 0}
    while time.monotonic() < deadline:
        data = seed_manifest(rng)
        for _ in range(rng.randint(1, 3)):
            data = mutate(rng, data)
        outcome, problem = check(data)
        runs += 1
        outcomes[outcome] += 1
        if problem is None:
            continue
        findings += 1
        name = os.path.join(args.findings, f"finding-{seed}-{runs}.jsonl")
        with open(name, "wb") as f:
            f.write(data)
        print(f"fuzz_manifest: finding: {problem} (saved {name})", file=sys.stderr)
    print(f"fuzz_manifest: {runs} executions in {args.seconds:.0f} s (seed {seed}; {outcomes['jobs']} gave jobs, "
          f"{outcomes['refused']} refused), {findings} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
