"""decompress() restores both kinds of file and concatenations, Decompressor one file after
another from any pieces (as lzma's does: eof at the end of each, the rest in unused_data, at
most max_length bytes per call), and both name what went wrong with a status."""

import io

import pytest

import tavik
from conftest import INPUTS, fixture_bytes
from test_program_bytes import pieces

STREAM = fixture_bytes("english.tk")
CONTAINER_V1 = fixture_bytes("container-v1.tk")
CONTAINER_V2 = fixture_bytes("container-v2.tk")
BLOCKS = tavik.compress(INPUTS["large"], block_mb=1)

KINDS = {
    "stream": STREAM,
    "container-v1": CONTAINER_V1,
    "container-v2": CONTAINER_V2,
    "blocks": BLOCKS,
    "concatenation": STREAM + CONTAINER_V2 + tavik.compress(b"") + CONTAINER_V1 + STREAM,
}


def restore_in_pieces(compressed, sizes, threads=1):
    """Each file of a concatenation by a Decompressor of its own, the next one given the
    previous one's unused_data, as a reader of concatenated .xz streams does with lzma's."""
    restored = b""
    decompressor = tavik.Decompressor(threads=threads)
    given = False  # the current decompressor has data
    files = 0
    for piece in pieces(compressed, sizes):
        while piece:
            restored += decompressor.decompress(piece)
            given = True
            piece = b""
            if decompressor.eof:
                piece = decompressor.unused_data
                files += 1
                decompressor = tavik.Decompressor(threads=threads)
                given = False
    if given or files == 0:
        restored += decompressor.flush()
        assert decompressor.eof and decompressor.unused_data == b""
    return restored


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("sizes", [[1], [7, 4096], [65536], [1 << 30]], ids=str)
def test_decompressor_restores_what_decompress_restores(kind, sizes):
    compressed = KINDS[kind]
    if sizes == [1]:
        compressed = compressed[:20000] if kind != "blocks" else STREAM
    expected = tavik.decompress(compressed)
    assert restore_in_pieces(compressed, sizes) == expected


def test_the_originals_of_a_concatenation_come_out_one_after_the_other():
    first, second = INPUTS["english"], INPUTS["records"]
    both = tavik.compress(first) + tavik.compress(second, threads=2)
    assert tavik.decompress(both) == first + second
    assert tavik.decompress(both, threads=2) == first + second
    assert restore_in_pieces(both, [5000], threads=2) == first + second


def flip(data, offset):
    return data[:offset] + bytes([data[offset] ^ 0x10]) + data[offset + 1:]


# (name, compressed data, status); a Decompressor that begins after the first file finds the
# garbage not compressed.
DAMAGED = [
    ("no tavik file", b"plain text", tavik.Status.NOT_COMPRESSED),
    ("empty input", b"", tavik.Status.CORRUPT),
    ("header cut", fixture_bytes("bad/header-cut.tk"), tavik.Status.CORRUPT),
    ("stream cut", fixture_bytes("bad/stream-cut.tk"), tavik.Status.CORRUPT),
    ("byte flipped in the stream", fixture_bytes("bad/stream-byte-flipped.tk"),
     tavik.Status.CORRUPT),
    ("stored CRC wrong", fixture_bytes("bad/wrong-crc.tk"), tavik.Status.CRC_MISMATCH),
    ("memory index 9", fixture_bytes("bad/model-memory-9.tk"), tavik.Status.UNKNOWN_MODEL),
    ("both run-coding bits", fixture_bytes("bad/modes-both-run-bits.tk"),
     tavik.Status.UNKNOWN_MODE),
    ("container cut before its end mark", BLOCKS[:-16], tavik.Status.CORRUPT),
    ("container block's CRC-32 wrong", flip(CONTAINER_V2, len(CONTAINER_V2) - 20),
     tavik.Status.CRC_MISMATCH),
    ("container feature unknown", CONTAINER_V2[:5] + b"\x02" + CONTAINER_V2[6:],
     tavik.Status.UNKNOWN_FEATURE),
    ("garbage after a file", STREAM + b"garbage", tavik.Status.CORRUPT),
    ("a file cut after a complete one", STREAM + STREAM[:40], tavik.Status.CORRUPT),
]


@pytest.mark.parametrize("name,compressed,status", DAMAGED, ids=[d[0] for d in DAMAGED])
def test_damage_is_an_error_that_names_it(name, compressed, status):
    with pytest.raises(tavik.TavikError) as whole:
        tavik.decompress(compressed)
    assert whole.value.status == status
    with pytest.raises(tavik.TavikError) as piecewise:
        restore_in_pieces(compressed, [100])
    assert piecewise.value.status == (tavik.Status.NOT_COMPRESSED
                                      if name == "garbage after a file" else status)
    with pytest.raises(tavik.TavikError) as read:
        tavik.TavikFile(io.BytesIO(compressed)).read()
    assert read.value.status == status


def test_an_error_carries_the_library_s_text():
    error = tavik.TavikError(tavik.Status.CRC_MISMATCH)
    assert "CRC" in str(error)
    assert tavik.TavikError(99).status == 99


def test_a_memory_limit_refuses_what_does_not_fit_and_restores_what_does():
    original = b"a line of text that repeats\n" * 2000
    stream = tavik.compress(original)  # a model of 20 MB: 26 MiB to decode
    container = tavik.compress(original, block_mb=1)  # planned with the largest model: 56 MiB
    for compressed, too_little, enough in ((stream, 20, 30), (container, 50, 64)):
        with pytest.raises(tavik.TavikError) as refused:
            tavik.decompress(compressed, memory_limit_mb=too_little)
        assert refused.value.status == tavik.Status.MEMORY_LIMIT
        coder = tavik.Decompressor(memory_limit_mb=too_little)
        with pytest.raises(tavik.TavikError) as pushed:
            coder.decompress(compressed)
            coder.flush()
        assert pushed.value.status == tavik.Status.MEMORY_LIMIT
        assert tavik.decompress(compressed, threads=8, memory_limit_mb=enough) == original
        coder = tavik.Decompressor(threads=8, memory_limit_mb=enough)
        assert coder.decompress(compressed) + coder.flush() == original


BAD_OPTIONS = [
    dict(order=3), dict(order=65), dict(memory_mb=12), dict(memory_mb=4097), dict(text_variant=2),
    dict(rle=5), dict(interleaved="sometimes"), dict(e8=1), dict(threads=65), dict(threads=-1),
    dict(block_mb=0), dict(block_mb=257),
]


@pytest.mark.parametrize("keywords", BAD_OPTIONS, ids=str)
def test_options_out_of_range_are_refused(keywords):
    for make in (lambda: tavik.compress(b"abc", **keywords),
                 lambda: tavik.Compressor(**keywords)):
        with pytest.raises(tavik.TavikError) as refused:
            make()
        assert refused.value.status == tavik.Status.BAD_OPTIONS


def test_a_finished_coder_takes_no_more():
    compressor = tavik.Compressor()
    compressor.flush()
    with pytest.raises(ValueError):
        compressor.compress(b"more")
    with pytest.raises(ValueError):
        compressor.flush()
    decompressor = tavik.Decompressor()
    decompressor.decompress(STREAM)
    decompressor.flush()
    with pytest.raises(EOFError):
        decompressor.decompress(STREAM)


def test_buffers_of_every_kind_are_taken():
    data = INPUTS["english"][:5000]
    for form in (bytes, bytearray, memoryview):
        assert tavik.decompress(form(tavik.compress(form(data)))) == data
    with pytest.raises(TypeError):
        tavik.compress("text")


# ---- One file per Decompressor, as lzma.LZMADecompressor ----------------------------------


@pytest.mark.parametrize("kind", ["stream", "container-v2", "blocks"])
@pytest.mark.parametrize("size", [1, 7, 4096, 1 << 30])
def test_eof_at_the_end_of_the_file_and_the_rest_in_unused_data(kind, size):
    compressed = KINDS[kind] if size != 1 else KINDS[kind][:3000] if kind == "stream" else STREAM
    if size == 1 and kind != "stream":
        compressed = tavik.compress(INPUTS["english"][:2000], threads=2)
    tail = STREAM[:50] + b"more"
    decompressor = tavik.Decompressor()
    received = b""
    restored = b""
    stream = io.BytesIO(compressed + tail)
    while not decompressor.eof:  # as a reader of a socket does
        piece = stream.read(size)
        assert piece, "the decompressor wants more than the file"
        received += piece
        restored += decompressor.decompress(piece)
    assert restored == tavik.decompress(compressed)
    assert decompressor.unused_data + stream.read() == tail
    assert len(received) - len(decompressor.unused_data) == len(compressed)
    assert not decompressor.needs_input
    with pytest.raises(EOFError):
        decompressor.decompress(b"x")
    assert decompressor.flush() == b""


ZEROS = tavik.compress(bytes(64 << 20))  # one stream of 5 KB


@pytest.mark.parametrize("size", [1, 100, 4096, 1 << 20])
@pytest.mark.parametrize("max_length", [0, 1, 1000, 65536])
def test_max_length_bounds_every_call(size, max_length):
    # 64 MiB in pieces of 64 KiB; a whole stream byte by byte; the first bytes of one, cut.
    compressed = {65536: ZEROS, 1000: STREAM}.get(max_length, STREAM[:600])
    expected = tavik.decompress(compressed) if max_length >= 1000 else None
    decompressor = tavik.Decompressor()
    stream = io.BytesIO(compressed)
    restored = bytearray()
    calls = 0
    while not decompressor.eof and calls < 100000:
        calls += 1
        piece = stream.read(size) if decompressor.needs_input else b""
        if decompressor.needs_input and not piece:
            break  # the data is cut: STREAM[:600]
        out = decompressor.decompress(piece, max_length)
        assert len(out) <= max_length
        restored += out
    if expected is not None:
        assert decompressor.eof and bytes(restored) == expected
    elif max_length == 0:
        assert restored == b""
    else:
        assert bytes(restored) == tavik.decompress(STREAM)[:len(restored)]


def test_a_hostile_stream_gives_what_is_asked_for():
    decompressor = tavik.Decompressor(memory_limit_mb=30)
    out = decompressor.decompress(ZEROS, max_length=65536)
    assert out == bytes(65536) and not decompressor.needs_input and not decompressor.eof
    with tavik.open(io.BytesIO(ZEROS)) as file:
        assert file.read(1 << 20) == bytes(1 << 20)


def test_data_that_is_no_tavik_file():
    for call in (lambda: tavik.decompress(b"plain text"),
                 lambda: tavik.Decompressor().decompress(b"plain text"),
                 lambda: tavik.info(b"plain text"),
                 lambda: tavik.open(io.BytesIO(b"plain text")).read()):
        with pytest.raises(tavik.TavikError) as refused:
            call()
        assert refused.value.status == tavik.Status.NOT_COMPRESSED
        assert "Not a tavik file" in str(refused.value)
