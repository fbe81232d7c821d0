"""Two threads against one: compresses (or restores) the same pieces of a file, first one after
the other on one thread, then on two threads at once, and prints the wall times, the fastest of
RUNS rounds, and for two threads the processors they kept busy (CPU time over wall time): on a
machine shared with other work the wall time depends on what else runs, this figure much
less.

    python3 bench/threads.py FILE [RUNS]
"""

import sys
import time
from concurrent.futures import ThreadPoolExecutor

import tavik


def fastest(runs, work):
    """The least wall time of `runs` runs, and the CPU time over the wall time of that run."""
    best, busy = float("inf"), 0.0
    for _ in range(runs):
        start, cpu = time.perf_counter(), time.process_time()
        work()
        wall, cpu = time.perf_counter() - start, time.process_time() - cpu
        if wall < best:
            best, busy = wall, cpu / wall
    return best, busy


def main():
    data = open(sys.argv[1], "rb").read()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    half = len(data) // 2
    pieces = [data[:half], data[half:]]
    packed = [tavik.compress(piece) for piece in pieces]
    print(f"{len(data):,} bytes in two pieces, fastest of {runs} rounds")
    for name, function, inputs in (("compress", tavik.compress, pieces),
                                   ("decompress", tavik.decompress, packed)):
        one, _ = fastest(runs, lambda: [function(piece) for piece in inputs])
        with ThreadPoolExecutor(2) as pool:
            two, busy = fastest(runs, lambda: list(pool.map(function, inputs)))
        print(f"{name}: one thread {one:.2f} s, two threads {two:.2f} s, "
              f"speed-up {one / two:.2f}x, processors busy with two threads {busy:.2f}")


if __name__ == "__main__":
    main()
