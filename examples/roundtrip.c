/* Compresses a file and restores it through tavik.h, memory to memory:
 *
 *   roundtrip FILE COMPRESSED RESTORED
 *
 * writes FILE compressed with the default switches (the bytes `tavik e FILE COMPRESSED` would
 * write) and the restored bytes, and says whether they equal FILE. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavik.h"

struct buffer {
  unsigned char* data;
  size_t size;
};

static int readFile(const char* name, struct buffer* b) {
  FILE* f = fopen(name, "rb");
  if (f == NULL) return 1;
  size_t capacity = 65536;
  b->data = malloc(capacity);
  b->size = 0;
  size_t got;
  while (b->data != NULL && (got = fread(b->data + b->size, 1, capacity - b->size, f)) > 0) {
    b->size += got;
    if (b->size == capacity) b->data = realloc(b->data, capacity *= 2);
  }
  int failed = b->data == NULL || ferror(f);
  fclose(f);
  return failed;
}

static int writeFile(const char* name, const struct buffer* b) {
  FILE* f = fopen(name, "wb");
  if (f == NULL) return 1;
  int failed = fwrite(b->data, 1, b->size, f) != b->size;
  return fclose(f) != 0 || failed;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: roundtrip FILE COMPRESSED RESTORED\n");
    return 2;
  }
  struct buffer original = {0}, compressed = {0}, restored = {0};
  if (readFile(argv[1], &original) != 0) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }

  /* Compression: a buffer of the bound's size always takes the compressed file. */
  tavik_options options;
  tavik_options_init(&options);
  size_t bound = tavik_compress_bound(original.size, &options);
  compressed.data = malloc(bound > 0 ? bound : 1);
  tavik_status status = tavik_compress_buffer(compressed.data, bound, &compressed.size,
                                              original.data, original.size, &options);
  if (status != TAVIK_OK) {
    fprintf(stderr, "compression failed: %s\n", tavik_status_text(status));
    return 1;
  }

  /* Decompression: the file's header tells the original's size where it knows it (not for a
   * text, whose header holds the length of the coded text); else the buffer grows until the
   * result fits. */
  tavik_info info;
  info.size = sizeof info;
  status = tavik_get_info(compressed.data, compressed.size, &info);
  if (status != TAVIK_OK) {
    fprintf(stderr, "not a compressed file: %s\n", tavik_status_text(status));
    return 1;
  }
  size_t capacity = info.original_size != TAVIK_SIZE_UNKNOWN ? (size_t)info.original_size
                                                             : 2 * compressed.size + 65536;
  for (;;) {
    restored.data = realloc(restored.data, capacity > 0 ? capacity : 1);
    status = tavik_decompress_buffer(restored.data, capacity, &restored.size, compressed.data,
                                     compressed.size);
    if (status != TAVIK_DST_TOO_SMALL) break;
    capacity *= 2;
  }
  if (status != TAVIK_OK) {
    fprintf(stderr, "decompression failed: %s\n", tavik_status_text(status));
    return 1;
  }
  if (writeFile(argv[2], &compressed) != 0 || writeFile(argv[3], &restored) != 0) {
    fprintf(stderr, "cannot write the outputs\n");
    return 1;
  }

  const int same = restored.size == original.size &&
                   (original.size == 0 || memcmp(restored.data, original.data, original.size) == 0);
  printf("tavik %s: %zu bytes (%s, order %d), compressed %zu (bound %zu), restored %s\n",
         tavik_version(), original.size, info.text_mode ? "text" : "data", info.order,
         compressed.size, bound, same ? "exactly" : "WITH DIFFERENCES");
  free(original.data);
  free(compressed.data);
  free(restored.data);
  return same ? 0 : 1;
}
