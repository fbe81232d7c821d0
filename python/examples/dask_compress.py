"""Compress one large input on a Dask cluster.

The input is cut into byte ranges, one per worker (or --parts of them); each worker reads its
range and compresses it with tavik.compress, and the compressed parts are written one after
the other in input order. Compressed files written one after another restore as the
concatenation of their originals, so `tavik d OUTPUT RESTORED` (or tavik.decompress) gives the
input back. Each part is coded on its own, with a model of its own: no part learns from
another, so the output is somewhat larger than that of one run over the whole input.

The workers read the input by its name: on a cluster of several machines it must be on a file
system they share.

    python3 examples/dask_compress.py INPUT OUTPUT [--scheduler ADDRESS | --workers N]
                                      [--parts N] [--order N] [--memory-mb N] [--compare]

Without --scheduler the example starts a LocalCluster of N worker processes (default 2).
OUTPUT is written under a temporary name beside it and renamed when every part is in: a run
that fails leaves an existing OUTPUT as it was.
"""

import argparse
import os
import tempfile
import time

from distributed import Client, LocalCluster

import tavik


def compress_range(path, start, length, options):
    """On a worker: the compressed bytes of input[start : start + length]."""
    with open(path, "rb") as source:
        source.seek(start)
        data = source.read(length)
    if len(data) != length:
        raise OSError(f"{path}: {len(data)} bytes at {start}, not {length}: the input changed")
    return tavik.compress(data, **options)


def byte_ranges(size, parts):
    """(start, length) of `parts` ranges of nearly equal length that cover the input in order;
    an empty input is one empty range (which compresses to a file of its own)."""
    parts = max(1, min(parts, size))
    return [(size * i // parts, size * (i + 1) // parts - size * i // parts) for i in range(parts)]


def compress_on_cluster(client, path, output, parts=None, **options):
    """Compresses the file `path` into `output` on the client's workers; returns the number of
    workers and of parts."""
    workers = len(client.scheduler_info()["workers"])
    ranges = byte_ranges(os.path.getsize(path), parts or workers)
    futures = [client.submit(compress_range, path, start, length, options, pure=False)
               for start, length in ranges]
    folder = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(output) + ".", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            for future in futures:  # in input order, whichever part is done first
                out.write(future.result())
                future.release()
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        client.cancel(futures)
        raise
    return workers, len(ranges)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--scheduler", help="address of a running scheduler")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of a local cluster")
    parser.add_argument("--parts", type=int, help="byte ranges (default: one per worker)")
    parser.add_argument("--order", type=int, default=5)
    parser.add_argument("--memory-mb", type=int, default=20)
    parser.add_argument("--compare", action="store_true",
                        help="also compress the whole input in one run here, for its size")
    args = parser.parse_args()
    options = dict(order=args.order, memory_mb=args.memory_mb)

    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        start = time.perf_counter()
        workers, parts = compress_on_cluster(client, args.input, args.output, args.parts,
                                             **options)
        seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    size, packed = os.path.getsize(args.input), os.path.getsize(args.output)
    print(f"workers: {workers}, parts: {parts}, input: {size:,} bytes, "
          f"output: {packed:,} bytes, {seconds:.2f} s")
    if args.compare:
        with open(args.input, "rb") as source:
            data = source.read()
        start = time.perf_counter()
        one = len(tavik.compress(data, **options))
        seconds = time.perf_counter() - start
        print(f"one run: {one:,} bytes, {seconds:.2f} s; the parts are "
              f"{(packed - one) / one * 100:+.2f} % against it")


if __name__ == "__main__":
    main()
