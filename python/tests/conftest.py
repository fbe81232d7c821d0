"""Inputs and the program, for tests that hold the module to the program's bytes.

The program is $TAVIK_PROGRAM, or else build/tavik of the repository (the README's build);
without either, the tests that need it are skipped."""

import os
import random
import subprocess
from pathlib import Path

import pytest

import tavik

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"


def fixture_bytes(name):
    return (FIXTURES / name).read_bytes()


def _inputs():
    # The project's English documents, 60,000 bytes of them.
    documents = [ROOT / "README.md", ROOT / "CONTRIBUTING.md", *sorted((ROOT / "doc").glob("*.md")),
                 ROOT / "bench" / "README.md", ROOT / "python" / "README.md"]
    english = b"".join(path.read_bytes() for path in documents)[:60000]
    russian = tavik.decompress(fixture_bytes("russian.tk"))
    rng = random.Random(3000)
    return {
        "empty": b"",
        "english": english,
        "russian-cp866": russian,
        "russian-utf8": russian.decode("cp866").encode("utf-8"),
        "x86": tavik.decompress(fixture_bytes("mz.tk")),
        "records": tavik.decompress(fixture_bytes("records.tk")),
        "random": rng.randbytes(20000),
        # More than two blocks of 1 MB, with a block boundary inside a run of equal bytes.
        "large": english * 80 + b"\0" * 100000 + rng.randbytes(50000),
    }


INPUTS = _inputs()


class Program:
    def __init__(self, path):
        self.path = path

    def run(self, *args, stdin=None):
        done = subprocess.run([self.path, *args], input=stdin, capture_output=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError(f"{self.path} {' '.join(args)}: {done.stderr.decode()}")
        return done.stdout

    def compress_file(self, data, switches, tmp_path):
        source, target = tmp_path / "input", tmp_path / "input.tk"
        source.write_bytes(data)
        self.run("e", "-SI", *switches, str(source), str(target))
        return target.read_bytes()

    def compress_pipe(self, data, switches):
        return self.run("e", "-SI", *switches, "-", "-", stdin=data)

    def restore_file(self, compressed, tmp_path):
        source, target = tmp_path / "restore.tk", tmp_path / "restored"
        source.write_bytes(compressed)
        self.run("d", "-SI", str(source), str(target))
        return target.read_bytes()


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("TAVIK_PROGRAM")
    if path is None:
        path = str(ROOT / "build" / "tavik")
        if not os.access(path, os.X_OK):
            pytest.skip("no program: build it (README) or set TAVIK_PROGRAM")
    elif not os.access(path, os.X_OK):
        pytest.fail(f"TAVIK_PROGRAM={path} is no program")
    return Program(path)
