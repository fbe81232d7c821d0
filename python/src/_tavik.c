/* tavik._tavik: the library's C interface (tavik.h) for Python. The package's tavik/__init__.py
 * turns Python's arguments into the options dicts taken here and builds the public API on top.
 *
 * Every call that codes releases the interpreter's lock while the library works: it reads the
 * caller's buffer (held through the buffer protocol, so a bytearray cannot be resized under it)
 * and writes into memory of its own, and only the finished result becomes a Python object. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tavik.h"

/* ---- Errors --------------------------------------------------------------------------------- */

/* Raises tavik.TavikError(status); the package defines the class, so that it carries the status
 * as a tavik.Status. NO_MEMORY is Python's MemoryError. */
static PyObject* raise_status(tavik_status status) {
  if (status == TAVIK_NO_MEMORY) return PyErr_NoMemory();
  PyObject* package = PyImport_ImportModule("tavik");
  if (package == NULL) return NULL;
  PyObject* cls = PyObject_GetAttrString(package, "TavikError");
  Py_DECREF(package);
  if (cls == NULL) return NULL;
  PyObject* error = PyObject_CallFunction(cls, "i", (int)status);
  if (error != NULL) {
    PyErr_SetObject(cls, error);
    Py_DECREF(error);
  }
  Py_DECREF(cls);
  return NULL;
}

/* ---- Output collected in memory ------------------------------------------------------------- */

/* Grows without the interpreter's lock; a failed allocation leaves `failed` set. */
typedef struct sink {
  unsigned char* data;
  size_t size;
  size_t capacity;
  int failed;
} sink;

static int sink_reserve(sink* s, size_t more) {
  if (s->capacity - s->size >= more) return 1;
  size_t capacity = s->capacity != 0 ? s->capacity : 65536;
  while (capacity - s->size < more) {
    if (capacity > SIZE_MAX / 2) {
      s->failed = 1;
      return 0;
    }
    capacity *= 2;
  }
  unsigned char* grown = (unsigned char*)realloc(s->data, capacity);
  if (grown == NULL) {
    s->failed = 1;
    return 0;
  }
  s->data = grown;
  s->capacity = capacity;
  return 1;
}

static int sink_write(void* user, const void* data, size_t size) {
  sink* s = (sink*)user;
  if (!sink_reserve(s, size)) return 1;
  memcpy(s->data + s->size, data, size);
  s->size += size;
  return 0;
}

/* The collected bytes as a bytes object, or the run's error; frees the sink either way. */
static PyObject* sink_finish(sink* s, tavik_status status) {
  PyObject* result = NULL;
  if (s->failed)
    PyErr_NoMemory();
  else if (status != TAVIK_OK)
    raise_status(status);
  else
    result = PyBytes_FromStringAndSize((const char*)s->data, (Py_ssize_t)s->size);
  free(s->data);
  s->data = NULL;
  s->size = s->capacity = 0;
  return result;
}

/* ---- Options -------------------------------------------------------------------------------- */

/* The options as a dict of keywords named as the fields of tavik_options, each an int (the
 * modes as the numbers of tavik_mode); a field not named keeps tavik_options_init()'s value, a
 * name of no field is a TypeError, an int beyond C's an OverflowError. The library checks the
 * ranges. */
static int options_of(PyObject* keywords, tavik_options* o) {
  int interleaved, e8;
  tavik_options_init(o);
  interleaved = (int)o->interleaved;
  e8 = (int)o->e8;
  const struct {
    const char* name;
    int* value;
  } fields[] = {{"order", &o->order},
                {"memory_mb", &o->memory_mb},
                {"text_variant", &o->text_variant},
                {"analysis", &o->analysis},
                {"rle_threshold", &o->rle_threshold},
                {"interleaved", &interleaved},
                {"e8", &e8},
                {"threads", &o->threads},
                {"block_mb", &o->block_mb},
                {"utf8_letters", &o->utf8_letters},
                {"container", &o->container},
                {"memory_limit_mb", &o->memory_limit_mb},
                {"level", &o->level}};
  const size_t count = sizeof fields / sizeof fields[0];
  PyObject *key, *value;
  Py_ssize_t at = 0;
  while (PyDict_Next(keywords, &at, &key, &value)) {
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : NULL;
    if (name == NULL) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "options: names are strings");
      return 0;
    }
    size_t i = 0;
    while (i < count && strcmp(fields[i].name, name) != 0) ++i;
    if (i == count) {
      PyErr_Format(PyExc_TypeError, "options: no option named %s", name);
      return 0;
    }
    const long number = PyLong_AsLong(value);
    if (number == -1 && PyErr_Occurred()) return 0;
    if (number < INT_MIN || number > INT_MAX) {
      PyErr_Format(PyExc_OverflowError, "options: %s beyond an int", name);
      return 0;
    }
    *fields[i].value = (int)number;
  }
  o->interleaved = (tavik_mode)interleaved;
  o->e8 = (tavik_mode)e8;
  return 1;
}

/* ---- One-shot calls ------------------------------------------------------------------------- */

/* compress(data, options) and decompress(data, options): the whole buffer in one call. */
static PyObject* run_whole(PyObject* args, int compressing) {
  Py_buffer data;
  PyObject* keywords;
  tavik_options o;
  if (!PyArg_ParseTuple(args, "y*O!", &data, &PyDict_Type, &keywords)) return NULL;
  if (!options_of(keywords, &o)) {
    PyBuffer_Release(&data);
    return NULL;
  }
  sink out = {0};
  tavik_status status = TAVIK_NO_MEMORY;
  Py_BEGIN_ALLOW_THREADS
  tavik_context* context = tavik_context_new();
  if (context != NULL)
    status = compressing ? tavik_context_compress(context, data.buf, (size_t)data.len, &o,
                                                  sink_write, &out)
                         : tavik_context_decompress(context, data.buf, (size_t)data.len, &o,
                                                    sink_write, &out);
  tavik_context_free(context);
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&data);
  return sink_finish(&out, status);
}

PyDoc_STRVAR(compress_doc, "compress(data, options) -> bytes");

static PyObject* compress(PyObject* self, PyObject* args) {
  (void)self;
  return run_whole(args, 1);
}

PyDoc_STRVAR(decompress_doc, "decompress(data, options) -> bytes\n\n"
                             "Of the options, decompression reads the threads and the memory limit.");

static PyObject* decompress(PyObject* self, PyObject* args) {
  (void)self;
  return run_whole(args, 0);
}

static PyObject* status_text(PyObject* self, PyObject* args) {
  (void)self;
  int status;
  if (!PyArg_ParseTuple(args, "i", &status)) return NULL;
  return PyUnicode_FromString(tavik_status_text((tavik_status)status));
}

PyDoc_STRVAR(info_doc, "info(data) -> (kind, original_size, order, memory_mb, text_mode, e8, "
                       "interleaved, block_size)\n\n"
                       "From the first bytes of a compressed file (tavik_get_info); "
                       "original_size is None when unknown.");

static PyObject* info(PyObject* self, PyObject* args) {
  (void)self;
  Py_buffer data;
  if (!PyArg_ParseTuple(args, "y*", &data)) return NULL;
  tavik_info found;
  memset(&found, 0, sizeof found);
  found.size = sizeof found;
  const tavik_status status = tavik_get_info(data.buf, (size_t)data.len, &found);
  PyBuffer_Release(&data);
  if (status != TAVIK_OK) return raise_status(status);
  PyObject* size = Py_None;
  if (found.original_size != TAVIK_SIZE_UNKNOWN) {
    size = PyLong_FromUnsignedLongLong(found.original_size);
    if (size == NULL) return NULL;
  } else {
    Py_INCREF(size);
  }
  return Py_BuildValue("(iNiiiiiI)", (int)found.kind, size, found.order, found.memory_mb,
                       found.text_mode, found.e8, (int)found.interleaved, found.block_size);
}

static PyObject* version(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  return PyUnicode_FromString(tavik_version());
}

/* ---- The push interface: one type for both directions --------------------------------------- */

/* One lock per coder is held across everything a call does: the check that the coder may still
 * be used, the library's push (which runs without the interpreter's lock) and the flag that the
 * end sets, so that calls from two threads never interleave. An interrupt (a signal, such as
 * KeyboardInterrupt) is taken only before the library is called, when nothing is done and the
 * call can be repeated, or after it, when the output is kept in the coder and the next call
 * returns it first: no output is lost, and a finished coder whose last output was kept gives it
 * to the next call that ends the input. */
typedef struct {
  PyObject_HEAD
  int encoding;
  void* coder; /* tavik_encoder* or tavik_decoder* */
  PyThread_type_lock lock;
  int finished; /* the end was pushed and everything is out: no further push */
  int kept;     /* an interrupted call's output (possibly none) waits in `held` */
  sink held;
} CoderObject;

enum action { kPush, kEnd, kFlush };

static tavik_status coder_step(CoderObject* c, enum action action, tavik_in* in, tavik_out* out) {
  if (action == kFlush) return tavik_encoder_flush((tavik_encoder*)c->coder, out);
  const int end = action == kEnd;
  return c->encoding ? tavik_encoder_push((tavik_encoder*)c->coder, in, out, end)
                     : tavik_decoder_push((tavik_decoder*)c->coder, in, out, end);
}

static int Coder_init(CoderObject* c, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"encoding", "options", "one_file", NULL};
  int encoding;
  int one_file = 0;
  PyObject* options;
  tavik_options o;
  if (c->coder != NULL) {
    PyErr_SetString(PyExc_RuntimeError, "a coder is set up once");
    return -1;
  }
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "pO!|p", keywords, &encoding, &PyDict_Type,
                                   &options, &one_file))
    return -1;
  if (!options_of(options, &o)) return -1;
  o.one_file = one_file;
  /* A call after a failed one finds the lock of the first. */
  if (c->lock == NULL) c->lock = PyThread_allocate_lock();
  if (c->lock == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  c->encoding = encoding;
  c->coder = encoding ? (void*)tavik_encoder_new(&o) : (void*)tavik_decoder_new(&o);
  if (c->coder == NULL) {
    /* The library says no more than NULL; options out of range are by far the likelier. */
    raise_status(TAVIK_BAD_OPTIONS);
    return -1;
  }
  return 0;
}

static void Coder_dealloc(CoderObject* c) {
  if (c->coder != NULL) {
    /* Freeing stops a run in the middle, which may wait for its threads. */
    Py_BEGIN_ALLOW_THREADS
    if (c->encoding)
      tavik_encoder_free((tavik_encoder*)c->coder);
    else
      tavik_decoder_free((tavik_decoder*)c->coder);
    Py_END_ALLOW_THREADS
  }
  if (c->lock != NULL) PyThread_free_lock(c->lock);
  free(c->held.data);
  Py_TYPE(c)->tp_free((PyObject*)c);
}

/* What a call on a finished coder gets: the output an interrupt kept, for a call that ends the
 * input; otherwise ValueError (EOFError for a decoder, as lzma's). */
static PyObject* after_the_end(CoderObject* c, enum action action) {
  if (c->kept && action == kEnd) {
    c->kept = 0;
    return sink_finish(&c->held, TAVIK_OK);
  }
  if (!c->encoding)
    PyErr_SetString(PyExc_EOFError, "the input has ended (flush() was called)");
  else
    PyErr_SetString(PyExc_ValueError,
                    action == kPush ? "compress() after flush()" : "repeated call to flush()");
  return NULL;
}

/* Hands the data over (none for a flush) and returns all output that it gives: repeats the
 * library's call while it is TAVIK_PENDING, with more room each time. */
/* Takes the coder's lock, letting other threads run while it waits for it. */
static void lock_coder(CoderObject* c) {
  if (!PyThread_acquire_lock(c->lock, NOWAIT_LOCK)) {
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(c->lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
}

static PyObject* coder_call(CoderObject* c, const void* src, size_t size, enum action action) {
  if (c->coder == NULL) {
    PyErr_SetString(PyExc_RuntimeError, "the coder is not set up");
    return NULL;
  }
  /* Before anything is done (and before the lock, which a signal handler might want): an
   * interrupt here leaves the call to be repeated. */
  if (PyErr_CheckSignals() < 0) return NULL;
  lock_coder(c);
  PyObject* result = NULL;
  if (c->finished) {
    result = after_the_end(c, action);
    PyThread_release_lock(c->lock);
    return result;
  }
  /* Output an interrupt kept goes out first. */
  sink out = c->held;
  memset(&c->held, 0, sizeof c->held);
  c->kept = 0;
  tavik_in in = {src, size, 0};
  tavik_status status;
  int stalled = 0;
  Py_BEGIN_ALLOW_THREADS
  for (;;) {
    if (!sink_reserve(&out, 65536)) {
      status = TAVIK_NO_MEMORY;
      break;
    }
    tavik_out room = {out.data + out.size, out.capacity - out.size, 0};
    const size_t before = in.pos;
    status = coder_step(c, action, &in, &room);
    out.size += room.pos;
    if (status == TAVIK_PENDING) continue;
    /* TAVIK_OK means "more input, please" (or, at the end, "finished"): all of it was taken. A
     * coder that takes nothing and gives nothing would keep this loop going for ever. */
    if (status != TAVIK_OK || in.pos == in.size) break;
    if (in.pos == before && room.pos == 0) {
      stalled = 1;
      break;
    }
  }
  Py_END_ALLOW_THREADS

  if (status == TAVIK_OK && !stalled && action == kEnd) c->finished = 1;
  if (stalled) {
    free(out.data);
    PyErr_SetString(PyExc_RuntimeError, "the coder took no input and gave no output");
  } else if (status == TAVIK_OK && !out.failed && PyErr_CheckSignals() < 0) {
    /* Interrupted while the library worked: the output waits for the next call. */
    c->held = out;
    c->kept = 1;
  } else {
    result = sink_finish(&out, status);
  }
  PyThread_release_lock(c->lock);
  return result;
}

PyDoc_STRVAR(push_doc, "push(data, end=False) -> bytes\n\n"
                       "Hands data over and returns all output that it gives; with end true the "
                       "input is complete and the rest of the output comes. After the end, "
                       "ValueError.");

static PyObject* Coder_push(CoderObject* c, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "end", NULL};
  Py_buffer data;
  int end = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|p", keywords, &data, &end)) return NULL;
  PyObject* result = coder_call(c, data.buf, (size_t)data.len, end ? kEnd : kPush);
  PyBuffer_Release(&data);
  return result;
}

PyDoc_STRVAR(flush_doc, "flush() -> bytes\n\n"
                        "The encoder only: ends the block being filled and returns everything "
                        "coded so far (tavik_encoder_flush).");

static PyObject* Coder_flush(CoderObject* c, PyObject* unused) {
  (void)unused;
  if (c->coder != NULL && !c->encoding) {
    PyErr_SetString(PyExc_TypeError, "a decoder has no flush");
    return NULL;
  }
  return coder_call(c, NULL, 0, kFlush);
}

PyDoc_STRVAR(decode_doc,
             "decode(data, end=False, max_length=-1) -> (bytes, consumed, more)\n\n"
             "A decoder's push: hands data over and returns its output, at most max_length "
             "bytes (-1: all there is), the bytes of data consumed (a one-file decoder leaves "
             "the bytes it has looked at and not used: give them again, first, in the next "
             "call) and whether more output waits.");

static PyObject* Coder_decode(CoderObject* c, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"data", "end", "max_length", NULL};
  Py_buffer data;
  int end = 0;
  Py_ssize_t max_length = -1;
  if (c->coder == NULL || c->encoding) {
    PyErr_SetString(PyExc_RuntimeError, "not a decoder");
    return NULL;
  }
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|pn", keywords, &data, &end, &max_length))
    return NULL;
  const size_t most = max_length < 0 ? SIZE_MAX : (size_t)max_length;
  lock_coder(c);
  sink out = {0};
  tavik_in in = {data.buf, (size_t)data.len, 0};
  tavik_status status;
  int more = 0;
  Py_BEGIN_ALLOW_THREADS for (;;) {
    const size_t left = most - out.size;
    const size_t want = left < 65536 ? left : 65536;
    if (!sink_reserve(&out, want)) {
      status = TAVIK_NO_MEMORY;
      break;
    }
    /* The room is what max_length leaves, so that no more is produced than asked for. */
    const size_t room_size = out.capacity - out.size < left ? out.capacity - out.size : left;
    tavik_out room = {out.data + out.size, room_size, 0};
    status = tavik_decoder_push((tavik_decoder*)c->coder, &in, &room, end);
    out.size += room.pos;
    if (status != TAVIK_PENDING) break;
    if (out.size == most) {
      more = 1;
      status = TAVIK_OK;
      break;
    }
  }
  Py_END_ALLOW_THREADS PyThread_release_lock(c->lock);
  PyBuffer_Release(&data);
  PyObject* bytes = sink_finish(&out, status);
  if (bytes == NULL) return NULL;
  return Py_BuildValue("(NnO)", bytes, (Py_ssize_t)in.pos, more ? Py_True : Py_False);
}

static PyObject* Coder_finished(CoderObject* c, PyObject* unused) {
  (void)unused;
  if (c->coder == NULL || c->encoding) Py_RETURN_FALSE;
  return PyBool_FromLong(tavik_decoder_finished((const tavik_decoder*)c->coder));
}

static PyMethodDef Coder_methods[] = {
    {"push", (PyCFunction)(void (*)(void))Coder_push, METH_VARARGS | METH_KEYWORDS, push_doc},
    {"flush", (PyCFunction)Coder_flush, METH_NOARGS, flush_doc},
    {"decode", (PyCFunction)(void (*)(void))Coder_decode, METH_VARARGS | METH_KEYWORDS, decode_doc},
    {"finished", (PyCFunction)Coder_finished, METH_NOARGS,
     PyDoc_STR("finished() -> bool: a one-file decoder has handed out its whole file")},
    {NULL, NULL, 0, NULL}};

static PyTypeObject CoderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "tavik._tavik.Coder",
    .tp_basicsize = sizeof(CoderObject),
    .tp_dealloc = (destructor)Coder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = PyDoc_STR("Coder(encoding, options, one_file=False): the push interface of one "
                        "direction."),
    .tp_methods = Coder_methods,
    .tp_init = (initproc)Coder_init,
    .tp_new = PyType_GenericNew,
};

/* ---- The module ----------------------------------------------------------------------------- */

static PyMethodDef module_methods[] = {
    {"compress", compress, METH_VARARGS, compress_doc},
    {"decompress", decompress, METH_VARARGS, decompress_doc},
    {"info", info, METH_VARARGS, info_doc},
    {"status_text", status_text, METH_VARARGS, PyDoc_STR("status_text(status) -> str")},
    {"version", version, METH_NOARGS, PyDoc_STR("version() -> str: the library's version")},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "tavik._tavik",
                                    PyDoc_STR("The tavik library's C interface."), -1,
                                    module_methods};

PyMODINIT_FUNC PyInit__tavik(void) {
  if (PyType_Ready(&CoderType) < 0) return NULL;
  PyObject* m = PyModule_Create(&module);
  if (m == NULL) return NULL;
  Py_INCREF(&CoderType);
  if (PyModule_AddObject(m, "Coder", (PyObject*)&CoderType) < 0) {
    Py_DECREF(&CoderType);
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
