#!/usr/bin/python3
"""Jobs per minute: texshift-batch on a local Dask cluster against the command line run job
after job. Prints a Markdown section on standard output.

    PYTHONPATH=build/release/python bench/batch_bench.py [--build build/release] [--jobs 20]
        [--workers 2] [--faces 4000] [--size 512]

Each job carries the example's three EXR maps (per-texel method) into its own outputs; the
batch figure includes starting the cluster.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build/release")
    p.add_argument("--jobs", type=int, default=20)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--faces", type=int, default=4000)
    p.add_argument("--size", type=int, default=512)
    args = p.parse_args()
    build = os.path.abspath(args.build)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(build, "texshift-example"), folder, "--pair", "retri", "--faces",
                        str(args.faces), "--size", str(args.size)], check=True, capture_output=True)
        os.mkdir(os.path.join(folder, "cli"))
        os.mkdir(os.path.join(folder, "batch"))
        jobs = [{"source": "source.obj", "target": "target.obj", "options": {"method": "texel"},
                 "maps": [[f"{m}.exr", f"batch/{k}_{m}.exr"] for m in "DSR"]} for k in range(args.jobs)]
        manifest = os.path.join(folder, "jobs.jsonl")
        with open(manifest, "w") as f:
            f.writelines(json.dumps(j) + "\n" for j in jobs)
        start = time.monotonic()
        for k in range(args.jobs):
            words = ["--method", "texel"]
            for m in "DSR":
                words += ["--map", f"{m}.exr", f"cli/{k}_{m}.exr"]
            subprocess.run([os.path.join(build, "texshift"), *words, "source.obj", "target.obj"], cwd=folder,
                           check=True, capture_output=True)
        cli = time.monotonic() - start
        start = time.monotonic()
        done = subprocess.run([sys.executable, "-m", "texshift.batch", manifest, "--workers", str(args.workers)],
                              env=env, capture_output=True, text=True)
        batch = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(done.stderr)
        results = [json.loads(line) for line in open(manifest + ".results.jsonl")]
        same = all(open(os.path.join(folder, "cli", f"{k}_{m}.exr"), "rb").read() ==
                   open(os.path.join(folder, "batch", f"{k}_{m}.exr"), "rb").read()
                   for k in range(args.jobs) for m in "DSR")
    per_job = sorted(r["seconds"] for r in results)
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"## Batches (`bench/batch_bench.py`)\n")
    print(f"- {args.jobs} jobs, each the example's three {args.size} x {args.size} EXR maps, "
          f"{args.faces}-face retriangulated pair, per-texel method; {os.cpu_count()} cores; "
          f"load average after: {load}")
    print(f"- Command: `PYTHONPATH={args.build}/python bench/batch_bench.py --jobs {args.jobs} "
          f"--workers {args.workers} --faces {args.faces} --size {args.size}`")
    print(f"- Outputs of the two routes byte for byte the same: {'yes' if same else 'NO'}\n")
    print("| route | wall s | jobs per minute |")
    print("|---|--:|--:|")
    print(f"| command line, job after job | {cli:.1f} | {60 * args.jobs / cli:.1f} |")
    print(f"| texshift-batch, {args.workers} local workers (cluster start included) | {batch:.1f} | "
          f"{60 * args.jobs / batch:.1f} |")
    print(f"\nMedian job inside a worker: {per_job[len(per_job) // 2]:.2f} s.")


if __name__ == "__main__":
    main()
