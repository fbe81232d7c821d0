/* Compresses a file and restores it through tavik.h:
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
  size_t capacity;
};

/* The write callback: appends to a growing buffer. */
static int append(void* user, const void* data, size_t size) {
  struct buffer* b = user;
  if (b->size + size > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 65536;
    while (capacity < b->size + size) capacity *= 2;
    unsigned char* grown = realloc(b->data, capacity);
    if (grown == NULL) return 1;
    b->data = grown;
    b->capacity = capacity;
  }
  memcpy(b->data + b->size, data, size);
  b->size += size;
  return 0;
}

static int readFile(const char* name, struct buffer* b) {
  FILE* f = fopen(name, "rb");
  if (f == NULL) return 1;
  unsigned char chunk[65536];
  size_t got;
  int failed = 0;
  while (!failed && (got = fread(chunk, 1, sizeof chunk, f)) > 0) failed = append(b, chunk, got);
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

  tavik_options options;
  tavik_options_init(&options);
  tavik_status status = tavik_compress(original.data, original.size, &options, append, &compressed);
  if (status != TAVIK_OK) {
    fprintf(stderr, "compression failed: %s\n", tavik_status_text(status));
    return 1;
  }
  status = tavik_decompress(compressed.data, compressed.size, append, &restored);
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
  printf("tavik %s: %zu bytes, compressed %zu, restored %s\n", tavik_version(), original.size,
         compressed.size, same ? "exactly" : "WITH DIFFERENCES");
  free(original.data);
  free(compressed.data);
  free(restored.data);
  return same ? 0 : 1;
}
