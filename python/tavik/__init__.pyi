import enum
import io
import os
from typing import IO, Literal, NamedTuple, Optional, Union, overload

from _typeshed import ReadableBuffer as Buffer

__version__: str

_Mode = Literal["smart", "forced", "disabled", "s", "f", "d"]
_File = Union[str, bytes, os.PathLike[str], os.PathLike[bytes], IO[bytes]]

class Status(enum.IntEnum):
    OK: int
    CRC_MISMATCH: int
    CORRUPT: int
    BAD_OPTIONS: int
    TOO_LARGE: int
    NO_MEMORY: int
    WRITE_FAILED: int
    UNKNOWN_MODEL: int
    UNKNOWN_MODE: int
    READ_FAILED: int
    UNKNOWN_FEATURE: int
    INPUT_CHANGED: int
    DST_TOO_SMALL: int
    PENDING: int
    CANCELLED: int
    INTERNAL: int
    MEMORY_LIMIT: int
    NOT_COMPRESSED: int

class TavikError(Exception):
    status: Union[Status, int]
    def __init__(self, status: int, message: Optional[str] = ...) -> None: ...

def compress(data: Buffer, compresslevel: Optional[int] = ..., *, order: int = ..., memory_mb: int = ..., text_variant: int = ...,
             analysis: bool = ..., rle: Optional[int] = ..., interleaved: _Mode = ...,
             e8: _Mode = ..., threads: int = ..., block_mb: Optional[int] = ...,
             utf8_letters: bool = ..., container: bool = ...) -> bytes: ...
def decompress(data: Buffer, *, threads: int = ..., memory_limit_mb: int = ...) -> bytes: ...

class Info(NamedTuple):
    kind: Literal["stream", "container"]
    original_size: Optional[int]
    order: int
    memory_mb: int
    text_mode: bool
    e8: bool
    interleaved: Literal["smart", "forced", "disabled"]
    block_size: Optional[int]

def info(data: Buffer) -> Info: ...

FLUSH_BLOCK: int
FLUSH_FINISH: int

class Compressor:
    FLUSH_BLOCK: int
    FLUSH_FINISH: int
    def __init__(self, compresslevel: Optional[int] = ..., *, order: int = ..., memory_mb: int = ..., text_variant: int = ...,
                 analysis: bool = ..., rle: Optional[int] = ..., interleaved: _Mode = ...,
                 e8: _Mode = ..., threads: int = ..., block_mb: Optional[int] = ...,
                 utf8_letters: bool = ..., container: bool = ...) -> None: ...
    def compress(self, data: Buffer) -> bytes: ...
    def flush(self, mode: int = ...) -> bytes: ...

class Decompressor:
    eof: bool
    unused_data: bytes
    needs_input: bool
    def __init__(self, *, threads: int = ..., memory_limit_mb: int = ...) -> None: ...
    def decompress(self, data: Buffer, max_length: int = ...) -> bytes: ...
    def flush(self) -> bytes: ...

class TavikFile(io.BufferedIOBase):
    def __init__(self, file: _File, mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = ...,
                 *, compresslevel: Optional[int] = ..., threads: int = ..., order: int = ...,
                 memory_mb: int = ..., text_variant: int = ..., analysis: bool = ...,
                 rle: Optional[int] = ..., interleaved: _Mode = ..., e8: _Mode = ...,
                 block_mb: Optional[int] = ..., utf8_letters: bool = ...,
                 container: bool = ...) -> None: ...
    @property
    def mode(self) -> str: ...
    @property
    def name(self) -> Optional[str]: ...
    def read(self, size: Optional[int] = ...) -> bytes: ...
    def read1(self, size: int = ...) -> bytes: ...
    def readinto(self, b: Buffer) -> int: ...
    def readline(self, size: Optional[int] = ...) -> bytes: ...
    def peek(self, n: int = ...) -> bytes: ...
    def write(self, data: Buffer) -> int: ...
    def seek(self, offset: int, whence: int = ...) -> int: ...
    def tell(self) -> int: ...

@overload
def open(file: _File, mode: Literal["r", "rb", "w", "wb", "x", "xb", "a", "ab"] = ...,
         compresslevel: Optional[int] = ..., encoding: None = ..., errors: None = ...,
         newline: None = ..., *, threads: int = ..., order: int = ..., memory_mb: int = ...,
         text_variant: int = ..., analysis: bool = ..., rle: Optional[int] = ...,
         interleaved: _Mode = ..., e8: _Mode = ..., block_mb: Optional[int] = ...,
         utf8_letters: bool = ..., container: bool = ...) -> TavikFile: ...
@overload
def open(file: _File, mode: Literal["rt", "wt", "xt", "at"],
         compresslevel: Optional[int] = ..., encoding: Optional[str] = ...,
         errors: Optional[str] = ..., newline: Optional[str] = ..., *, threads: int = ...,
         order: int = ..., memory_mb: int = ..., text_variant: int = ..., analysis: bool = ...,
         rle: Optional[int] = ..., interleaved: _Mode = ..., e8: _Mode = ...,
         block_mb: Optional[int] = ..., utf8_letters: bool = ...,
         container: bool = ...) -> io.TextIOWrapper: ...
