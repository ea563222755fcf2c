// The _array stand-in: three array types over per-component PodVectors.
#include <cstring>
#include <new>

#include "array_object.h"

namespace brim::host {

namespace {

// Left undefined, so that using the functions below with a type that has no specialization fails
// to compile. In each one, n must equal the length of that type's comp array, since the loops
// index comp with it.
template <class A>
struct Traits;
template <>
struct Traits<VectorArray> {
  static constexpr const char* name = "_array.VectorArray";
  static constexpr char format = 'f';
  static constexpr int n = 3;
};
template <>
struct Traits<FloatArray> {
  static constexpr const char* name = "_array.FloatArray";
  static constexpr char format = 'f';
  static constexpr int n = 1;
};
template <>
struct Traits<IntArray> {
  static constexpr const char* name = "_array.IntArray";
  static constexpr char format = 'i';
  static constexpr int n = 1;
};

template <class A>
PyObject* alloc_array(PyTypeObject* type) {
  A* self = reinterpret_cast<A*>(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  // All pointers are nulled before the first new, because a bad_alloc midway ends in
  // array_dealloc. If the second component fails, the first is deleted and the other two are null,
  // where delete does nothing.
  for (auto& c : self->comp) c = nullptr;
  try {
    for (auto& c : self->comp) c = new std::remove_reference_t<decltype(*c)>();
  } catch (const std::bad_alloc&) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return reinterpret_cast<PyObject*>(self);
}

// Ignores the arguments, which array_init handles. An object made by __new__ alone is therefore
// already a valid empty array.
template <class A>
PyObject* array_new(PyTypeObject* type, PyObject*, PyObject*) {
  return alloc_array<A>(type);
}

template <class A>
void array_dealloc(PyObject* obj) {
  A* self = reinterpret_cast<A*>(obj);
  // Deletes whichever PodVector each slot holds now. The object's memory goes last because comp
  // lies inside it.
  for (auto& c : self->comp) {
    delete c;
    c = nullptr;
  }
  Py_TYPE(obj)->tp_free(obj);
}

// Accepts one optional prefix for native or little-endian order, so "<f" passes and ">f" fails. A
// null format means unsigned bytes in the buffer protocol and is refused. The size test comes
// first, so 'l' matches only where it is four bytes wide; a native 8-byte long is turned away.
bool format_matches(const Py_buffer& view, char want) {
  if (view.itemsize != 4) return false;
  const char* f = view.format ? view.format : "B";
  if (*f == '<' || *f == '=' || *f == '@') ++f;
  if (want == 'f') return f[0] == 'f' && f[1] == 0;
  return (f[0] == 'i' || f[0] == 'l') && f[1] == 0;
}

// Fills the components from a contiguous buffer of the element type.
template <class A>
int fill_from_buffer(A* self, const Py_buffer& view) {
  constexpr int N = Traits<A>::n;
  // The ndim test must come before shape[1], which does not exist for a one-dimensional buffer.
  const bool shape_ok = N == 1 ? view.ndim == 1 : (view.ndim == 2 && view.shape[1] == 3);
  if (!shape_ok || !format_matches(view, Traits<A>::format)) {
    PyErr_Format(PyExc_TypeError, "%s: expected a contiguous %s buffer%s", Traits<A>::name,
                 Traits<A>::format == 'f' ? "float32" : "int32", N == 1 ? "" : " of shape (n, 3)");
    return -1;
  }
  const Py_ssize_t n = view.shape[0];
  using T = std::remove_reference_t<decltype(*self->comp[0]->data())>;
  const T* src = static_cast<const T*>(view.buf);
  // Splits interleaved rows into one buffer per component: with N = 3, the y of row 2 is src[2 * 3
  // + 1], item 7. The data pointer is fetched after resize, which may replace the buffer.
  for (int c = 0; c < N; ++c) {
    self->comp[c]->resize(static_cast<uint64_t>(n));
    T* dst = self->comp[c]->data();
    for (Py_ssize_t i = 0; i < n; ++i) dst[i] = src[i * N + c];
  }
  return 0;
}

// Python's converters return -1 both for an error and for a real -1, so only a pending exception
// makes it a failure. Returns 0 on success, or -1 with the exception set.
template <class T>
int scalar_from(PyObject* o, T* out) {
  if constexpr (std::is_same_v<T, float>) {
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return -1;
    *out = static_cast<float>(v);
  } else {
    const long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return -1;
    *out = static_cast<T>(v);
  }
  return 0;
}

template <class A>
int fill_from_sequence(A* self, PyObject* arg) {
  constexpr int N = Traits<A>::n;
  PyObject* seq = PySequence_Fast(arg, "expected a sequence or a buffer");
  if (!seq) return -1;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  using T = std::remove_reference_t<decltype(*self->comp[0]->data())>;
  // Gives every component its full length first, so the loop can write by index.
  for (int c = 0; c < N; ++c) self->comp[c]->resize(static_cast<uint64_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A borrowed reference owned by seq, so it is not released here; seq itself must be released
    // on every way out.
    PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
    if constexpr (N == 1) {
      if (scalar_from<T>(item, self->comp[0]->data() + i) < 0) {
        Py_DECREF(seq);
        return -1;
      }
    } else {
      PyObject* v = PySequence_Fast(item, "expected sequences of three numbers");
      if (!v || PySequence_Fast_GET_SIZE(v) != 3) {
        // When v is null, PySequence_Fast has already set a TypeError. Only a sequence of the
        // wrong length needs its own error.
        if (v) PyErr_SetString(PyExc_ValueError, "expected sequences of three numbers");
        Py_XDECREF(v);
        Py_DECREF(seq);
        return -1;
      }
      for (int c = 0; c < 3; ++c) {
        if (scalar_from<T>(PySequence_Fast_GET_ITEM(v, c), self->comp[c]->data() + i) < 0) {
          Py_DECREF(v);
          Py_DECREF(seq);
          return -1;
        }
      }
      Py_DECREF(v);
    }
  }
  Py_DECREF(seq);
  return 0;
}

template <class A>
int array_init(PyObject* obj, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"data", nullptr};
  PyObject* data = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char**>(kwlist), &data)) return -1;
  A* self = reinterpret_cast<A*>(obj);
  // Python code may call __init__ again on an existing array; clearing first makes the new data
  // replace the old.
  for (auto& c : self->comp) c->clear();
  if (!data) return 0;
  // An object with a buffer never falls back to the sequence path. A float64 numpy array is thus a
  // TypeError from the item size check, not a silent conversion.
  if (PyObject_CheckBuffer(data)) {
    Py_buffer view;
    // Asking for C-contiguous memory makes the exporter refuse strided views, so fill_from_buffer
    // can index without strides.
    if (PyObject_GetBuffer(data, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return -1;
    const int rc = fill_from_buffer(self, view);
    PyBuffer_Release(&view);
    return rc;
  }
  return fill_from_sequence(self, data);
}

template <class A>
Py_ssize_t array_len(PyObject* obj) {
  return static_cast<Py_ssize_t>(reinterpret_cast<A*>(obj)->get_size());
}

// Python adds the length to a negative index before calling this slot, so one that is still
// negative is out of range. The IndexError also ends a for loop, as the type has no iterator of
// its own.
template <class A>
PyObject* array_item(PyObject* obj, Py_ssize_t i) {
  A* self = reinterpret_cast<A*>(obj);
  if (i < 0 || static_cast<uint64_t>(i) >= self->get_size()) {
    PyErr_SetString(PyExc_IndexError, "index out of range");
    return nullptr;
  }
  if constexpr (Traits<A>::n == 3) {
    return Py_BuildValue("(fff)", (*self->comp[0])[i], (*self->comp[1])[i], (*self->comp[2])[i]);
  } else if constexpr (Traits<A>::format == 'f') {
    return PyFloat_FromDouble((*self->comp[0])[i]);
  } else {
    return PyLong_FromLong((*self->comp[0])[i]);
  }
}

template <class A>
PyObject* array_tobytes(PyObject* obj, PyObject*) {
  A* self = reinterpret_cast<A*>(obj);
  constexpr int N = Traits<A>::n;
  const uint64_t n = self->get_size();
  // Components can be resized separately through their pointers, so their lengths are compared
  // before anything is read by a common index.
  for (int c = 1; c < N; ++c) {
    if (self->comp[c]->size() != n) {
      PyErr_SetString(PyExc_ValueError, "components differ in length");
      return nullptr;
    }
  }
  // A null source leaves the bytes unset; the loop below fills all of them. The y of element 2 in
  // a vector array goes to offset (2 * 3 + 1) * 4 = 28.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n * N * 4));
  if (!out) return nullptr;
  char* dst = PyBytes_AS_STRING(out);
  for (uint64_t i = 0; i < n; ++i)
    for (int c = 0; c < N; ++c) std::memcpy(dst + (i * N + c) * 4, self->comp[c]->data() + i, 4);
  return out;
}

template <class A>
PyObject* array_repr(PyObject* obj) {
  return PyUnicode_FromFormat("%s(size=%llu)", Traits<A>::name,
                              static_cast<unsigned long long>(reinterpret_cast<A*>(obj)->get_size()));
}

template <class A>
PyTypeObject make_type() {
  // The type object keeps pointers to these tables, so they must be static. Each array type gets
  // its own pair, as each is a separate instance of the template.
  static PySequenceMethods seq = {};
  seq.sq_length = array_len<A>;
  seq.sq_item = array_item<A>;
  static PyMethodDef methods[] = {
      {"tobytes", array_tobytes<A>, METH_NOARGS, "The elements as bytes, components interleaved."},
      {nullptr, nullptr, 0, nullptr}};
  PyTypeObject t{};
  t.ob_base.ob_base.ob_refcnt = 1;
  t.tp_name = Traits<A>::name;
  t.tp_basicsize = sizeof(A);
  // Without the base type flag, Python code cannot subclass the arrays.
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_new = array_new<A>;
  t.tp_init = array_init<A>;
  t.tp_dealloc = array_dealloc<A>;
  t.tp_as_sequence = &seq;
  t.tp_methods = methods;
  t.tp_repr = array_repr<A>;
  return t;
}

}  // namespace

template <class T, class E, int N>
PyTypeObject ArrayObject<T, E, N>::type = make_type<ArrayObject<T, E, N>>();

// Skips array_init, so the result is empty. The type must be ready first because alloc_array calls
// tp_alloc, which PyType_Ready fills in by inheritance.
template <class T, class E, int N>
PyObject* ArrayObject<T, E, N>::create_array() {
  // A caller may create arrays before Python imported this module.
  if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) return nullptr;
  return alloc_array<ArrayObject<T, E, N>>(&type);
}

// The header declares these instances extern, so their type objects and create_array are emitted
// here, giving one type object per array type.
template struct ArrayObject<float, brim::small::Vec3f, 3>;
template struct ArrayObject<float, float, 1>;
template struct ArrayObject<int, int, 1>;

}  // namespace brim::host

namespace {

PyModuleDef array_module = {PyModuleDef_HEAD_INIT, "_array", "Array types of the point modules (stand-in).", -1,
                            nullptr, nullptr, nullptr, nullptr, nullptr};

int add_type(PyObject* m, PyTypeObject* t, const char* name) {
  if (PyType_Ready(t) < 0) return -1;
  // PyModule_AddObject takes over a reference only on success. This extra one is for the module,
  // and the failure path gives it back.
  Py_INCREF(t);
  if (PyModule_AddObject(m, name, reinterpret_cast<PyObject*>(t)) < 0) {
    Py_DECREF(t);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__array() {
  PyObject* m = PyModule_Create(&array_module);
  if (!m) return nullptr;
  if (add_type(m, &brim::host::VectorArray::type, "VectorArray") < 0 ||
      add_type(m, &brim::host::FloatArray::type, "FloatArray") < 0 ||
      add_type(m, &brim::host::IntArray::type, "IntArray") < 0) {
    // Dropping the module also releases the types already added to it.
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}
