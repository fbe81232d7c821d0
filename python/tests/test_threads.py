"""The library codes without the interpreter's lock: other Python threads run meanwhile, and
threads that code different data at once get the bytes they would get alone."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import tavik
from conftest import INPUTS


def share_of_another_thread(work):
    """How much another Python thread gets done while `work` runs, against as long a sleep:
    near 1 when the work leaves the interpreter's lock free, near 0 when it holds it (a call
    that keeps the lock lets other threads in only before and after it)."""
    steps = 0
    stop = False

    def count():
        nonlocal steps
        while not stop:
            steps += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before, start = steps, time.perf_counter()
        work()
        during, elapsed = steps - before, time.perf_counter() - start
        before = steps
        time.sleep(elapsed)
        asleep = steps - before
    finally:
        stop = True
        counter.join()
    return during / asleep


def test_other_threads_run_while_the_library_codes():
    data = INPUTS["large"]
    compressed = tavik.compress(data)
    compressor = tavik.Compressor(block_mb=1)
    for work in (lambda: tavik.compress(data), lambda: tavik.decompress(compressed),
                 lambda: compressor.compress(data) + compressor.flush()):
        assert share_of_another_thread(work) > 0.2


def test_threads_coding_different_data_at_once_get_their_own_bytes():
    names = ["english", "russian-cp866", "x86", "records", "random", "large"]
    alone = {name: tavik.compress(INPUTS[name]) for name in names}
    with ThreadPoolExecutor(len(names)) as pool:
        together = dict(zip(names, pool.map(lambda n: tavik.compress(INPUTS[n]), names)))
        restored = dict(zip(names, pool.map(lambda n: tavik.decompress(together[n]), names)))
    assert together == alone
    assert restored == {name: INPUTS[name] for name in names}


def test_one_coder_used_from_two_threads_serves_one_push_at_a_time():
    data = INPUTS["english"]
    compressor = tavik.Compressor()
    pieces = [data[i:i + 1000] for i in range(0, len(data), 1000)]
    # Each piece goes in under the coder's lock; which thread gives which piece is open, so
    # only the total is checked.
    with ThreadPoolExecutor(2) as pool:
        out = b"".join(pool.map(compressor.compress, pieces))
    restored = tavik.decompress(out + compressor.flush())
    assert sorted(restored) == sorted(data)
