// Stand-in for the host's _array module: its array types as the point
// modules see them. An array object holds, right after the object header,
// one PodVector pointer per component; callers reserve, resize, fill and
// read those buffers in place, and may swap in buffers of their own from
// the shared mimalloc at alignment 16.
//
// From Python: VectorArray, FloatArray and IntArray, built from a sequence
// or a contiguous float32 / int32 buffer (numpy arrays included; shape
// (n, 3) for vectors), with len(), indexing and tobytes() (components
// interleaved).
#pragma once

#include <Python.h>

#include <cstdint>

#include "common/vectors.h"

#if defined(BRIM_ARRAY_BUILDING)
#define BRIM_ARRAY_API __attribute__((visibility("default")))
#else
#define BRIM_ARRAY_API
#endif

namespace brim::host {

template <class T, class E, int N>
struct BRIM_ARRAY_API ArrayObject {
  PyObject_HEAD
  brim::small::PodVector<T>* comp[N];

  // The Python type, for typed argument parsing and identity tests.
  static PyTypeObject type;
  // A new, empty array (a new reference), or null with the error set.
  static PyObject* create_array();

  uint64_t get_size() const { return comp[0]->size(); }
  // The floats of component c (0, 1 or 2).
  T* get_array_data(int c) { return comp[c]->data(); }
};

using VectorArray = ArrayObject<float, brim::small::Vec3f, 3>;
using FloatArray = ArrayObject<float, float, 1>;
using IntArray = ArrayObject<int, int, 1>;

extern template struct ArrayObject<float, brim::small::Vec3f, 3>;
extern template struct ArrayObject<float, float, 1>;
extern template struct ArrayObject<int, int, 1>;

}  // namespace brim::host
