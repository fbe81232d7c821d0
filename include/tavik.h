/* tavik: a PPM compressor as a library.
 *
 * Four ways in, each in both directions:
 *   - memory to a write callback: tavik_compress, tavik_decompress (and the tavik_context_
 *     variants, which keep their memory between runs);
 *   - memory to memory: tavik_compress_buffer (with tavik_compress_bound),
 *     tavik_decompress_buffer, and tavik_get_info, which reads a compressed file's settings
 *     from its first bytes;
 *   - a read callback to a write callback: tavik_stream_compress, tavik_stream_decompress;
 *   - pushed buffers, for event loops and language bindings: tavik_encoder_push,
 *     tavik_decoder_push.
 *
 * tavik_compress writes exactly the bytes that `tavik e` writes for a file of the same bytes
 * with the same switches: one stream, or a block container where `tavik e` writes one (UTF-8
 * letters, a container asked for, an input of 2 GiB or more); the stream functions and the push
 * encoder always write a block container, the bytes of `tavik e - -`. Every decompression
 * restores both kinds of file and concatenations of them.
 *
 * The library prints nothing, reads no console, installs no signal handler and has no
 * process-wide mutable state: runs in different threads may go on at once, each with its own
 * context or coder. A context or coder serves one run at a time. Callbacks run on the thread
 * that called the library, never on a worker, and must not throw (C++) or longjmp out of the
 * library. No exception leaves the library: every failure is a tavik_status.
 *
 * Memory: a compression or decompression run uses a context model of 10 to 50 MB of 10^6 bytes
 * (memory_mb; a compressed file names its own) per thread, of which it touches what the data
 * needs; a block container adds up to two blocks with their compressed forms per thread.
 * The extended model (order above 9 or memory_mb above 50, always in a block container) takes
 * up to memory_mb million bytes per thread.
 *
 * Changes from 1.0 (SONAME libtavik.so.2): tavik_options begins with `size` and its modes are
 * enums (TAVIK_MODE_*) instead of the characters 's', 'f', 'd'; the progress callback returns
 * int (non-zero stops the run) and gets the original bytes done; tavik_stream_decompress and
 * tavik_context_decompress take options (threads, progress) instead of a thread count.
 *
 * Added since (same SONAME): TAVIK_NOT_COMPRESSED; tavik_options.one_file and
 * tavik_decoder_finished, for a push decoder that reads one file; the push decoder restores a
 * single stream as it comes instead of holding it whole.
 */
#ifndef TAVIK_H
#define TAVIK_H

#include <stddef.h>
#include <stdint.h>

#define TAVIK_VERSION_MAJOR 2
#define TAVIK_VERSION_MINOR 0
#define TAVIK_VERSION_PATCH 0
#define TAVIK_VERSION_NUMBER \
  (TAVIK_VERSION_MAJOR * 10000 + TAVIK_VERSION_MINOR * 100 + TAVIK_VERSION_PATCH)

#if defined(__GNUC__)
#define TAVIK_API __attribute__((visibility("default")))
#else
#define TAVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tavik_status {
  TAVIK_OK = 0,
  TAVIK_CRC_MISMATCH = 1, /* decompression: every byte was written, but they fail the CRC */
  TAVIK_CORRUPT = 2,      /* the compressed data cannot be decoded */
  TAVIK_BAD_OPTIONS = 3,  /* an option out of range, a size the library cannot read, a NULL
                             callback, buffer or source, a push or flush after the end */
  TAVIK_TOO_LARGE = 4,    /* a single stream of 2^31 bytes or more */
  TAVIK_NO_MEMORY = 5,
  TAVIK_WRITE_FAILED = 6,     /* the write callback returned nonzero; the run stopped there */
  TAVIK_UNKNOWN_MODEL = 7,    /* the header names a model that does not exist */
  TAVIK_UNKNOWN_MODE = 8,     /* the header names a combination of modes that does not exist */
  TAVIK_READ_FAILED = 9,      /* the read callback reported an error, or gave more than asked */
  TAVIK_UNKNOWN_FEATURE = 10, /* a block container that uses a feature this version does not know */
  TAVIK_INPUT_CHANGED = 11,   /* the input's length changed while it was read */
  TAVIK_DST_TOO_SMALL = 12,   /* the result does not fit the destination buffer */
  TAVIK_PENDING = 13,         /* push: `out` is full and more output waits (not a failure) */
  TAVIK_CANCELLED = 14,       /* the progress callback returned nonzero; the run stopped there */
  TAVIK_INTERNAL = 15,        /* a failure with no better name (a thread that cannot start) */
  TAVIK_MEMORY_LIMIT = 16,    /* decompression: the file needs more memory than memory_limit_mb */
  TAVIK_NOT_COMPRESSED = 17   /* decompression, tavik_get_info: the input begins neither kind of
                                 compressed file (neither a stream's signature "tK" nor a
                                 container's); an input that ends inside one is TAVIK_CORRUPT */
} tavik_status;

/* How the interleaved coding and the x86 call transform (e8) are used. */
typedef enum tavik_mode {
  TAVIK_MODE_SMART = 0,   /* where the data gains: e8 for executables; interleaved coding on
                             until it stops paying */
  TAVIK_MODE_FORCED = 1,  /* always */
  TAVIK_MODE_DISABLED = 2 /* never */
} tavik_mode;

/* Takes `size` bytes; returns 0 when they are written, anything else to stop the run. */
typedef int (*tavik_write_fn)(void* user, const void* data, size_t size);

/* Puts up to `size` bytes into `buffer`; returns how many (fewer than asked is not the end), 0
 * at the end of the input, or a negative value after a read error. More than `size` is a read
 * error. */
typedef ptrdiff_t (*tavik_read_fn)(void* user, void* buffer, size_t size);

/* Progress of a run, in both directions. `percent`: the share of the data done, 0 to 100, or -1
 * when its total is not known (an input read through a callback, or pushed); `bytes`: the
 * original bytes coded or restored so far. A single stream reports every 16384 bytes, a block
 * container whenever the whole percentage changes (or, with an unknown total, whenever another
 * MiB is done). In a concatenation the first file reports so; from the second file on, the
 * percentage is the share of the whole input read, reported whenever its whole number changes
 * (with an unknown total: -1, whenever another MiB is done). Returns 0 to go on; anything else
 * stops the run, which then returns TAVIK_CANCELLED (what was written stays written). */
typedef int (*tavik_progress_fn)(void* user, double percent, uint64_t bytes);

/* The switches of `tavik e`, and what a run may be told besides; tavik_options_init fills in
 * the defaults and `size`. Decompression reads `threads`, `progress`, `progress_user`,
 * `memory_limit_mb` and (the push decoder) `one_file` only.
 *
 * Units: memory_mb counts millions of bytes (10^6, as the compressed file's header names its
 * model); memory_limit_mb counts MiB (2^20 bytes). */
typedef struct tavik_options {
  size_t size;       /* sizeof(tavik_options) of the caller's header: the library reads the
                      * fields that it covers, and keeps the defaults for the others */
  int order;         /* 4..9, default 5; 8 and 9 are the pseudo orders (-Ox); 10..64: the
                      * extended model (a block container, whatever `container` says) */
  int memory_mb;     /* the model's memory in units of 10^6 bytes: 10..50 in steps of 5,
                      * default 20 (-M:x); 51..4096: the extended model with that many million
                      * bytes (then any order 4..64 is a real one) */
  int text_variant;  /* 0 or 1: the text mode used if the analysis finds a text (-MTx) */
  int analysis;      /* 1 (default): analyse the input; 0: no text mode, no e8 (-DA) */
  int rle_threshold; /* 4 (default) or 3: run coding after that many equal bytes; 0: off (-RLx) */
  tavik_mode interleaved;     /* interleaved coding, default TAVIK_MODE_SMART (-ICx) */
  tavik_mode e8;              /* x86 call transform, default TAVIK_MODE_SMART (-E8x) */
  tavik_progress_fn progress; /* NULL (default): no progress calls, and no way to stop */
  void* progress_user;
  int threads;         /* block containers: 1 (default) to 64 threads, 0: one per processor (-Tn) */
  int block_mb;        /* block containers: block size in MB, 1..256, default 4 (-Bn) */
  int utf8_letters;    /* 0 (default) or 1: each block of UTF-8 text in at most 128 letters beyond
                        * ASCII is coded as single bytes; always a block container (-U8) */
  int container;       /* 0 (default): tavik_compress writes one stream where `tavik e` does;
                        * 1: a block container, as `tavik e` with -Tn or -Bn */
  int memory_limit_mb; /* decompression: 0 (default) no limit; else the most a run may hold, in
                        * units of 2^20 bytes (MiB; memory_mb counts 10^6), as a file declares
                        * it: its models, blocks and threads, and the buffers. A container is
                        * decoded on fewer threads where that fits, and a file that needs more
                        * with one thread is TAVIK_MEMORY_LIMIT, refused before any of its bytes
                        * are written. The push decoder counts the same: what it holds besides is
                        * bounded (a member, or 64 KiB of a single stream each way) */
  int level;           /* 0 (default): the fields above as set; 1..9: a preset strength, from
                        * fastest to strongest (tvk -1 .. -9), which sets the model's fields
                        * (order, memory_mb) over what the caller stored there; 7..9 choose
                        * the extended model and set block_mb to 64 */
  int one_file;        /* push decoder: 0 (default) a concatenation of files, as every
                        * decompression reads; 1: the first file only. The push that hands out
                        * its last byte returns TAVIK_OK with in->pos at the first byte after
                        * the file, and tavik_decoder_finished() is 1 from then on; see
                        * tavik_decoder_push */
} tavik_options;

/* Fills in the defaults, and `size` with sizeof(tavik_options). */
TAVIK_API void tavik_options_init(tavik_options* options);

/* ---- Memory to a write callback ---------------------------------------------------------- */

/* Compresses src[0 .. src_size). options may be NULL for the defaults. A single stream's
 * header, at its front, holds the CRC and length of what was coded, so the compressed bytes go
 * to `write` once the whole input is coded, in one or more calls. */
TAVIK_API tavik_status tavik_compress(const void* src, size_t src_size,
                                      const tavik_options* options, tavik_write_fn write,
                                      void* user);

/* Restores the original of a compressed file of either kind, or of several written one after
 * another (a concatenation, as `cat a.tk b.tk` makes): the result is the concatenation of their
 * originals, each file checked. An input whose first bytes begin neither kind of file is
 * TAVIK_NOT_COMPRESSED (nothing written). After a complete file the input must end or the next
 * file begin; other bytes there are TAVIK_CORRUPT. A file that fails its CRC ends the run with
 * TAVIK_CRC_MISMATCH (nothing after it is decoded; a container's failed block is not written).
 * The restored bytes go to `write` in pieces as they are decoded; after a failure the pieces
 * written stay written. One thread, no progress: tavik_context_decompress takes options. */
TAVIK_API tavik_status tavik_decompress(const void* src, size_t src_size, tavik_write_fn write,
                                        void* user);

/* A context keeps its memory (the model and the buffers) between runs. A run on a used context
 * gives exactly the bytes of a fresh run. */
typedef struct tavik_context tavik_context;

/* NULL when the memory cannot be had. */
TAVIK_API tavik_context* tavik_context_new(void);
/* Frees the context and all it keeps; NULL is allowed. */
TAVIK_API void tavik_context_free(tavik_context* context);
TAVIK_API tavik_status tavik_context_compress(tavik_context* context, const void* src,
                                              size_t src_size, const tavik_options* options,
                                              tavik_write_fn write, void* user);
/* As tavik_decompress, with `threads` and the progress callback of `options` (NULL: defaults). */
TAVIK_API tavik_status tavik_context_decompress(tavik_context* context, const void* src,
                                                size_t src_size, const tavik_options* options,
                                                tavik_write_fn write, void* user);

/* ---- Memory to memory -------------------------------------------------------------------- */

/* The most bytes that compressing src_size bytes with `options` (NULL: the defaults) can
 * write: dst_capacity for tavik_compress_buffer. SIZE_MAX when that many bytes would not fit
 * a size_t (the bound saturates, it never wraps). 0 for options that compression refuses as
 * TAVIK_BAD_OPTIONS: a `size` the library cannot read or a field out of range (no run with
 * them writes anything). */
TAVIK_API size_t tavik_compress_bound(size_t src_size, const tavik_options* options);

/* Compresses into dst[0 .. dst_capacity) the bytes tavik_compress writes; *dst_size is their
 * number. TAVIK_DST_TOO_SMALL when they do not fit: nothing is written past dst_capacity, and
 * *dst_size is 0. */
TAVIK_API tavik_status tavik_compress_buffer(void* dst, size_t dst_capacity, size_t* dst_size,
                                             const void* src, size_t src_size,
                                             const tavik_options* options);

/* Restores into dst[0 .. dst_capacity) what tavik_decompress restores; *dst_size is the number
 * of bytes. TAVIK_DST_TOO_SMALL when they do not fit (the original's size is in tavik_info for
 * most files): nothing is written past dst_capacity. After another failure *dst_size counts the
 * bytes restored before it. */
TAVIK_API tavik_status tavik_decompress_buffer(void* dst, size_t dst_capacity, size_t* dst_size,
                                               const void* src, size_t src_size);
TAVIK_API tavik_status tavik_context_compress_buffer(tavik_context* context, void* dst,
                                                     size_t dst_capacity, size_t* dst_size,
                                                     const void* src, size_t src_size,
                                                     const tavik_options* options);
TAVIK_API tavik_status tavik_context_decompress_buffer(tavik_context* context, void* dst,
                                                       size_t dst_capacity, size_t* dst_size,
                                                       const void* src, size_t src_size,
                                                       const tavik_options* options);

/* ---- What a compressed file holds -------------------------------------------------------- */

typedef enum tavik_kind {
  TAVIK_KIND_STREAM = 1,   /* one stream, as tavik_compress writes for most inputs */
  TAVIK_KIND_CONTAINER = 2 /* a block container */
} tavik_kind;

#define TAVIK_SIZE_UNKNOWN UINT64_MAX

/* A compressed file's settings, from its first bytes. Set `size` to sizeof(tavik_info) before
 * the call: the library fills in the fields that it covers, so that later versions can add
 * fields at the end. For a block container the settings are those of its first member (each
 * block names its own; they differ only by the analysis); a container without one (empty) or
 * whose first member is a stored block has none to tell: order, memory_mb, text_mode and e8 are
 * 0 then. */
typedef struct tavik_info {
  size_t size;
  tavik_kind kind;
  uint64_t original_size; /* the original's length, or TAVIK_SIZE_UNKNOWN: a container written
                           * from an input of unknown length, or a stream in text mode (whose
                           * header holds the length of the coded text) */
  int order;              /* 4..9, as tavik_options; 4..64 for the extended model */
  int memory_mb;          /* 10..50, in MB of 10^6 bytes, as tavik_options; up to 4096 for the
                           * extended model */
  int text_mode;          /* 1: the text mode codes the data (the analysis found a text) */
  int e8;                 /* 1: the x86 call transform is applied */
  tavik_mode interleaved; /* SMART, FORCED or DISABLED */
  uint32_t block_size;    /* a container's block size in bytes; 0 for a stream */
} tavik_info;

/* Reads `info` from the first bytes of a compressed file: a stream's header (10 to 12 bytes),
 * or a container's header and its first member's fields and header (up to 560 bytes). A prefix
 * too short for them is TAVIK_CORRUPT; bytes that begin neither kind of file are
 * TAVIK_NOT_COMPRESSED; TAVIK_UNKNOWN_MODEL,
 * TAVIK_UNKNOWN_MODE and TAVIK_UNKNOWN_FEATURE as decompression would report them. */
TAVIK_API tavik_status tavik_get_info(const void* src, size_t src_size, tavik_info* info);

/* ---- A read callback to a write callback ------------------------------------------------- */

/* Inputs of any length, read through `read` front to back and never held whole.
 *
 * tavik_stream_compress writes a block container, as `tavik e - -` does: the input is cut into
 * blocks of options->block_mb MB, each compressed on its own (each block's file is what
 * tavik_compress gives for its bytes), with its length and a CRC-32 of its bytes, on
 * options->threads threads. The bytes go to `write` block by block in input order, and they do
 * not depend on the number of threads.
 *
 * tavik_stream_decompress restores either kind of file and concatenations, as tavik_decompress
 * does, with the blocks of a container decoded on options->threads threads and written in
 * order. A container block that fails its checks ends the run with TAVIK_CRC_MISMATCH, and
 * neither it nor anything after it is written; a damaged container ends with TAVIK_CORRUPT. */
TAVIK_API tavik_status tavik_stream_compress(tavik_read_fn read, void* read_user,
                                             const tavik_options* options, tavik_write_fn write,
                                             void* write_user);
TAVIK_API tavik_status tavik_stream_decompress(tavik_read_fn read, void* read_user,
                                               const tavik_options* options, tavik_write_fn write,
                                               void* write_user);
/* The same on a context, which keeps the first thread's model between runs. */
TAVIK_API tavik_status tavik_context_stream_compress(tavik_context* context, tavik_read_fn read,
                                                     void* read_user, const tavik_options* options,
                                                     tavik_write_fn write, void* write_user);
TAVIK_API tavik_status tavik_context_stream_decompress(tavik_context* context, tavik_read_fn read,
                                                       void* read_user,
                                                       const tavik_options* options,
                                                       tavik_write_fn write, void* write_user);

/* ---- Pushed buffers ---------------------------------------------------------------------- */

/* The caller owns both buffers; a push reads src[pos .. size) and writes dst[pos .. size),
 * advancing each `pos` by what it consumed or produced. */
typedef struct tavik_in {
  const void* src;
  size_t size;
  size_t pos;
} tavik_in;
typedef struct tavik_out {
  void* dst;
  size_t size;
  size_t pos;
} tavik_out;

/* A push consumes what it can and produces what fits. It returns TAVIK_OK when it needs more
 * input (with `end` nonzero: when everything is written and the coder is finished; for a
 * one-file decoder: when the file is out, see below) and
 * TAVIK_PENDING when `out` is full and more output waits: push again with room in `out`. Set
 * `end` once the input is complete, and push with it until TAVIK_OK. Any buffer sizes work, down
 * to one byte. A failure is returned by that push and by every later one; free the coder then.
 *
 * The encoder writes the block container that tavik_stream_compress writes (the bytes of
 * `tavik e - -` with the same options), on `threads` threads: input is collected into blocks,
 * each full block is coded (with one thread within the push that fills it, with more on the
 * workers, several blocks in flight), and its member goes out as room allows; the container's
 * header comes first, the end mark last. Memory: as tavik_stream_compress, and the member being
 * handed out. Once `end` is given the input is complete: a push without `end`, and any push once
 * the end mark is out, is TAVIK_BAD_OPTIONS (never bytes after the end mark).
 *
 * The decoder restores what tavik_decompress restores: either kind of file and concatenations,
 * container blocks on `threads` threads. A container is read member by member, so it needs the
 * memory of tavik_stream_decompress. A single stream is restored as its bytes come, by its
 * decoder on a worker thread that runs only while a push waits for it (the progress callback
 * still runs on the pushing thread): its memory is the model and 64 KiB of buffers each way,
 * whatever its length. A header that cannot be parsed fails the push that completes it, and a
 * file that needs more than memory_limit_mb fails before any of its bytes are handed out.
 * `end` with an unfinished file is TAVIK_CORRUPT.
 *
 * One-file mode (options->one_file = 1): the decoder stops at the end of the first file. The
 * push that hands out its last byte returns TAVIK_OK with in->pos at the first byte after the
 * file (what follows it is the caller's), and tavik_decoder_finished() is 1; later pushes
 * return TAVIK_OK and consume nothing. To leave in->pos there, a one-file decoder does not
 * count as consumed the bytes it has looked at and not used yet (a header cut short, the
 * bytes its stream decoder has not reached): after each push, give the bytes from in->pos on
 * again, at the front of the next push's input, followed by more. */
typedef struct tavik_encoder tavik_encoder;
typedef struct tavik_decoder tavik_decoder;

/* NULL when the options are invalid (options NULL: the defaults) or memory cannot be had. */
TAVIK_API tavik_encoder* tavik_encoder_new(const tavik_options* options);
TAVIK_API tavik_status tavik_encoder_push(tavik_encoder* encoder, tavik_in* in, tavik_out* out,
                                          int end);
/* Ends the block being filled early and hands out everything coded so far, so that a decoder
 * given the bytes so far restores everything pushed so far (as zlib's Z_SYNC_FLUSH, zstd's
 * ZSTD_e_flush): TAVIK_OK when all of it is out, TAVIK_PENDING while `out` is full (flush again
 * with room; a push instead goes on with the flush first). It waits for the blocks in flight.
 * Each flush costs a short block, whose model starts afresh; a run without flushes writes the
 * same bytes as ever. After `end`, a flush (as a push without `end`, and once the encoder is
 * finished any push) is TAVIK_BAD_OPTIONS, which every later call returns. */
TAVIK_API tavik_status tavik_encoder_flush(tavik_encoder* encoder, tavik_out* out);
/* NULL is allowed. */
TAVIK_API void tavik_encoder_free(tavik_encoder* encoder);

TAVIK_API tavik_decoder* tavik_decoder_new(const tavik_options* options);
TAVIK_API tavik_status tavik_decoder_push(tavik_decoder* decoder, tavik_in* in, tavik_out* out,
                                          int end);
TAVIK_API void tavik_decoder_free(tavik_decoder* decoder);
/* 1 once a one-file decoder has restored, checked and handed out its whole file; 0 before, for
 * a decoder of concatenations, after a failure, and for NULL. */
TAVIK_API int tavik_decoder_finished(const tavik_decoder* decoder);

/* ---- Names and versions ------------------------------------------------------------------ */

/* A short English text for a status; never NULL. */
TAVIK_API const char* tavik_status_text(tavik_status status);
/* The library's version, such as "2.0.0". */
TAVIK_API const char* tavik_version(void);
/* TAVIK_VERSION_NUMBER of the library that runs (the header a program was built with may be
 * older). */
TAVIK_API unsigned tavik_version_number(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVIK_H */
