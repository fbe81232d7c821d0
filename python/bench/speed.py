"""tavik.compress and tavik.decompress against the program on the same file: the least CPU
time (user and system) of RUNS runs each, and whether the bytes agree.

    python3 bench/speed.py PROGRAM FILE [RUNS]
"""

import os
import resource
import subprocess
import sys
import tempfile
import time

import tavik


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def least(runs, work, clock):
    best = float("inf")
    for _ in range(runs):
        start = clock()
        work()
        best = min(best, clock() - start)
    return best


def main():
    program, path = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    data = open(path, "rb").read()
    with tempfile.TemporaryDirectory() as folder:
        packed, restored = os.path.join(folder, "f.tk"), os.path.join(folder, "f.out")
        program_e = least(runs, lambda: subprocess.run([program, "e", "-SI", path, packed],
                                                       check=True), children_cpu)
        program_d = least(runs, lambda: subprocess.run([program, "d", "-SI", packed, restored],
                                                       check=True), children_cpu)
        same = open(packed, "rb").read() == tavik.compress(data)
    compressed = tavik.compress(data)
    module_e = least(runs, lambda: tavik.compress(data), time.process_time)
    module_d = least(runs, lambda: tavik.decompress(compressed), time.process_time)
    mb = len(data) / 1e6
    print(f"{os.path.basename(path)}: {len(data):,} bytes, the same bytes: {same}")
    for name, ours, theirs in (("compress", module_e, program_e),
                               ("decompress", module_d, program_d)):
        print(f"{name}: tavik module {ours:.3f} s ({mb / ours:.2f} MB/s), program "
              f"{theirs:.3f} s ({mb / theirs:.2f} MB/s), module/program {ours / theirs:.3f}")


if __name__ == "__main__":
    main()
