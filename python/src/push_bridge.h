/* The push interface (tavik_in, tavik_out, tavik_encoder_*, tavik_decoder_*) over the library's
 * blocking stream functions, for a library that does not have it yet.
 *
 * Each encoder or decoder runs tavik_stream_compress or tavik_stream_decompress on a thread of
 * its own, whose read callback takes the input that a push hands over and whose write callback
 * collects what the run writes. A push hands its input over, then waits until the run has taken
 * all of it and waits for more, has finished, or has more output than `out` holds. So a push
 * returns only when the run no longer reads the caller's buffer; a run may go on coding between
 * two pushes, and holds at most kBridgeHeld bytes of output that no push has taken yet.
 *
 * Meant to go away: the extension's code is written against these names, so that it builds
 * unchanged on a library that has the push interface itself. */
#ifndef TAVIK_PUSH_BRIDGE_H
#define TAVIK_PUSH_BRIDGE_H

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "tavik.h"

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

/* Not a status of the blocking interface: `out` is full and more output waits. */
#define TAVIK_PENDING ((tavik_status)100)

enum { kBridgeHeld = 1 << 20 };

typedef struct tavik_bridge {
  pthread_mutex_t lock;
  pthread_cond_t changed; /* any field below changed */
  pthread_t thread;
  int started;
  int encoding;
  tavik_options options;
  int threads;

  /* The input of the push under way: the run copies from it, under the lock. */
  const unsigned char* in;
  size_t in_left;
  int end;      /* the input ends after in[0 .. in_left) */
  int abandon;  /* the owner frees the bridge: the run's next read or write fails */
  int starving; /* the run waits in its read callback for input that no push has given */

  /* Output written by the run and not yet taken by a push: held[taken .. held_size). */
  unsigned char* held;
  size_t held_size;
  size_t held_capacity;
  size_t taken;

  int done;
  tavik_status status;
} tavik_bridge;

typedef tavik_bridge tavik_encoder;
typedef tavik_bridge tavik_decoder;

static ptrdiff_t bridge_read(void* user, void* buffer, size_t size) {
  tavik_bridge* b = (tavik_bridge*)user;
  pthread_mutex_lock(&b->lock);
  while (b->in_left == 0 && !b->end && !b->abandon) {
    b->starving = 1;
    pthread_cond_broadcast(&b->changed);
    pthread_cond_wait(&b->changed, &b->lock);
  }
  b->starving = 0;
  ptrdiff_t result = -1;
  if (!b->abandon) {
    const size_t n = size < b->in_left ? size : b->in_left;
    if (n != 0) memcpy(buffer, b->in, n);
    b->in += n;
    b->in_left -= n;
    result = (ptrdiff_t)n;
  }
  pthread_mutex_unlock(&b->lock);
  return result;
}

static int bridge_write(void* user, const void* data, size_t size) {
  tavik_bridge* b = (tavik_bridge*)user;
  int result = 1;
  pthread_mutex_lock(&b->lock);
  while (b->held_size - b->taken >= kBridgeHeld && !b->abandon)
    pthread_cond_wait(&b->changed, &b->lock);
  if (!b->abandon) {
    if (b->taken == b->held_size) b->taken = b->held_size = 0;
    if (b->held_capacity - b->held_size < size) {
      size_t capacity = b->held_capacity != 0 ? b->held_capacity : 65536;
      while (capacity - b->held_size < size) capacity *= 2;
      unsigned char* grown = (unsigned char*)realloc(b->held, capacity);
      if (grown != NULL) {
        b->held = grown;
        b->held_capacity = capacity;
      }
    }
    if (b->held_capacity - b->held_size >= size) {
      memcpy(b->held + b->held_size, data, size);
      b->held_size += size;
      result = 0;
    }
  }
  pthread_cond_broadcast(&b->changed);
  pthread_mutex_unlock(&b->lock);
  return result;
}

static void* bridge_run(void* user) {
  tavik_bridge* b = (tavik_bridge*)user;
  const tavik_status status =
      b->encoding ? tavik_stream_compress(bridge_read, b, &b->options, bridge_write, b)
                  : tavik_stream_decompress(bridge_read, b, b->threads, bridge_write, b);
  pthread_mutex_lock(&b->lock);
  b->done = 1;
  b->status = status;
  pthread_cond_broadcast(&b->changed);
  pthread_mutex_unlock(&b->lock);
  return NULL;
}

static tavik_bridge* bridge_new(int encoding, const tavik_options* options) {
  tavik_bridge* b = (tavik_bridge*)calloc(1, sizeof *b);
  if (b == NULL) return NULL;
  pthread_mutex_init(&b->lock, NULL);
  pthread_cond_init(&b->changed, NULL);
  b->encoding = encoding;
  if (options != NULL)
    b->options = *options;
  else
    tavik_options_init(&b->options);
  b->threads = b->options.threads;
  return b;
}

static void bridge_free(tavik_bridge* b) {
  if (b == NULL) return;
  if (b->started) {
    pthread_mutex_lock(&b->lock);
    b->abandon = 1;
    pthread_cond_broadcast(&b->changed);
    pthread_mutex_unlock(&b->lock);
    pthread_join(b->thread, NULL);
  }
  pthread_cond_destroy(&b->changed);
  pthread_mutex_destroy(&b->lock);
  free(b->held);
  free(b);
}

static tavik_status bridge_push(tavik_bridge* b, tavik_in* in, tavik_out* out, int end) {
  if (b == NULL || in == NULL || out == NULL || in->pos > in->size || out->pos > out->size)
    return TAVIK_BAD_OPTIONS;
  pthread_mutex_lock(&b->lock);
  /* The run starts with the first push: a blocking run reads its input from the start. */
  if (!b->started) {
    if (pthread_create(&b->thread, NULL, bridge_run, b) != 0) {
      pthread_mutex_unlock(&b->lock);
      return TAVIK_NO_MEMORY;
    }
    b->started = 1;
  }
  const size_t given = in->size - in->pos;
  b->in = (const unsigned char*)in->src + in->pos;
  b->in_left = given;
  b->end = end;
  pthread_cond_broadcast(&b->changed);
  tavik_status result;
  for (;;) {
    const size_t room = out->size - out->pos;
    const size_t ready = b->held_size - b->taken;
    const size_t n = room < ready ? room : ready;
    if (n != 0) {
      memcpy((unsigned char*)out->dst + out->pos, b->held + b->taken, n);
      out->pos += n;
      b->taken += n;
      pthread_cond_broadcast(&b->changed);
    }
    if (b->held_size != b->taken) {
      result = TAVIK_PENDING;
      break;
    }
    if (b->done) {
      result = b->status;
      break;
    }
    if (b->starving && b->in_left == 0 && !b->end) {
      result = TAVIK_OK;
      break;
    }
    pthread_cond_wait(&b->changed, &b->lock);
  }
  /* The run reads no more of this push's input; what it did not take is not consumed, and the
   * end it was told of stands only when it took everything before it. */
  in->pos += given - b->in_left;
  if (b->in_left != 0) b->end = 0;
  b->in = NULL;
  b->in_left = 0;
  pthread_mutex_unlock(&b->lock);
  return result;
}

static tavik_encoder* tavik_encoder_new(const tavik_options* options) {
  return bridge_new(1, options);
}
static tavik_status tavik_encoder_push(tavik_encoder* e, tavik_in* in, tavik_out* out, int end) {
  return bridge_push(e, in, out, end);
}
static void tavik_encoder_free(tavik_encoder* e) { bridge_free(e); }

static tavik_decoder* tavik_decoder_new(const tavik_options* options) {
  return bridge_new(0, options);
}
static tavik_status tavik_decoder_push(tavik_decoder* d, tavik_in* in, tavik_out* out, int end) {
  return bridge_push(d, in, out, end);
}
static void tavik_decoder_free(tavik_decoder* d) { bridge_free(d); }

#endif /* TAVIK_PUSH_BRIDGE_H */
