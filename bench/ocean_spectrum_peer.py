#!/usr/bin/env python3
"""Peer of bench/ocean_spectrum.cpp: the ocean's cascade statistics as a
vectorised float64 numpy evaluation of the same three 256 x 256 grids, on one
thread. Prints the seconds of each of N runs, one per line.

usage: ocean_spectrum_peer.py RUNS"""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Plugins", "BrimOcean", "Tests", "data"))
import make_spectrum_reference as ref  # noqa: E402


def main():
    runs = int(sys.argv[1])
    params = ref.spectrum_params()
    ref.cascade_stats(params)  # warm-up
    for _ in range(runs):
        t = time.perf_counter()
        ref.cascade_stats(params)
        print("%.9f" % (time.perf_counter() - t), flush=True)


if __name__ == "__main__":
    main()
