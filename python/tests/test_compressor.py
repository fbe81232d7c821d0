"""The compressing side in the shape of bz2 and zlib: a level as the second argument, flush
modes, one call at a time across threads, interrupts that lose nothing, and the small faults of
the file object and the error."""

import _thread
import random
import threading
import time
import tracemalloc

import pytest

import tavik
from conftest import INPUTS
from tavik import _tavik


def restored_so_far(decompressor, piece):
    return decompressor.decompress(piece)


# ---- Levels ----------------------------------------------------------------------------------

PRESETS = {1: (4, 10), 2: (4, 20), 3: (5, 20), 4: (5, 30), 5: (6, 30), 6: (6, 40), 7: (8, 200),
           8: (16, 500), 9: (16, 1000)}


def model_of(compressed):
    found = tavik.info(compressed)
    return found.order, found.memory_mb


@pytest.mark.parametrize("level", sorted(PRESETS))
def test_a_level_is_the_second_argument_everywhere(tmp_path, level):
    data = INPUTS["english"][:5000]
    assert model_of(tavik.compress(data, level)) == PRESETS[level]
    compressor = tavik.Compressor(level)
    assert model_of(compressor.compress(data) + compressor.flush()) == PRESETS[level]
    with tavik.open(tmp_path / "f.tk", "wb", level) as f:
        f.write(data)
    assert model_of((tmp_path / "f.tk").read_bytes()) == PRESETS[level]
    with tavik.open(tmp_path / "f.tk", "rb") as f:
        assert f.read() == data


@pytest.mark.parametrize("level", [0, -1, 10, 2**31])
def test_levels_beyond_the_presets_are_refused(tmp_path, level):
    if level == 0:  # the model as the keywords say
        assert model_of(tavik.compress(b"abc", level, order=7)) == (7, 20)
        return
    for make in (lambda: tavik.compress(b"abc", level), lambda: tavik.Compressor(level),
                 lambda: tavik.open(tmp_path / "f.tk", "wb", level)):
        with pytest.raises((tavik.TavikError, OverflowError)) as refused:
            make()
        if refused.type is tavik.TavikError:
            assert refused.value.status == tavik.Status.BAD_OPTIONS
    assert not (tmp_path / "f.tk").exists()
    with pytest.raises(TypeError):
        tavik.open(tmp_path / "f.tk", "rb", 5)


# ---- Names of the keywords -------------------------------------------------------------------

def test_the_extension_takes_options_by_name():
    data = INPUTS["english"][:3000]
    # Options not named keep the library's defaults, which are the keywords' defaults.
    assert _tavik.compress(data, {}) == tavik.compress(data)
    assert _tavik.compress(data, {"order": 7, "interleaved": 1}) == \
        tavik.compress(data, order=7, interleaved="forced")
    with pytest.raises(TypeError):
        _tavik.compress(data, {"ordre": 7})
    with pytest.raises(TypeError):
        _tavik.compress(data, {"order": "7"})
    with pytest.raises(OverflowError):
        _tavik.compress(data, {"threads": 2**40})


def test_text_variant_and_its_old_name():
    data = INPUTS["russian-cp866"]
    asked = tavik.compress(data, text_variant=1)
    with pytest.warns(DeprecationWarning, match="text_variant"):
        assert tavik.compress(data, text_mode=1) == asked
    with pytest.raises(TypeError):
        tavik.compress(data, text_mode=1, text_variant=1)
    with pytest.raises(TypeError):
        tavik.compress(data, memory_limit_mb=5)  # a decompression option
    assert tavik.info(asked).text_mode is True  # used, whichever variant


# ---- Flush -----------------------------------------------------------------------------------

@pytest.mark.parametrize("threads", [1, 3])
def test_a_block_flush_gives_bytes_that_restore_everything_so_far(threads):
    data = INPUTS["large"][:1500000]
    rng = random.Random(threads)
    compressor = tavik.Compressor(block_mb=1, memory_mb=10, threads=threads)
    follower = tavik.Decompressor()
    compressed, restored, at = b"", b"", 0
    while at < len(data):
        size = rng.choice([1, 1000, 70000, 400000])
        piece = compressor.compress(data[at:at + size])
        at = min(at + size, len(data))
        mode = rng.choice([tavik.FLUSH_BLOCK, tavik.Compressor.FLUSH_BLOCK, 3, 0])
        piece += compressor.flush(mode)
        compressed += piece
        restored += follower.decompress(piece)
        if mode != 0:
            assert restored == data[:at]
    tail = compressor.flush()
    assert tavik.decompress(compressed + tail) == data
    with pytest.raises(ValueError):
        compressor.flush(tavik.FLUSH_BLOCK)
    with pytest.raises(ValueError):
        tavik.Compressor().flush(1)


# ---- Threads and interrupts ------------------------------------------------------------------

def test_compress_and_flush_from_two_threads_never_interleave():
    data = INPUTS["large"][:3000000]
    for delay in (0.0, 0.001, 0.01, 0.05):
        compressor = tavik.Compressor(block_mb=1)
        head = compressor.compress(b"first ")
        outcome = {}

        def pushing():
            try:
                outcome["pushed"] = compressor.compress(data)
            except ValueError:
                outcome["refused"] = True

        worker = threading.Thread(target=pushing)
        worker.start()
        time.sleep(delay)
        tail = compressor.flush()
        worker.join()
        if "refused" in outcome:  # the flush came first
            assert tavik.decompress(head + tail) == b"first "
        else:  # the push came first and held the flush until it was done
            assert tavik.decompress(head + outcome["pushed"] + tail) == b"first " + data


def interrupted_after(seconds, call):
    """Calls call() with a KeyboardInterrupt sent to the main thread after `seconds`; returns
    what the call returned, or None when the interrupt ended it."""
    timer = threading.Timer(seconds, _thread.interrupt_main)
    timer.start()
    try:
        result = call()
        time.sleep(1)  # an interrupt that comes late lands here
        return result
    except KeyboardInterrupt:
        return None
    finally:
        timer.cancel()


def test_an_interrupt_in_flush_leaves_it_to_be_repeated():
    data = INPUTS["large"][:3500000]
    compressor = tavik.Compressor(block_mb=4)  # the whole input is coded in flush()
    head = compressor.compress(data)
    assert head == b"" or len(head) == 18  # nothing coded yet
    tail = interrupted_after(0.05, compressor.flush)
    assert tail is None  # the interrupt ended the coding flush...
    tail = compressor.flush()  # ...and the flush can be repeated
    assert tavik.decompress(head + tail) == data
    with pytest.raises(ValueError):
        compressor.flush()


def test_an_interrupt_in_compress_keeps_its_output_for_the_next_call():
    data = INPUTS["large"][:3000000]
    compressor = tavik.Compressor(block_mb=1)
    assert interrupted_after(0.05, lambda: compressor.compress(data)) is None
    rest = compressor.flush()  # the data was taken: its blocks come now
    assert tavik.decompress(rest) == data


def test_an_interrupt_in_close_leaves_the_file_to_be_closed_again(tmp_path):
    data = INPUTS["large"][:3500000]
    f = tavik.open(tmp_path / "f.tk", "wb", block_mb=4)
    f.write(data)
    assert interrupted_after(0.05, f.close) is None
    assert not f.closed
    f.close()
    assert f.closed
    assert tavik.decompress((tmp_path / "f.tk").read_bytes()) == data


# ---- Small faults ----------------------------------------------------------------------------

def test_small_faults(tmp_path):
    (tmp_path / "f.tk").write_bytes(tavik.compress(b"0123456789" * 100))
    with tavik.open(tmp_path / "f.tk") as f:
        assert f.read(5) == b"01234"
        with pytest.raises(ValueError):
            f.seek(-100)
        with pytest.raises(ValueError):
            f.seek(-10, 1)
        assert f.seek(-3, 2) == 997
        assert f.read() == b"789"

    error = tavik.TavikError(2**40)
    assert error.status == 2**40 and str(error)
    assert tavik.TavikError(2).status is tavik.Status.CORRUPT

    # A coder whose set-up failed, set up again: no lock is allocated each time.
    coder = _tavik.Coder.__new__(_tavik.Coder)
    bad = tavik._options(order=3)

    def fail_once():
        with pytest.raises(tavik.TavikError):
            coder.__init__(True, bad)

    fail_once()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for _ in range(2000):
        fail_once()
    grown = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    assert grown < 20000, f"{grown} bytes kept by 2000 failed set-ups"
