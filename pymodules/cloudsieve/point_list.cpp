// The argument checks every function shares and the point-list reader.
#include <climits>
#include <cmath>
#include <cstdio>

#include "cloudsieve.h"

namespace cloudsieve {

using brim::host::Vector3f;
using brim::host::Vector3fType;

// Looks for the two methods by name, so any object having both passes, a dict included; what the
// items are is checked later, one by one. quantize and centroids use it for clusters as well.
bool check_sequence(PyObject* o) {
  if (!PyObject_HasAttrString(o, "__getitem__")) {
    PyErr_Format(PyExc_NotImplementedError,
                 "First argument of type %s, is missing __getitem__ method. Expected a sequence of Vector3f",
                 Py_TYPE(o)->tp_name);
    return false;
  }
  if (!PyObject_HasAttrString(o, "__len__")) {
    PyErr_Format(PyExc_NotImplementedError,
                 "First argument of type %s, is missing __len__ method. Expected a sequence of Vector3f",
                 Py_TYPE(o)->tp_name);
    return false;
  }
  return true;
}

// Accepts subclasses of list too. centroids needs a real list because it reads size and items with
// the unchecked list macros.
bool check_list(PyObject* o) {
  if (PyList_Check(o)) return true;
  PyErr_Format(PyExc_TypeError, "Firs argument of type %s, expected list of Vector3f", Py_TYPE(o)->tp_name);
  return false;
}

// The type must match exactly, so subclasses are refused. Callers cast the item to Vector3f
// straight after this check.
bool check_vector(PyObject* item, long long index) {
  if (Py_TYPE(item) == &Vector3fType) return true;
  // The message's index is a 32-bit int; larger ones cannot name a point.
  const int shown = index > INT_MAX ? INT_MAX : index < INT_MIN ? INT_MIN : static_cast<int>(index);
  PyErr_Format(PyExc_TypeError, "The element %i is of type %s expected %s", shown, Py_TYPE(item)->tp_name,
               Vector3fType.tp_name);
  return false;
}

bool as_int(PyObject* o, int* out) {
  const long v = PyLong_AsLong(o);
  // -1 is both a valid value and the error signal, so the pending exception decides.
  if (v == -1 && PyErr_Occurred()) return false;
  if (v > INT_MAX || v < INT_MIN) {
    PyErr_SetString(PyExc_OverflowError,
                    v > INT_MAX ? "signed integer is greater than maximum" : "signed integer is less than minimum");
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// Takes over both references whether it succeeds or not, so callers must not release a or b
// afterwards.
PyObject* steal_tuple2(PyObject* a, PyObject* b) {
  PyObject* t = PyTuple_New(2);
  if (!t) {
    Py_DECREF(a);
    Py_DECREF(b);
    return nullptr;
  }
  PyTuple_SET_ITEM(t, 0, a);
  PyTuple_SET_ITEM(t, 1, b);
  return t;
}

PyObject* new_vector(const Point& p) { return brim::host::create_vector(p.x, p.y, p.z); }

void print_point(const Point& p, const char* label) { std::printf("Point %f %f %f %s \n", p.x, p.y, p.z, label); }

// Copies the coordinates out of the Python objects, so later work no longer depends on them.
// Returns false with an exception set; the caller passes in an empty list, since points are
// appended.
bool read_point_list(PyObject* seq, PointList* out) {
  const Py_ssize_t n = PyObject_Length(seq);
  if (n < 0) return false;
  // Point indices are 32-bit ints throughout.
  if (n > INT_MAX) {
    PyErr_SetString(PyExc_MemoryError, "too many points");
    return false;
  }
  try {
    out->points.reserve(static_cast<uint64_t>(n));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::printf("in the loop %i ", static_cast<int>(i));
    // This is a new reference, to be released on every path, but only after the coordinates have
    // been copied.
    PyObject* item = PySequence_GetItem(seq, i);
    if (!item) return false;
    std::printf("Point class type is: %s \n", Py_TYPE(item)->tp_name);
    if (!check_vector(item, i)) {
      Py_DECREF(item);
      return false;
    }
    const auto* v = reinterpret_cast<const Vector3f*>(item);
    const Point p{v->x, v->y, v->z};
    std::printf("Extracted point data x %f y %f z %f \n", p.x, p.y, p.z);
    Py_DECREF(item);
    try {
      out->points.push_back(p);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
  }
  // Without points, min and max stay untouched and there is no first point to read.
  if (!out->points.size()) return true;
  // The box starts at the first point rather than at zero, so x values of 5 and 8 give 5 to 8, not
  // 0 to 8.
  out->min = out->max = out->points[0];
  for (const Point& p : out->points) {
    out->min = {std::fmin(out->min.x, p.x), std::fmin(out->min.y, p.y), std::fmin(out->min.z, p.z)};
    out->max = {std::fmax(out->max.x, p.x), std::fmax(out->max.y, p.y), std::fmax(out->max.z, p.z)};
  }
  return true;
}

}  // namespace cloudsieve
