"""tavik: a PPM compressor for text, as a Python module.

compress() and decompress() work on whole buffers; Compressor and Decompressor take data
piece by piece; open() gives a file object that compresses what is written to it and restores
what is read from it. compress() gives exactly the bytes of ``tavik e`` with the same switches;
everything compressed by tavik or by the program restores with either.

The library does its work without holding the interpreter's lock: threads that compress or
restore different data run at the same time.
"""

import builtins
import collections
import enum
import inspect
import io
import os
import threading
import warnings

from tavik import _tavik

__all__ = [
    "FLUSH_BLOCK",
    "FLUSH_FINISH",
    "Compressor",
    "Decompressor",
    "Status",
    "TavikError",
    "Info",
    "TavikFile",
    "compress",
    "decompress",
    "info",
    "open",
]

__version__ = _tavik.version()


class Status(enum.IntEnum):
    """The statuses of the library (tavik_status in tavik.h)."""

    OK = 0
    CRC_MISMATCH = 1
    CORRUPT = 2
    BAD_OPTIONS = 3
    TOO_LARGE = 4
    NO_MEMORY = 5
    WRITE_FAILED = 6
    UNKNOWN_MODEL = 7
    UNKNOWN_MODE = 8
    READ_FAILED = 9
    UNKNOWN_FEATURE = 10
    INPUT_CHANGED = 11
    DST_TOO_SMALL = 12
    PENDING = 13
    CANCELLED = 14
    INTERNAL = 15
    MEMORY_LIMIT = 16
    NOT_COMPRESSED = 17


class TavikError(Exception):
    """A run that did not finish well; ``status`` says why (a Status, or the library's number
    for a status this module does not name)."""

    def __init__(self, status, message=None):
        try:
            status = Status(status)
        except ValueError:
            pass
        self.status = status
        if message is None:
            # A number beyond the library's int has no text of its own: the library's text for
            # a status it does not know.
            number = int(status)
            message = _tavik.status_text(number if -2**31 <= number < 2**31 else -1)
        super().__init__(message)


# ---- Options -------------------------------------------------------------------------------

# The numbers of tavik_mode.
_MODES = {"smart": 0, "s": 0, "forced": 1, "f": 1, "disabled": 2, "d": 2}
_MODE_NAMES = ("smart", "forced", "disabled")


def _mode(name, value):
    mode = _MODES.get(value.lower()) if isinstance(value, str) else None
    if mode is None:
        raise TavikError(Status.BAD_OPTIONS,
                         f"{name} is {value!r}, not 'smart', 'forced' or 'disabled'")
    return mode


def _compression_keywords(*, order=5, memory_mb=20, text_variant=0, analysis=True, rle=4,
                          interleaved="smart", e8="smart", threads=1, block_mb=None,
                          utf8_letters=False, container=False):
    """The compression keywords with their defaults, written here once: compress(), Compressor,
    TavikFile and open() take them (their signatures are made from this one)."""
    return locals()


_COMPRESSION_KEYWORDS = list(inspect.signature(_compression_keywords).parameters.values())


def _signed():
    """Gives a function that takes **options the signature of its own parameters and then the
    compression keywords that it does not name itself, so that help() and inspect show every
    keyword with its default."""

    def sign(function):
        own = [p for p in inspect.signature(function).parameters.values()
               if p.kind != p.VAR_KEYWORD]
        names = {p.name for p in own}
        rest = [p for p in _COMPRESSION_KEYWORDS if p.name not in names]
        function.__signature__ = inspect.Signature(own + rest)
        return function

    return sign


def _options(compresslevel=None, memory_limit_mb=0, **keywords):
    """The options of the extension, a dict named as tavik_options' fields. As the program's
    switches: container, threads other than 1 or a block size ask for a block container (-T1,
    -Tn, -Bn); rle=None switches run coding off, as rle=0 does. text_mode is the old name of
    text_variant."""
    if "text_mode" in keywords:
        if "text_variant" in keywords:
            raise TypeError("text_mode and text_variant given: text_mode is text_variant's old name")
        warnings.warn("the keyword text_mode is now text_variant (Info.text_mode says whether the "
                      "text mode coded a file)", DeprecationWarning, stacklevel=4)
        keywords["text_variant"] = keywords.pop("text_mode")
    o = _compression_keywords(**keywords)
    container = o["container"] or o["threads"] != 1 or o["block_mb"] is not None
    return {"order": o["order"], "memory_mb": o["memory_mb"], "text_variant": o["text_variant"],
            "analysis": 1 if o["analysis"] else 0,
            "rle_threshold": 0 if o["rle"] is None else o["rle"],
            "interleaved": _mode("interleaved", o["interleaved"]), "e8": _mode("e8", o["e8"]),
            "threads": o["threads"], "block_mb": 4 if o["block_mb"] is None else o["block_mb"],
            "utf8_letters": 1 if o["utf8_letters"] else 0, "container": 1 if container else 0,
            "memory_limit_mb": memory_limit_mb,
            "level": 0 if compresslevel is None else compresslevel}


def _compressing(compresslevel, options):
    """The options of a compression: the compression keywords only."""
    if "memory_limit_mb" in options:
        raise TypeError("memory_limit_mb is an option of decompression")
    return _options(compresslevel, **options)


def _size(data):
    return memoryview(data).nbytes


# ---- Whole buffers -------------------------------------------------------------------------


@_signed()
def compress(data, compresslevel=None, **options):
    """Compress a bytes-like object; the result is exactly what ``tavik e`` writes for a file
    of these bytes with the same switches.

    compresslevel  1 (fastest) to 9 (strongest), as bz2's: a preset that sets order and
                   memory_mb (over what they are given); None: those two as given
    order          -Ox: 4 to 9 (8 and 9 are the pseudo orders); 10 to 64: the extended model
    memory_mb      -M:x: 10 to 50 in steps of 5 (of 10^6 bytes); 51 to 4096: the extended model
    text_variant   -MTx: 0 or 1, the text mode used if the analysis finds a text (its old name
                   text_mode still works, with a DeprecationWarning)
    analysis       False is -DA: no text mode, no e8 transform
    rle            -RLx: 3, 4, or None (no run coding)
    interleaved    -ICx: "smart", "forced" or "disabled"
    e8             -E8x: "smart", "forced" or "disabled"
    threads        -Tn: 0 (one per processor) to 64
    block_mb       -Bn: 1 to 256
    utf8_letters   -U8
    container      True: a block container even on one thread, as -T1

    The result is one stream, or a block container where the program writes one: container,
    threads other than 1, a block size, utf8_letters, or an input of 2 GiB or more. Raises
    TavikError (status BAD_OPTIONS) for an option out of range."""
    return _tavik.compress(data, _compressing(compresslevel, options))


def decompress(data, *, threads=1, memory_limit_mb=0):
    """Restore a compressed file of either kind (a single stream or a block container), or
    several written one after another, whose originals come out one after the other; a
    container's blocks on `threads` threads (0: one per processor). memory_limit_mb (0: none)
    bounds the memory decoding may hold, as the program's -Ln: a container is decoded on fewer
    threads where that fits, and a file that needs more with one thread is refused. Raises
    TavikError: NOT_COMPRESSED (data that begins neither kind of file), CRC_MISMATCH, CORRUPT
    (damaged or cut data, or bytes after a file that begin no other), UNKNOWN_MODEL,
    UNKNOWN_MODE, UNKNOWN_FEATURE, MEMORY_LIMIT."""
    return _tavik.decompress(data, _options(threads=threads, memory_limit_mb=memory_limit_mb))


Info = collections.namedtuple(
    "Info", "kind original_size order memory_mb text_mode e8 interleaved block_size")
Info.__doc__ = """What a compressed file says of itself (info()).

kind           "stream" (one stream) or "container" (a block container)
original_size  the original's length in bytes, or None where the file does not say: a
               container written from an input of unknown length (a pipe), or a stream in text
               mode (whose header holds the length of the coded text)
order          4 to 9, memory_mb 10 to 50: the model (the extended model: order up to 64,
               memory_mb up to 4096; 0 for a container without coded blocks)
text_mode, e8  whether the text mode codes the data (the variant asked for is compress()'s
               text_variant) and the x86 call transform is applied
interleaved    "smart", "forced" or "disabled"
block_size     a container's block size in bytes; None for a stream

For a container: the settings of its first block (each block's analysis decides its own)."""


def info(data):
    """Info about a compressed file from its first bytes (a stream's 10 to 12, a container's
    first 560 suffice; more do no harm). Raises TavikError: CORRUPT for a prefix too short,
    NOT_COMPRESSED for bytes that begin no compressed file, UNKNOWN_MODEL, UNKNOWN_MODE,
    UNKNOWN_FEATURE."""
    kind, size, order, memory_mb, text_mode, e8, interleaved, block_size = _tavik.info(data)
    return Info("stream" if kind == 1 else "container", size, order, memory_mb, bool(text_mode),
                bool(e8), _MODE_NAMES[interleaved], block_size if kind != 1 else None)


# ---- Piece by piece ------------------------------------------------------------------------


FLUSH_BLOCK = 2
FLUSH_FINISH = 4


class Compressor:
    """Compresses data given piece by piece into a block container: the bytes of
    ``tavik e - -`` (with the same switches) for the whole of the data.

    compress(data) returns what is ready so far (often b"": the container comes a block at a
    time); flush() ends the input and returns the rest, flush(FLUSH_BLOCK) returns everything
    so far and goes on. The arguments are those of compress(); threads code that many blocks
    at once.

    One call at a time: calls from several threads wait for each other, and a compress() that
    comes after the finishing flush() raises ValueError. A KeyboardInterrupt (or another
    exception from a signal handler) leaves nothing lost: raised before the work, the call can
    be repeated; raised after it (the data was taken), its output comes with the next call, and
    a finishing flush() can be called again for the rest."""

    FLUSH_BLOCK = FLUSH_BLOCK
    FLUSH_FINISH = FLUSH_FINISH

    @_signed()
    def __init__(self, compresslevel=None, **options):
        self._coder = _tavik.Coder(True, _compressing(compresslevel, options))

    def compress(self, data):
        """Take data; return the compressed bytes that are ready."""
        return self._coder.push(data)

    def flush(self, mode=FLUSH_FINISH):
        """FLUSH_FINISH (the default): end the input and return the rest of the container;
        once only. FLUSH_BLOCK: end the block being filled and return everything so far, so
        that the bytes returned until now restore all data given until now; compressing goes
        on (each such flush costs a short block, whose model starts afresh).

        The values are zlib's: FLUSH_BLOCK is Z_SYNC_FLUSH (Z_FULL_FLUSH, 3, does the same
        here), FLUSH_FINISH is Z_FINISH, and Z_NO_FLUSH (0) returns b""."""
        if mode == FLUSH_FINISH:
            return self._coder.push(b"", True)
        if mode in (FLUSH_BLOCK, 3):
            return self._coder.flush()
        if mode == 0:
            return self._coder.push(b"")
        raise ValueError(f"invalid flush mode: {mode!r}")


class Decompressor:
    """Restores one compressed file, of either kind, given piece by piece, as
    lzma.LZMADecompressor restores one stream.

    decompress(data, max_length=-1) returns what can be restored so far: at most max_length
    bytes (-1: all there is), so that no input, however hostile, makes one call return more
    than asked. Data not used yet is kept for the next call. eof is True once the file is
    restored and checked, and unused_data holds the bytes given after it (the next file of a
    concatenation, say); needs_input is False when max_length cut the output short and the
    next call can return more without more data. A container's blocks are restored on
    `threads` threads (0: one per processor), and memory_limit_mb bounds the memory as in
    decompress(); a single stream is restored as it comes, in the memory of its model.

    flush() says that the input is complete: it returns the rest of the file, or raises
    TavikError (CORRUPT) when the input ended inside it. decompress() and open() read
    concatenations; a Decompressor reads one file."""

    def __init__(self, *, threads=1, memory_limit_mb=0):
        self._coder = _tavik.Coder(False, _options(threads=threads,
                                                   memory_limit_mb=memory_limit_mb),
                                   one_file=True)
        self._lock = threading.Lock()
        self._input = b""  # given, and not used yet: it goes in front of the next data
        self.eof = False
        self.unused_data = b""
        self.needs_input = True

    def decompress(self, data, max_length=-1):
        """Take compressed data; return at most max_length restored bytes (-1: no bound)."""
        with self._lock:
            if self.eof:
                raise EOFError("Already at end of stream")
            return self._push(data, False, max_length)

    def flush(self):
        """End the input; return the rest of the file (b"" once eof is True)."""
        with self._lock:
            if self.eof:
                return b""
            return self._push(b"", True, -1)

    def _push(self, data, end, max_length):
        if not self._input:
            given = data
        elif _size(data) == 0:
            given = self._input
        else:
            given = self._input + bytes(data)
        out, used, more = self._coder.decode(given, end, max_length)
        if used == 0 and given is self._input:
            rest = given  # nothing used: a call that only hands out more
        else:
            with memoryview(given) as view, view.cast("B") as flat:
                rest = bytes(flat[used:])
        if self._coder.finished():
            self.eof = True
            self.unused_data = rest
            self._input = b""
            self.needs_input = False
        else:
            self._input = rest
            self.needs_input = not more
        return out


# ---- Files ---------------------------------------------------------------------------------

_CHUNK = 1 << 16


class _Reader(io.RawIOBase):
    """The restored bytes of a compressed file object, front to back: every file of a
    concatenation, each read only as far as the reader asks. Seeking backwards reads again from
    where the compressed data began."""

    def __init__(self, fp, threads):
        self._fp = fp
        self._threads = threads
        self._start = fp.tell() if fp.seekable() else 0
        self._begin()

    def _begin(self):
        self._coder = _tavik.Coder(False, _options(threads=self._threads))
        self._input = b""  # read from the file, not given to the decoder yet
        self._ended = False  # the file is read to its end
        self._done = False
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as out:
            while out and not self._done:
                if not self._input and not self._ended:
                    self._input = self._fp.read(_CHUNK)
                    self._ended = not self._input
                got, used, more = self._coder.decode(self._input, self._ended, len(out))
                self._input = self._input[used:]
                self._done = self._ended and not more
                if got:
                    n = len(got)
                    out[:n] = got
                    self._pos += n
                    return n
            return 0

    def tell(self):
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            while self.read(io.DEFAULT_BUFFER_SIZE):
                pass
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence!r})")
        if offset < 0:
            raise ValueError(f"negative seek position {offset}")
        if offset < self._pos:
            self._fp.seek(self._start)
            self._begin()
        while self._pos < offset:
            if not self.read(min(io.DEFAULT_BUFFER_SIZE, offset - self._pos)):
                break
        return self._pos


class TavikFile(io.BufferedIOBase):
    """A file object over compressed data: reading restores it, writing compresses.

    file is a file name (str, bytes or a path) or a file object opened in binary mode. mode is
    "r"/"rb" (read), "w"/"wb" (write a new file), "x"/"xb" (write a file that must not exist) or
    "a"/"ab" (write a compressed file after the existing data: the two restore as one). Written
    data becomes a block container, as ``tavik e - -`` writes it, with compresslevel and the
    compression keywords of compress(); reading takes files of either kind and concatenations,
    on `threads` threads, restoring only as far as it is read: a container a block at a time, a
    single stream as it comes."""

    @_signed()
    def __init__(self, file, mode="r", *, compresslevel=None, threads=1, **options):
        self._fp = None
        self._own = False
        self._reader = None
        self._compressor = None
        self._tail = None  # the container's end, once flushed, until it is written
        if mode not in ("r", "rb", "w", "wb", "x", "xb", "a", "ab"):
            raise ValueError(f"invalid mode: {mode!r}")
        reading = mode[0] == "r"
        if reading and (options or compresslevel is not None):
            given = list(options) + (["compresslevel"] if compresslevel is not None else [])
            raise TypeError(f"compression options given for reading: {', '.join(given)}")
        # Options are refused before a file is opened, which "w" would truncate.
        compressor = None if reading else Compressor(compresslevel, threads=threads, **options)
        if isinstance(file, (str, bytes, os.PathLike)):
            self._fp = builtins.open(file, mode[0] + "b")
            self._own = True
        elif hasattr(file, "read") or hasattr(file, "write"):
            self._fp = file
        else:
            raise TypeError("file must be a file name or a file object")
        try:
            if reading:
                self._reader = io.BufferedReader(_Reader(self._fp, threads), _CHUNK)
            else:
                self._compressor = compressor
                self._pos = 0
        except BaseException:
            if self._own:
                self._fp.close()
            self._fp = None
            raise
        self._mode = "rb" if reading else "wb"

    @property
    def mode(self):
        return self._mode

    @property
    def name(self):
        return getattr(self._fp, "name", None)

    @property
    def closed(self):
        return self._fp is None

    def close(self):
        if self._fp is None:
            return
        try:
            if self._compressor is not None:
                if self._tail is None:
                    self._tail = self._compressor.flush()
                self._fp.write(self._tail)
                self._compressor = None
        except Exception:
            self._release()
            raise
        # An interrupt (KeyboardInterrupt) before the container's end is written leaves the file
        # open: a repeated close() (or the collector's) writes the rest.
        self._release()

    def _release(self):
        try:
            if self._own:
                self._fp.close()
        finally:
            self._fp = None
            self._reader = None
            self._compressor = None
            super().close()

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    def readable(self):
        self._check_open()
        return self._reader is not None

    def writable(self):
        self._check_open()
        return self._compressor is not None

    def seekable(self):
        return self.readable() and self._reader.seekable()

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self):
        self._check_open()
        if self._reader is None:
            raise io.UnsupportedOperation("file not open for reading")

    def read(self, size=-1):
        self._check_reading()
        return self._reader.read(size)

    def read1(self, size=-1):
        self._check_reading()
        return self._reader.read1(size if size >= 0 else io.DEFAULT_BUFFER_SIZE)

    def readinto(self, b):
        self._check_reading()
        return self._reader.readinto(b)

    def readline(self, size=-1):
        self._check_reading()
        return self._reader.readline(size)

    def peek(self, n=0):
        self._check_reading()
        return self._reader.peek(n)

    def write(self, data):
        self._check_open()
        if self._compressor is None:
            raise io.UnsupportedOperation("file not open for writing")
        compressed = self._compressor.compress(data)
        if compressed:
            self._fp.write(compressed)
        size = _size(data)
        self._pos += size
        return size

    def seek(self, offset, whence=io.SEEK_SET):
        self._check_reading()
        return self._reader.seek(offset, whence)

    def tell(self):
        self._check_open()
        return self._reader.tell() if self._reader is not None else self._pos


@_signed()
def open(file, mode="rb", compresslevel=None, encoding=None, errors=None, newline=None, *,
         threads=1, **options):
    """Open compressed data as a file object, as bz2.open() does: binary modes ("rb", "wb",
    "xb", "ab") give a TavikFile, text modes ("rt", "wt", "xt", "at") an io.TextIOWrapper over
    one, with encoding, errors and newline as for the built-in open(). compresslevel (1 to 9,
    for writing) and the other keywords are those of TavikFile: threads, and for writing the
    compression keywords of compress()."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    elif encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes")
    binary = TavikFile(file, mode.replace("t", ""), compresslevel=compresslevel, threads=threads,
                       **options)
    if "t" in mode:
        return io.TextIOWrapper(binary, io.text_encoding(encoding), errors, newline)
    return binary
