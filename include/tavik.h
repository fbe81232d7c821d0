/* tavik: a PPM compressor as a library.
 *
 * tavik_compress turns a buffer into exactly the bytes that `tavik e` writes for a file of the
 * same bytes with the same switches; tavik_decompress restores the original. Every byte goes
 * out through a write callback that the caller supplies.
 *
 * The library prints nothing, reads no console, never waits, installs no signal handler and
 * has no process-wide mutable state: runs in different threads may go on at once, each with
 * its own context. A context serves one run at a time.
 *
 * Memory: a compression or decompression run uses a context model of 10 to 50 MB (memory_mb;
 * a compressed file names its own), of which it touches what the data needs. tavik_compress
 * and tavik_decompress free it before they return; a context keeps it for its next run.
 */
#ifndef TAVIK_H
#define TAVIK_H

#include <stddef.h>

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
  TAVIK_BAD_OPTIONS = 3,  /* an option out of range, or a NULL write callback or source */
  TAVIK_TOO_LARGE = 4,    /* an input of 2^31 bytes or more */
  TAVIK_NO_MEMORY = 5,
  TAVIK_WRITE_FAILED = 6,     /* the write callback returned nonzero; the run stopped there */
  TAVIK_UNKNOWN_MODEL = 7,    /* the header names a model that does not exist */
  TAVIK_UNKNOWN_MODE = 8,     /* the header names a combination of modes that does not exist */
  TAVIK_READ_FAILED = 9,      /* the read callback reported an error; the run stopped there */
  TAVIK_UNKNOWN_FEATURE = 10, /* a block container that uses a feature this version does not know */
  TAVIK_INPUT_CHANGED = 11    /* the input's length changed while it was read */
} tavik_status;

/* Takes `size` bytes; returns 0 when they are written, anything else to stop the run. */
typedef int (*tavik_write_fn)(void* user, const void* data, size_t size);

/* Puts up to `size` bytes into `buffer`; returns how many (fewer than asked is not the end), 0
 * at the end of the input, or a negative value after a read error. */
typedef ptrdiff_t (*tavik_read_fn)(void* user, void* buffer, size_t size);

/* Compression progress: the share of the input coded so far, in percent (0 to 100). */
typedef void (*tavik_progress_fn)(void* user, double percent);

/* The switches of `tavik e`; tavik_options_init fills in the defaults. */
typedef struct tavik_options {
  int order;         /* 4..9, default 5; 8 and 9 are the pseudo orders (-Ox) */
  int memory_mb;     /* 10..50 in steps of 5, default 20 (-M:x) */
  int text_variant;  /* 0 or 1: the text mode used if the analysis finds a text (-MTx) */
  int analysis;      /* 1 (default): analyse the input; 0: no text mode, no e8 (-DA) */
  int rle_threshold; /* 4 (default) or 3: run coding after that many equal bytes; 0: off (-RLx) */
  char interleaved;  /* interleaved coding: 's'mart (default), 'f'orced, 'd'isabled (-ICx) */
  char e8;           /* x86 call transform: 's'mart (default), 'f'orced, 'd'isabled (-E8x) */
  tavik_progress_fn progress; /* NULL (default): no progress calls */
  void* progress_user;
  int threads;  /* tavik_stream_compress: 1 (default) to 64, 0: one per processor (-Tn) */
  int block_mb; /* tavik_stream_compress: block size in MB, 1..256, default 4 (-Bn) */
  int utf8_letters; /* 0 (default) or 1: each block of UTF-8 text in at most 128 letters beyond
                     * ASCII is coded as single bytes; a block container even from
                     * tavik_compress, with threads and block_mb, as `tavik e -U8` (-U8) */
} tavik_options;

TAVIK_API void tavik_options_init(tavik_options* options);

/* Compresses src[0 .. src_size). options may be NULL for the defaults. The compressed file's
 * header, at its front, holds the CRC and length of what was coded, so the compressed bytes go
 * to `write` once the whole input is coded, in one or more calls. */
TAVIK_API tavik_status tavik_compress(const void* src, size_t src_size,
                                      const tavik_options* options, tavik_write_fn write,
                                      void* user);

/* Restores the original of a compressed file of either kind (a block container as
 * tavik_stream_decompress does on one thread), or of several written one after another (a
 * concatenation of files of either kind, as `cat a.tk b.tk` makes): the result is the
 * concatenation of their originals, each file checked. After a complete file the input must
 * end or the next file begin; other bytes there are TAVIK_CORRUPT. A file that fails its CRC
 * ends the run with TAVIK_CRC_MISMATCH (nothing after it is decoded). The restored bytes go to
 * `write` in pieces as they are decoded; after TAVIK_CORRUPT the pieces written stay written. */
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
/* As tavik_decompress, concatenations included. */
TAVIK_API tavik_status tavik_context_decompress(tavik_context* context, const void* src,
                                                size_t src_size, tavik_write_fn write, void* user);

/* Streams: inputs of any length, read through `read` front to back and never held whole.
 *
 * tavik_stream_compress writes a block container, as `tavik e -Tn` does: the input is cut into
 * blocks of options->block_mb MB, each compressed on its own (each block's file is what
 * tavik_compress gives for its bytes), with its length and a CRC-32 of its bytes, on
 * options->threads threads. The bytes go to `write` block by block in input order, and they do
 * not depend on the number of threads. Memory: one model per thread, and per thread up to two
 * blocks with their compressed forms. The progress callback is not called (the input's length
 * is unknown).
 *
 * tavik_stream_decompress restores either kind of compressed file, and concatenations of them
 * as tavik_decompress does: a block container, whose blocks are decoded on `threads` threads
 * (0: one per processor) and written in order, or the single stream that tavik_compress
 * writes. A container block that fails its checks ends the run with TAVIK_CRC_MISMATCH, and
 * neither it nor anything after it is written; a damaged container ends with TAVIK_CORRUPT. */
TAVIK_API tavik_status tavik_stream_compress(tavik_read_fn read, void* read_user,
                                             const tavik_options* options, tavik_write_fn write,
                                             void* write_user);
TAVIK_API tavik_status tavik_stream_decompress(tavik_read_fn read, void* read_user, int threads,
                                               tavik_write_fn write, void* write_user);

/* A short English text for a status; never NULL. */
TAVIK_API const char* tavik_status_text(tavik_status status);
/* The library's version, such as "1.0". */
TAVIK_API const char* tavik_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVIK_H */
