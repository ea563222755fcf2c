// Stand-in for the host's _math module: its 3-float vector as the point
// modules see it. A Vector3f holds x, y and z as consecutive floats right
// after the object header; callers read and write them in place.
//
// From Python: _math.Vector3f() (all zero) or Vector3f(x, y, z), with the
// float members x, y and z, equality with another Vector3f, and a repr.
#pragma once

#include <Python.h>

#if defined(BRIM_MATH_BUILDING)
#define BRIM_MATH_API __attribute__((visibility("default")))
#else
#define BRIM_MATH_API
#endif

namespace brim::host {

struct Vector3f {
  PyObject_HEAD
  float x, y, z;
};

// The Python type; arguments are tested by identity with it.
extern BRIM_MATH_API PyTypeObject Vector3fType;

// A new Vector3f reference holding (0, 0, 0), or null with the error set.
BRIM_MATH_API PyObject* create_vector();
// A new Vector3f reference holding (x, y, z), or null with the error set.
BRIM_MATH_API PyObject* create_vector(float x, float y, float z);

}  // namespace brim::host
