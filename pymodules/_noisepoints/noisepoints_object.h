// The Noisepoints object: a triangle mesh held as _array arrays (read in
// place, never copied) with the tables the sampler needs, prepared once and
// sampled many times.
#pragma once

#include <Python.h>

#include "array_object.h"
#include "noisepoints.h"

struct NoisepointsObject {
  PyObject_HEAD
  float total_area;
  AreaTableVector* area_table;  // T + 1 running sums in Eytzinger order
  IntVector* slot_triangle;     // T + 1 triangles, one per slot
  float bounds_min[3];
  float bounds_max[3];
  PyObject* positions;  // VectorArray, one per vertex
  PyObject* normals;    // VectorArray, one per triangle corner
  PyObject* indices;    // IntArray, three per triangle
};

extern PyTypeObject NoisepointsType;

// The method poisson_sampling_from_data (sampling_from_data.cpp).
PyObject* Noisepoints_sample(PyObject* self, PyObject* args, PyObject* kwds);
