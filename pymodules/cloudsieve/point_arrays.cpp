// points_array and points_array2: evenly spaced lines, grids and cubes.
#include <Eigen/Geometry>
#include <climits>
#include <cmath>
#include <cstdio>

#include "array_object.h"
#include "cloudsieve.h"

namespace cloudsieve {

namespace {

// The single-precision value nearest pi/2.
constexpr float kQuarterTurn = 1.5707964f;

// Sets a ValueError on failure. points_array relies on this check before it uses plane as an index
// into its axis tables.
bool check_dims_plane(int dimensions, int plane) {
  if (dimensions < 1 || dimensions > 3) {
    PyErr_Format(PyExc_ValueError, "Wrong dimensions %d, only 1, 2 and 3 are valid", dimensions);
    return false;
  }
  if (plane < 1 || plane > 3) {
    PyErr_Format(PyExc_ValueError, "Wrong plane %d, only 1, 2 and 3 are valid", plane);
    return false;
  }
  return true;
}

}  // namespace

// Computes one row of values and reuses it on each axis, so lines, grids and cubes have the same
// spacing and range in all their directions. The size is settled first because a tuple can't grow.
PyObject* points_array(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"num_points", "dimensions", "min_v", "max_v", "plane", nullptr};
  int num_points = 10, dimensions = 1, plane = 1;
  double min_v = 0.0, max_v = 10.0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|iiddi", const_cast<char**>(kwlist), &num_points, &dimensions,
                                   &min_v, &max_v, &plane))
    return nullptr;
  if (!check_dims_plane(dimensions, plane)) return nullptr;
  if (num_points < 0) {
    PyErr_Format(PyExc_ValueError, "Wrong number of points %d, must be at least 0", num_points);
    return nullptr;
  }
  // Worked out in floating point so that a huge power can't wrap around before it is compared with
  // the limits: 10 points in 3 dimensions make 1000 slots.
  const double slots = std::trunc(std::pow(static_cast<double>(num_points), static_cast<double>(dimensions)));
  // A tuple slot and a vector per point, and the values: more than a tuple
  // can hold or memory can give is refused before anything is made.
  const double bytes = slots * static_cast<double>(sizeof(PyObject*) + sizeof(brim::host::Vector3f)) +
                       static_cast<double>(num_points) * sizeof(double);
  if (slots > static_cast<double>(PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*))) ||
      bytes > static_cast<double>(memory_budget())) {
    PyErr_Format(PyExc_ValueError, "Wrong number of points %d, %d dimensions make too many points", num_points,
                 dimensions);
    return nullptr;
  }
  std::printf("numpts %d dims %d min %f max %f \n\n", num_points, dimensions, min_v, max_v);
  PodVector<double> values;
  try {
    values.resize(static_cast<uint64_t>(num_points));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  // n points have n - 1 gaps: 5 points from 0 to 10 are 2.5 apart.
  const double step = (max_v - min_v) / (num_points - 1);
  // Starts one step early since the loop adds before it stores: -2.5 first, then 0, 2.5 and so on.
  // The values are a running sum, so rounding can leave the last one slightly off max_v.
  double running = min_v - step;
  for (int i = 0; i < num_points; ++i) {
    running += step;
    values[i] = running;
  }
  PyObject* result = PyTuple_New(static_cast<Py_ssize_t>(slots));
  if (!result) return nullptr;
  // Axis roles by plane: the first and the second axis of lines and grids.
  static constexpr int kFirst[4] = {0, 1, 2, 0}, kSecond[4] = {0, 2, 0, 1};
  Py_ssize_t slot = 0;
  // The tuple takes over the new vector's reference. slot moves on only after a success, so the
  // tuple fills in loop order without gaps.
  auto put = [&](float x, float y, float z) {
    PyObject* v = brim::host::create_vector(x, y, z);
    if (!v) return false;
    PyTuple_SET_ITEM(result, slot++, v);
    return true;
  };
  // Places one or two values on the axes the plane selects and leaves the rest at 0: plane 1 uses
  // y then z, plane 2 z then x, plane 3 x then y.
  auto on_axes = [&](double first, double second, bool has_second) {
    float c[3] = {0.0f, 0.0f, 0.0f};
    c[kFirst[plane]] = static_cast<float>(first);
    if (has_second) c[kSecond[plane]] = static_cast<float>(second);
    return put(c[0], c[1], c[2]);
  };
  bool ok = true;
  const int n = num_points;
  // The innermost loop varies fastest. The loops make n, n squared or n cubed points, which must
  // match the slots allocated above; the cube uses all three axes and ignores plane.
  if (dimensions == 1) {
    for (int i = 0; ok && i < n; ++i) ok = on_axes(values[i], 0.0, false);
  } else if (dimensions == 2) {
    for (int i = 0; ok && i < n; ++i)
      for (int k = 0; ok && k < n; ++k) ok = on_axes(values[i], values[k], true);
  } else {
    for (int i = 0; ok && i < n; ++i)
      for (int j = 0; ok && j < n; ++j)
        for (int k = 0; ok && k < n; ++k)
          ok = put(static_cast<float>(values[i]), static_cast<float>(values[j]), static_cast<float>(values[k]));
  }
  if (!ok) {
    // Slots not reached yet are null, which the tuple's own cleanup accepts.
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

// Lays the points out from a zero corner by index times step, then turns and shifts them into the
// chosen plane with one affine matrix. The result is a VectorArray with a separate array per
// component rather than a tuple of vectors.
PyObject* points_array2(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"num_x", "num_y", "num_z", "dimensions", "min_v", "max_v", "plane", nullptr};
  int num_x = 10, num_y = 10, num_z = 10, dimensions = 3, plane = 1;
  double min_v = 0.0, max_v = 16.0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "|iiiiddi", const_cast<char**>(kwlist), &num_x, &num_y, &num_z,
                                   &dimensions, &min_v, &max_v, &plane))
    return nullptr;
  const char axis_names[3] = {'x', 'y', 'z'};
  const int counts[3] = {num_x, num_y, num_z};
  // Axes that dimensions leaves out are checked too, because the step of every axis is divided by
  // its count minus 1 further down.
  for (int a = 0; a < 3; ++a) {
    if (counts[a] < 2) {
      PyErr_Format(PyExc_ValueError, "Wrong number of points on the %c axis %d, must be at least 2", axis_names[a],
                   counts[a]);
      return nullptr;
    }
  }
  if (!check_dims_plane(dimensions, plane)) return nullptr;
  // An axis left out shrinks to a single index, so its loop runs once, at 0.
  const int64_t nx = num_x, ny = dimensions >= 2 ? num_y : 1, nz = dimensions == 3 ? num_z : 1;
  // The product of two counts fits in 64 bits but that of three may not, so the third is
  // multiplied in only when the first two stay within the int range.
  const int64_t total = nx * ny > INT_MAX ? 0 : nx * ny * nz;
  if (nx * ny > INT_MAX || total > INT_MAX ||
      static_cast<uint64_t>(total) > memory_budget() / (3 * sizeof(float))) {
    PyErr_Format(PyExc_ValueError, "Too many points %d x %d x %d, at most %d are valid", static_cast<int>(nx),
                 static_cast<int>(ny), static_cast<int>(nz), INT_MAX);
    return nullptr;
  }

  PyObject* array = brim::host::VectorArray::create_array();
  if (!array) return nullptr;
  auto* va = reinterpret_cast<brim::host::VectorArray*>(array);
  const float lo = static_cast<float>(min_v), hi = static_cast<float>(max_v);
  const float t = std::fabs(hi - lo);
  const float sx = t / static_cast<float>(num_x - 1), sy = t / static_cast<float>(num_y - 1),
              sz = t / static_cast<float>(num_z - 1);
  try {
    // The later push_back calls run outside this try block, so the whole size is reserved here,
    // where a failure can still become a MemoryError.
    for (auto* c : va->comp) c->reserve(static_cast<uint64_t>(total));
  } catch (const std::bad_alloc&) {
    Py_DECREF(array);
    return PyErr_NoMemory();
  }

  Eigen::Transform<float, 3, Eigen::Affine> xf = Eigen::Transform<float, 3, Eigen::Affine>::Identity();
  // Plane 1 needs no turn, only the shift of the corner to lo.
  if (plane == 1) {
    xf.translation() = Eigen::Vector3f(lo, lo, lo);
  } else if (plane == 2) {
    // A quarter turn about z sends x to y and y to -x; the extra t in the x shift brings the
    // negative side back into lo to lo + t.
    xf.linear() = Eigen::AngleAxisf(kQuarterTurn, Eigen::Vector3f::UnitZ()).toRotationMatrix();
    xf.translation() = Eigen::Vector3f(lo + t, lo, lo);
  } else {
    // A quarter turn about y sends z to x and x to -z, so here the z shift carries the extra t.
    xf.linear() = Eigen::AngleAxisf(kQuarterTurn, Eigen::Vector3f::UnitY()).toRotationMatrix();
    xf.translation() = Eigen::Vector3f(lo, lo, lo + t);
  }
  const Eigen::Matrix4f& m = xf.matrix();
  const float use_y = dimensions >= 2 ? 1.0f : 0.0f, use_z = dimensions == 3 ? 1.0f : 0.0f;
  for (int64_t i = 0; i < nx; ++i) {
    for (int64_t j = 0; j < ny; ++j) {
      for (int64_t k = 0; k < nz; ++k) {
        // Index times step, not a running sum, so rounding errors don't build up along an axis.
        const float a = static_cast<float>(i) * sx, b = static_cast<float>(j) * sy * use_y,
                    c = static_cast<float>(k) * sz * use_z;
        // One value goes to each of the three component arrays per point, which keeps them the
        // same length.
        for (int r = 0; r < 3; ++r) {
          const float v = ((m(r, 0) * a + m(r, 1) * b) + m(r, 2) * c) + m(r, 3);
          va->comp[r]->push_back(v);
        }
      }
    }
  }
  return array;
}

}  // namespace cloudsieve
