/* Restores compressed data from standard input to standard output through the push decoder,
 * with output of bounded size per step, as a server that must not let one input make it hold
 * or send more than it chooses:
 *
 *   stream_decode [LIMIT_MIB] <COMPRESSED >RESTORED
 *
 * Each push gets at most kRoom bytes of room: TAVIK_PENDING says that more output waits, and
 * the room is handed out again only once its bytes are written (here at once; an event loop
 * would wait until its socket takes them). LIMIT_MIB (MiB of 2^20 bytes, default none) is the
 * decoder's memory limit: a file that declares more is refused before a byte of it comes out.
 * Reads either kind of file and concatenations of them. */

#include <stdio.h>
#include <stdlib.h>

#include "tavik.h"

enum { kPiece = 4096, kRoom = 4096 };

/* Pushes `in` with room of kRoom bytes each time, writing what comes out, until the decoder
 * wants more input (TAVIK_OK) or fails. */
static tavik_status pushAll(tavik_decoder* decoder, tavik_in* in, int end, FILE* to) {
  unsigned char room[kRoom];
  for (;;) {
    tavik_out out = {room, sizeof room, 0};
    const tavik_status status = tavik_decoder_push(decoder, in, &out, end);
    if (fwrite(room, 1, out.pos, to) != out.pos) return TAVIK_WRITE_FAILED;
    if (status != TAVIK_PENDING) return status;
  }
}

int main(int argc, char** argv) {
  if (argc > 2) {
    fprintf(stderr, "usage: stream_decode [LIMIT_MIB] <COMPRESSED >RESTORED\n");
    return 2;
  }
  tavik_options options;
  tavik_options_init(&options);
  if (argc == 2) options.memory_limit_mb = atoi(argv[1]);
  tavik_decoder* decoder = tavik_decoder_new(&options);
  if (decoder == NULL) {
    fprintf(stderr, "stream_decode: bad limit, or no memory\n");
    return 2;
  }
  unsigned char piece[kPiece];
  tavik_status status = TAVIK_OK;
  for (int end = 0; !end && status == TAVIK_OK;) {
    const size_t got = fread(piece, 1, sizeof piece, stdin);
    if (ferror(stdin)) {
      status = TAVIK_READ_FAILED;
      break;
    }
    end = feof(stdin);
    tavik_in in = {piece, got, 0};
    status = pushAll(decoder, &in, end, stdout);
  }
  tavik_decoder_free(decoder);
  if (fflush(stdout) != 0 && status == TAVIK_OK) status = TAVIK_WRITE_FAILED;
  if (status != TAVIK_OK) {
    fprintf(stderr, "stream_decode: %s\n", tavik_status_text(status));
    return 1;
  }
  return 0;
}
