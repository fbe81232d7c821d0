/* Compresses a file and restores it through tavik.h's push interface, as an event loop would,
 * with small buffers of fixed size on both sides:
 *
 *   push FILE COMPRESSED RESTORED
 *
 * writes FILE compressed as a block container (the bytes `tavik e - - <FILE` writes) and the
 * restored bytes. */

#include <stdio.h>

#include "tavik.h"

enum { kInputPiece = 1000, kOutputRoom = 512 };

typedef tavik_status (*push_fn)(void* coder, tavik_in* in, tavik_out* out, int end);

static tavik_status pushEncoder(void* coder, tavik_in* in, tavik_out* out, int end) {
  return tavik_encoder_push(coder, in, out, end);
}

static tavik_status pushDecoder(void* coder, tavik_in* in, tavik_out* out, int end) {
  return tavik_decoder_push(coder, in, out, end);
}

/* Reads `from` a piece at a time, pushes each piece through the coder and writes what comes out
 * to `to`: after each push, TAVIK_PENDING asks for room (the output is written and the push
 * repeated), TAVIK_OK for the next piece (or, at the end, says that all is done). */
static tavik_status pushFile(void* coder, push_fn push, FILE* from, FILE* to) {
  unsigned char piece[kInputPiece];
  unsigned char room[kOutputRoom];
  for (;;) {
    size_t got = fread(piece, 1, sizeof piece, from);
    if (ferror(from)) return TAVIK_READ_FAILED;
    int end = feof(from);
    tavik_in in = {piece, got, 0};
    tavik_status status;
    do {
      tavik_out out = {room, sizeof room, 0};
      status = push(coder, &in, &out, end);
      if (fwrite(room, 1, out.pos, to) != out.pos) return TAVIK_WRITE_FAILED;
    } while (status == TAVIK_PENDING);
    if (status != TAVIK_OK) return status;
    if (end) return TAVIK_OK;
  }
}

static tavik_status pushBetween(void* coder, push_fn push, const char* fromName,
                                const char* toName) {
  FILE* from = fopen(fromName, "rb");
  FILE* to = fopen(toName, "wb");
  tavik_status status =
      from != NULL && to != NULL ? pushFile(coder, push, from, to) : TAVIK_BAD_OPTIONS;
  if (from != NULL) fclose(from);
  if (to != NULL && fclose(to) != 0 && status == TAVIK_OK) status = TAVIK_WRITE_FAILED;
  return status;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: push FILE COMPRESSED RESTORED\n");
    return 2;
  }
  tavik_options options;
  tavik_options_init(&options);
  tavik_encoder* encoder = tavik_encoder_new(&options);
  tavik_decoder* decoder = tavik_decoder_new(&options);
  if (encoder == NULL || decoder == NULL) {
    fprintf(stderr, "no memory\n");
    return 1;
  }
  tavik_status status = pushBetween(encoder, pushEncoder, argv[1], argv[2]);
  if (status == TAVIK_OK) status = pushBetween(decoder, pushDecoder, argv[2], argv[3]);
  tavik_encoder_free(encoder);
  tavik_decoder_free(decoder);
  if (status != TAVIK_OK) {
    fprintf(stderr, "push failed: %s\n", tavik_status_text(status));
    return 1;
  }
  printf("pushed through buffers of %d and %d bytes\n", kInputPiece, kOutputRoom);
  return 0;
}
