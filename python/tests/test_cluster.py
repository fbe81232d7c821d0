"""The cluster example: a LocalCluster of two worker processes compresses byte ranges of one
input, and the program restores the parts, joined in input order, to the input."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import INPUTS

pytest.importorskip("distributed")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "dask_compress.py"


def run_example(*args):
    return subprocess.run([sys.executable, str(EXAMPLE), *map(str, args)], capture_output=True,
                          text=True, timeout=300, env=dict(os.environ, PYTHONWARNINGS="ignore"))


def test_parts_compressed_by_two_workers_restore_with_the_program(program, tmp_path):
    source, output = tmp_path / "large", tmp_path / "large.tk"
    source.write_bytes(INPUTS["large"])
    done = run_example(source, output, "--workers", 2, "--parts", 3, "--order", 6)
    assert done.returncode == 0, done.stderr
    assert f"workers: 2, parts: 3, input: {len(INPUTS['large']):,} bytes" in done.stdout
    assert program.restore_file(output.read_bytes(), tmp_path) == INPUTS["large"]


def test_a_failed_run_leaves_the_existing_output_as_it_was(tmp_path):
    source, output = tmp_path / "english", tmp_path / "english.tk"
    source.write_bytes(INPUTS["english"])
    output.write_bytes(b"kept")
    done = run_example(source, output, "--workers", 2, "--order", 3)
    assert done.returncode != 0 and "TavikError" in done.stderr
    assert output.read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == ["english", "english.tk"]
