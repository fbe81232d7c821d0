/* The set-up cost of a run: compresses and restores a 1-byte input many times, each time as a
 * fresh run (tavik_compress, tavik_decompress) and on one reused context, and prints the
 * median time of each. The first run of the process is timed on its own: later fresh runs may
 * find the memory of the one before still mapped by the C library's allocator.
 *
 *   tavik_setup_time [MEMORY_MB [RUNS]]      (defaults: 50 and 41) */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tavik.h"

struct buffer {
  unsigned char data[64];
  size_t size;
};

static int keep(void* user, const void* data, size_t size) {
  struct buffer* b = user;
  if (b->size + size > sizeof b->data) return 1;
  memcpy(b->data + b->size, data, size);
  b->size += size;
  return 0;
}

static double microseconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int ascending(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  const int memory = argc > 1 ? atoi(argv[1]) : 50;
  const int runs = argc > 2 ? atoi(argv[2]) : 41;
  double* times = malloc(sizeof(double) * (size_t)(runs > 0 ? runs : 1));
  const unsigned char input[1] = {'x'};
  tavik_options options;
  tavik_options_init(&options);
  options.memory_mb = memory;
  struct buffer compressed = {{0}, 0};
  const double first = microseconds();
  if (times == NULL || runs <= 0 ||
      tavik_compress(input, 1, &options, keep, &compressed) != TAVIK_OK)
    return 1;
  printf("first  run,     compress   1 byte at -M:%d: %7.0f us\n", memory, microseconds() - first);

  for (int reused = 0; reused < 2; ++reused) {
    tavik_context* context = reused ? tavik_context_new() : NULL;
    for (int decoding = 0; decoding < 2; ++decoding) {
      for (int i = 0; i < runs; ++i) {
        struct buffer out = {{0}, 0};
        const double start = microseconds();
        tavik_status status;
        if (!decoding)
          status = reused ? tavik_context_compress(context, input, 1, &options, keep, &out)
                          : tavik_compress(input, 1, &options, keep, &out);
        else
          status = reused ? tavik_context_decompress(context, compressed.data, compressed.size,
                                                     NULL, keep, &out)
                          : tavik_decompress(compressed.data, compressed.size, keep, &out);
        times[i] = microseconds() - start;
        if (status != TAVIK_OK) {
          fprintf(stderr, "run failed: %s\n", tavik_status_text(status));
          return 1;
        }
      }
      qsort(times, (size_t)runs, sizeof *times, ascending);
      printf("%-6s context, %-10s 1 byte at -M:%d: median %7.0f us, fastest %7.0f us (%d runs)\n",
             reused ? "reused" : "fresh", decoding ? "decompress" : "compress", memory,
             times[runs / 2], times[0], runs);
    }
    tavik_context_free(context);
  }
  free(times);
  return 0;
}
