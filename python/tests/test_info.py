"""tavik.info reads what a compressed file says of itself from its first bytes."""

import pytest

import tavik
from conftest import INPUTS, fixture_bytes
from test_restore import CONTAINER_V2

MiB = 1 << 20


def piped(data, **options):
    compressor = tavik.Compressor(**options)
    return compressor.compress(data) + compressor.flush()


# (name, compressed file, what info says)
CASES = [
    ("English text: the header holds the coded text's length",
     tavik.compress(INPUTS["english"]),
     tavik.Info("stream", None, 5, 20, True, False, "smart", None)),
    ("records, -O9 -M:50", tavik.compress(INPUTS["records"], order=9, memory_mb=50),
     tavik.Info("stream", len(INPUTS["records"]), 9, 50, False, False, "smart", None)),
    ("a program, -O4 -M:10 -E8F -ICD",
     tavik.compress(INPUTS["x86"], order=4, memory_mb=10, e8="forced", interleaved="disabled"),
     tavik.Info("stream", len(INPUTS["x86"]), 4, 10, False, True, "disabled", None)),
    ("-DA -ICF", tavik.compress(INPUTS["english"], analysis=False, interleaved="forced"),
     tavik.Info("stream", len(INPUTS["english"]), 5, 20, False, False, "forced", None)),
    ("a container of a known length", tavik.compress(INPUTS["large"], block_mb=1, order=6),
     tavik.Info("container", len(INPUTS["large"]), 6, 20, True, False, "smart", MiB)),
    ("a container written piece by piece", piped(INPUTS["records"], block_mb=2),
     tavik.Info("container", None, 5, 20, False, False, "smart", 2 * MiB)),
    ("an empty container: the end mark says 0, and no block says settings", piped(b""),
     tavik.Info("container", 0, 0, 0, False, False, "smart", 4 * MiB)),
    ("an empty stream", tavik.compress(b""),
     tavik.Info("stream", 0, 5, 20, False, False, "smart", None)),
]


@pytest.mark.parametrize("name,compressed,expected", CASES, ids=[case[0] for case in CASES])
def test_info_from_the_first_bytes(name, compressed, expected):
    found = tavik.info(compressed)
    assert found == expected
    assert tavik.info(compressed[:560]) == found


DAMAGED = [
    ("nothing", b"", tavik.Status.CORRUPT),
    ("a header cut", tavik.compress(b"abc")[:9], tavik.Status.CORRUPT),
    ("no compressed file", b"plain text, longer than any header", tavik.Status.NOT_COMPRESSED),
    ("memory index 9", fixture_bytes("bad/model-memory-9.tk"), tavik.Status.UNKNOWN_MODEL),
    ("both run-coding bits", fixture_bytes("bad/modes-both-run-bits.tk"),
     tavik.Status.UNKNOWN_MODE),
    ("a container feature", CONTAINER_V2[:5] + b"\x02" + CONTAINER_V2[6:],
     tavik.Status.UNKNOWN_FEATURE),
]


@pytest.mark.parametrize("name,data,status", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_info_names_what_is_wrong(name, data, status):
    with pytest.raises(tavik.TavikError) as refused:
        tavik.info(data)
    assert refused.value.status == status
