/* Restores the files of a concatenation (as `cat a.tk b.tk` makes) one at a time, each to a file
 * of its own, through one-file push decoders with buffers of fixed size: the memory is the same
 * for a file of a kilobyte and one of gigabytes.
 *
 *   files COMPRESSED PREFIX
 *
 * writes PREFIX.1, PREFIX.2, ... and prints each file's place in COMPRESSED. */

#include <stdio.h>
#include <string.h>

#include "tavik.h"

enum { kInputPiece = 4096, kOutputRoom = 4096 };

/* A one-file decoder leaves in `in` the bytes it has looked at and not used (those of the next
 * file, once its own file is out), so the caller keeps them in front of what it reads next. */
typedef struct input {
  FILE* file;
  unsigned char bytes[2 * 65536 + kInputPiece];
  size_t size; /* bytes[0 .. size) are not used yet */
  int ended;
} input;

static int readMore(input* from) {
  if (from->ended || from->size + kInputPiece > sizeof from->bytes) return 1;
  size_t got = fread(from->bytes + from->size, 1, kInputPiece, from->file);
  if (ferror(from->file)) return 0;
  from->size += got;
  from->ended = got == 0 && feof(from->file);
  return 1;
}

/* Restores the next file of `from` into `to`; *used counts the compressed bytes it took. */
static tavik_status restoreOne(input* from, FILE* to, unsigned long long* used) {
  tavik_options options;
  tavik_options_init(&options);
  options.one_file = 1;
  tavik_decoder* decoder = tavik_decoder_new(&options);
  if (decoder == NULL) return TAVIK_NO_MEMORY;
  unsigned char room[kOutputRoom];
  tavik_status status = TAVIK_OK;
  while (status == TAVIK_OK && !tavik_decoder_finished(decoder)) {
    if (!readMore(from)) {
      status = TAVIK_READ_FAILED;
      break;
    }
    tavik_in in = {from->bytes, from->size, 0};
    do {
      tavik_out out = {room, sizeof room, 0};
      status = tavik_decoder_push(decoder, &in, &out, from->ended);
      if (fwrite(room, 1, out.pos, to) != out.pos) status = TAVIK_WRITE_FAILED;
    } while (status == TAVIK_PENDING);
    memmove(from->bytes, from->bytes + in.pos, from->size - in.pos);
    from->size -= in.pos;
    *used += in.pos;
  }
  tavik_decoder_free(decoder);
  return status;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: files COMPRESSED PREFIX\n");
    return 2;
  }
  input from = {fopen(argv[1], "rb"), {0}, 0, 0};
  if (from.file == NULL) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  unsigned long long at = 0;
  tavik_status status = TAVIK_OK;
  for (int n = 1; status == TAVIK_OK; ++n) {
    if (!readMore(&from)) status = TAVIK_READ_FAILED;
    if (status != TAVIK_OK || (from.size == 0 && from.ended)) break;
    char name[4096];
    snprintf(name, sizeof name, "%s.%d", argv[2], n);
    FILE* to = fopen(name, "wb");
    if (to == NULL) {
      fprintf(stderr, "cannot create %s\n", name);
      return 1;
    }
    const unsigned long long start = at;
    status = restoreOne(&from, to, &at);
    if (fclose(to) != 0 && status == TAVIK_OK) status = TAVIK_WRITE_FAILED;
    if (status == TAVIK_OK) printf("%s: bytes %llu to %llu\n", name, start, at);
  }
  fclose(from.file);
  if (status != TAVIK_OK) {
    fprintf(stderr, "files: %s\n", tavik_status_text(status));
    return 1;
  }
  return 0;
}
