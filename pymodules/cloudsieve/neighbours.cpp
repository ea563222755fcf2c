// get_neighbours: every point's neighbours within a radius, from the
// points of its cell's halo.
#include <climits>
#include <cmath>
#include <cstdio>

#include "cloudsieve.h"

namespace cloudsieve {

namespace {

// The radius as the message's int: truncated, held inside the int range.
int radius_as_int(float r) {
  if (!(r > static_cast<float>(INT_MIN))) return INT_MIN;
  return static_cast<int>(r);
}

// Sets slot i of a fresh list (no reference held there yet) or replaces
// what an earlier cell put there.
void put(PyObject* list, Py_ssize_t i, PyObject* value) {
  PyObject* old = PyList_GET_ITEM(list, i);
  PyList_SET_ITEM(list, i, value);
  Py_XDECREF(old);
}

}  // namespace

PyObject* get_neighbours(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"points_list", "radius", "dispatch_mode", nullptr};
  PyObject* points_list = nullptr;
  float radius = 0.0f;
  int dispatch_mode = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "Of|i", const_cast<char**>(kwlist), &points_list, &radius,
                                   &dispatch_mode))
    return nullptr;
  if (radius <= 0.0f) {
    PyErr_Format(PyExc_ValueError, "Invalid search radius %d", radius_as_int(radius));
    return nullptr;
  }
  if (!check_sequence(points_list)) return nullptr;
  PointList pts;
  UniformGrid grid;
  if (!build_grid(points_list, radius, dispatch_mode, true, &pts, &grid)) return nullptr;
  std::printf("Grid nodes num %d created with radius of %f\n", grid.node_count(), radius);

  const int32_t n = pts.size();
  PyObject* ids = PyList_New(n);
  PyObject* dists = ids ? PyList_New(n) : nullptr;
  if (!dists) {
    Py_XDECREF(ids);
    return nullptr;
  }
  const float r2 = radius * radius;
  for (int32_t c = 0; c < grid.node_count(); ++c) {
    const GridNode& node = grid.nodes[c];
    std::printf("Grid id %d contains %d \n", c, static_cast<int>(node.cell_ids.size()));
    for (const int32_t g : node.cell_ids) {
      PyObject* I = PyList_New(0);
      PyObject* D = I ? PyList_New(0) : nullptr;
      if (!D) goto fail_lists;
      for (const int32_t o : node.halo_ids) {
        if (o == g) continue;
        const float q = squared_distance(pts.points[g], pts.points[o]);
        if (!(q <= r2)) continue;
        PyObject* id = PyLong_FromLong(o);
        PyObject* d = id ? PyFloat_FromDouble(std::sqrt(q)) : nullptr;
        const bool ok = d && PyList_Append(I, id) == 0 && PyList_Append(D, d) == 0;
        Py_XDECREF(id);
        Py_XDECREF(d);
        if (!ok) goto fail_lists;
      }
      put(ids, g, I);
      put(dists, g, D);
      continue;
    fail_lists:
      Py_XDECREF(I);
      Py_XDECREF(D);
      Py_DECREF(ids);
      Py_DECREF(dists);
      return nullptr;
    }
  }
  // A point that no cell received still gets (empty) lists.
  for (int32_t i = 0; i < n; ++i) {
    if (PyList_GET_ITEM(ids, i)) continue;
    std::printf("FUCK!! %d is NULL \n", i);
    PyObject* I = PyList_New(0);
    PyObject* D = PyList_New(0);
    if (!I || !D) {
      Py_XDECREF(I);
      Py_XDECREF(D);
      Py_DECREF(ids);
      Py_DECREF(dists);
      return nullptr;
    }
    put(ids, i, I);
    put(dists, i, D);
  }
  return steal_tuple2(ids, dists);
}

}  // namespace cloudsieve
