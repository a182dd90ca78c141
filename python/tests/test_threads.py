"""Carrying on several Python threads, and the GIL released while the work runs."""
import sys
import threading

import numpy as np
import texshift

from conftest import on_threads, random_image


def test_two_threads_carry_at_once(example):
    source, target = texshift.Mesh.load(example / "source.obj"), texshift.Mesh.load(example / "target.obj")
    corr = {m: texshift.Correspondence(source, target, size=(64, 64), method=m, seed=3) for m in ("texel", "sample")}
    images = [random_image((64, 64, 3), np.dtype("uint16"), seed=k) for k in range(4)]
    alone = {(m, k): corr[m].carry(images[k]) for m in corr for k in range(len(images))}
    got = [{}, {}]

    def carry(n):
        # Both threads go through both correspondences, in opposite orders.
        for m, k in sorted(alone, reverse=n == 1):
            got[n][(m, k)] = corr[m].carry(images[k])
    assert not on_threads(carry, 2)
    for key, image in alone.items():
        for n in range(2):
            np.testing.assert_array_equal(got[n][key], image)


def test_the_gil_is_released_while_the_work_runs(example):
    # With a long switch interval, a thread waiting for the GIL gets it only
    # if the caller lets go of it; so the counter moves during the call only
    # when the call releases the GIL.
    source, target = texshift.Mesh.load(example / "source.obj"), texshift.Mesh.load(example / "target.obj")
    stop = threading.Event()
    ticks = [0]

    def count():
        while not stop.is_set():
            ticks[0] += 1
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    counter = threading.Thread(target=count)
    try:
        counter.start()
        before = ticks[0]
        texshift.Correspondence(source, target, size=(1024, 1024))
        during = ticks[0] - before
    finally:
        stop.set()
        counter.join()
        sys.setswitchinterval(interval)
    assert during > 0
