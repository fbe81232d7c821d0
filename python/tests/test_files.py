"""tavik.open: a file object that the standard library's file users take as it is."""

import io
import shutil
import tarfile

import pytest

import tavik
from conftest import INPUTS

TEXT = INPUTS["english"].decode("utf-8")


def test_written_and_read_back_by_name_and_by_file_object(tmp_path):
    data = INPUTS["records"] + INPUTS["english"]
    path = tmp_path / "data.tk"
    with tavik.open(path, "wb", order=6) as f:
        for start in range(0, len(data), 10000):
            assert f.write(data[start:start + 10000]) == len(data[start:start + 10000])
        assert f.tell() == len(data)
    assert path.read_bytes() == _pipe(data, order=6)
    with tavik.open(str(path)) as f:
        assert f.read() == data
    with open(path, "rb") as raw, tavik.open(raw) as f:
        assert f.read(100) == data[:100] and f.read() == data[100:]


def _pipe(data, **options):
    compressor = tavik.Compressor(**options)
    return compressor.compress(data) + compressor.flush()


def test_appending_adds_a_file_that_restores_after_the_first(tmp_path):
    path = tmp_path / "log.tk"
    path.write_bytes(tavik.compress(b"first line\n"))
    with tavik.open(path, "ab") as f:
        f.write(b"second line\n")
    with tavik.open(path, "at", encoding="utf-8") as f:
        f.write("third line\n")
    with tavik.open(path, "rb") as f:
        assert list(f) == [b"first line\n", b"second line\n", b"third line\n"]


@pytest.mark.parametrize("encoding,newline", [("utf-8", None), ("cp866", "\r\n"), ("utf-8", "")])
def test_text_modes(tmp_path, encoding, newline):
    path = tmp_path / "text.tk"
    text = TEXT if encoding != "cp866" else INPUTS["russian-cp866"].decode("cp866")
    with tavik.open(path, "wt", encoding=encoding, newline=newline) as f:
        f.write(text)
    written = text.replace("\n", newline) if newline else text
    assert tavik.decompress(path.read_bytes()) == written.encode(encoding)
    with tavik.open(path, "rt", encoding=encoding, newline=newline) as f:
        lines = f.readlines()
    assert "".join(lines) == (written if newline is not None else text)


def test_tarfile_writes_and_reads_an_archive_through_it(tmp_path):
    members = {"english.txt": INPUTS["english"], "empty": b"", "records.bin": INPUTS["records"]}
    archive = tmp_path / "files.tar.tk"
    with tavik.open(archive, "wb") as f, tarfile.open(fileobj=f, mode="w") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    # "r:" seeks among the members, "r|" reads front to back.
    for mode in ("r:", "r|"):
        with tavik.open(archive) as f, tarfile.open(fileobj=f, mode=mode) as tar:
            read = {m.name: tar.extractfile(m).read() for m in tar}
        assert read == members


def test_copyfileobj_both_ways(tmp_path):
    data = INPUTS["large"]
    with tavik.open(tmp_path / "large.tk", "wb", block_mb=1, threads=2) as f:
        shutil.copyfileobj(io.BytesIO(data), f)
    restored = io.BytesIO()
    with tavik.open(tmp_path / "large.tk", threads=2) as f:
        shutil.copyfileobj(f, restored)
    assert restored.getvalue() == data


def test_seek_and_tell_in_the_restored_bytes(tmp_path):
    data = INPUTS["large"][:200000]
    (tmp_path / "e.tk").write_bytes(tavik.compress(data))
    with tavik.open(tmp_path / "e.tk") as f:
        assert f.seekable()
        assert f.seek(150000) == 150000 and f.read(10) == data[150000:150010]
        assert f.seek(-5, io.SEEK_CUR) == 150005 and f.read(5) == data[150005:150010]
        assert f.seek(100) == 100 and f.readline() == data[100:data.index(b"\n", 100) + 1]
        assert f.seek(0, io.SEEK_END) == len(data) and f.read() == b""
        assert f.peek(1) == b""


def test_modes_and_misuse(tmp_path):
    path = tmp_path / "x.tk"
    with tavik.open(path, "xb") as f:
        assert f.writable() and not f.readable() and f.mode == "wb"
        with pytest.raises(io.UnsupportedOperation):
            f.read()
    with pytest.raises(FileExistsError):
        tavik.open(path, "xb")
    with tavik.open(path) as f:
        assert f.readable() and not f.writable() and f.name == str(path)
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"")
    assert f.closed
    with pytest.raises(ValueError):
        f.read()
    for mode in ("r+", "rw", "wbt", "bt"):
        with pytest.raises(ValueError):
            tavik.open(path, mode)
    with pytest.raises(ValueError):
        tavik.open(path, "rb", encoding="utf-8")
    with pytest.raises(TypeError):
        tavik.open(path, "rb", order=6)
    with pytest.raises(tavik.TavikError):
        tavik.open(path, "wb", order=3)
    assert tavik.decompress(path.read_bytes()) == b""


def test_damage_is_raised_when_it_is_read(tmp_path):
    path = tmp_path / "cut.tk"
    path.write_bytes(tavik.compress(INPUTS["english"])[:-100])
    with tavik.open(path) as f, pytest.raises(tavik.TavikError) as damaged:
        f.read()
    assert damaged.value.status == tavik.Status.CORRUPT


def test_a_failed_write_ends_with_the_file_closed():
    class Refusing(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError("disk full")

    # The container's first bytes go out with the first write or at the close.
    f = tavik.open(Refusing(), "wb")
    with pytest.raises(OSError), f:
        f.write(b"x" * 10)
    assert f.closed
