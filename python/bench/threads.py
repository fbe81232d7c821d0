"""Two threads against one: compresses (or restores) the same pieces of a file, first one after
the other on one thread, then on two threads at once, and prints the wall times, the fastest of
RUNS rounds, and the processors kept busy (CPU time over wall time) by one thread and by two: on
a machine shared with other work both say how much of it the runs got.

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
        one, busy_one = fastest(runs, lambda: [function(piece) for piece in inputs])
        with ThreadPoolExecutor(2) as pool:
            two, busy_two = fastest(runs, lambda: list(pool.map(function, inputs)))
        print(f"{name}: one thread {one:.2f} s, two threads {two:.2f} s, speed-up "
              f"{one / two:.2f}x; processors busy: {busy_one:.2f} and {busy_two:.2f}")


if __name__ == "__main__":
    main()
