"""compress() writes the bytes of `tavik e FILE` and Compressor those of `tavik e - -`, with the
same switches, and both restore to their input."""

import pytest

import tavik
from conftest import INPUTS

# (switches of the program, keywords of the module, inputs)
SWITCH_SETS = [
    ([], {}, ["empty", "english", "russian-cp866", "x86", "records", "random"]),
    (["-O9", "-M:50"], dict(order=9, memory_mb=50), ["english", "records"]),
    (["-O4", "-M:10"], dict(order=4, memory_mb=10), ["english", "x86"]),
    (["-O8"], dict(order=8), ["russian-cp866"]),
    (["-MT1"], dict(text_variant=1), ["english", "russian-cp866"]),
    (["-DA"], dict(analysis=False), ["english", "x86"]),
    (["-RL3", "-ICF", "-E8F"], dict(rle=3, interleaved="forced", e8="forced"), ["records", "x86"]),
    (["-RLD", "-ICD", "-E8D"], dict(rle=None, interleaved="disabled", e8="disabled"),
     ["records", "x86"]),
    (["-ICs", "-e8F"], dict(interleaved="S", e8="f"), ["x86"]),
    (["-T2"], dict(threads=2), ["empty", "english"]),
    (["-T0"], dict(threads=0), ["records"]),
    (["-T1"], dict(container=True), ["empty", "english"]),
    (["-T1", "-O7"], dict(threads=1, container=True, order=7), ["records"]),
    # The levels: presets of order and memory.
    (["-O4", "-M:10"], dict(compresslevel=1), ["english"]),
    (["-O6", "-M:30"], dict(compresslevel=5), ["russian-cp866"]),
    (["-O16", "-M:1000", "-B64"], dict(compresslevel=9, order=4, memory_mb=10), ["english"]),
    (["-B1"], dict(block_mb=1), ["large"]),
    (["-T2", "-B1", "-O6"], dict(threads=2, block_mb=1, order=6), ["large"]),
    (["-U8"], dict(utf8_letters=True), ["russian-utf8", "english"]),
]

FILE_CASES = [
    pytest.param(switches, keywords, name, id=f"{' '.join(switches) or 'defaults'}-{name}")
    for switches, keywords, names in SWITCH_SETS
    for name in names
]


@pytest.mark.parametrize("switches,keywords,name", FILE_CASES)
def test_compress_writes_what_the_program_writes_for_a_file(program, tmp_path, switches,
                                                            keywords, name):
    data = INPUTS[name]
    compressed = tavik.compress(data, **keywords)
    assert compressed == program.compress_file(data, switches, tmp_path)
    assert tavik.decompress(compressed) == data


# (switches, keywords, input, the sizes of the pieces handed to Compressor.compress)
PIPE_CASES = [
    pytest.param([], {}, "empty", [1], id="empty"),
    pytest.param([], {}, "english", [1], id="english-first-4k-bytewise"),
    pytest.param([], {}, "english", [7, 4096, 65536], id="english-mixed-pieces"),
    pytest.param(["-O9", "-RL3"], dict(order=9, rle=3), "records", [1000], id="records-O9-RL3"),
    pytest.param(["-B1", "-T2"], dict(block_mb=1, threads=2), "large", [300000], id="large-B1-T2"),
    pytest.param(["-U8"], dict(utf8_letters=True), "russian-utf8", [777], id="utf8-U8"),
]


def pieces(data, sizes):
    start, turn = 0, 0
    while start < len(data):
        size = sizes[turn % len(sizes)]
        yield data[start:start + size]
        start, turn = start + size, turn + 1


@pytest.mark.parametrize("switches,keywords,name,sizes", PIPE_CASES)
def test_compressor_writes_what_the_program_writes_to_a_pipe(program, switches, keywords, name,
                                                             sizes):
    data = INPUTS[name]
    if sizes == [1]:
        data = data[:4096]
    compressor = tavik.Compressor(**keywords)
    compressed = b"".join(compressor.compress(piece) for piece in pieces(data, sizes))
    compressed += compressor.flush()
    assert compressed == program.compress_pipe(data, switches)
    assert tavik.decompress(compressed) == data


def test_the_program_restores_what_the_module_writes(program, tmp_path):
    data = INPUTS["english"] + INPUTS["records"]
    both = tavik.compress(data[:30000]) + tavik.compress(data[30000:], block_mb=1)
    assert program.restore_file(both, tmp_path) == data
