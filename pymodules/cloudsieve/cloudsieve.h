// cloudsieve: point operations for CPython 3.9 over sequences of _math's
// Vector3f. Every function parses its arguments, copies the points into
// native buffers, computes, and hands back new Python objects; nothing is
// kept between calls. The functions print their diagnostic lines to the C
// runtime's standard output unconditionally.
//
// Module-internal contract shared by the function files; the module's only
// export is PyInit_cloudsieve.
#pragma once

#include <Python.h>

#include <cstdint>
#include <new>
#include <vector>

#include "common/vectors.h"
#include "vector3f.h"

namespace cloudsieve {

using brim::small::PodVector;

struct Point {
  float x, y, z;
};

// The native copy of a sequence of Vector3f: the points in input order and
// their bounds (both at the origin for no points).
struct PointList {
  PodVector<Point> points;
  Point min{0.0f, 0.0f, 0.0f};
  Point max{0.0f, 0.0f, 0.0f};
  int32_t size() const { return static_cast<int32_t>(points.size()); }
};

// std::vector storage from the one shared mimalloc, like every other buffer
// of the point modules.
template <class T>
struct MiAllocator {
  using value_type = T;
  MiAllocator() = default;
  template <class U>
  MiAllocator(const MiAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = mi_malloc_aligned(n * sizeof(T), 16);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { mi_free_aligned(p, 16); }
  template <class U>
  bool operator==(const MiAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const MiAllocator<U>&) const { return false; }
};

// ---- argument checks (each returns false with the Python error set)

// A sequence of Vector3f: a __getitem__ attribute, then a __len__ attribute.
bool check_sequence(PyObject* o);
// A list or a subclass of list.
bool check_list(PyObject* o);
// Exactly a Vector3f (subclasses are refused); index goes into the message.
bool check_vector(PyObject* item, long long index);
// A Python int that fits a 32-bit int, as the keyword parser's "i" reads it.
bool as_int(PyObject* o, int* out);
// The 2-tuple (a, b), taking over both references, or null (both released).
PyObject* steal_tuple2(PyObject* a, PyObject* b);
// A new Vector3f holding p.
PyObject* new_vector(const Point& p);

// Copies a sequence of Vector3f, printing the reader's lines per item.
bool read_point_list(PyObject* seq, PointList* out);
// "Point %f %f %f %s \n".
void print_point(const Point& p, const char* label);

// The bytes one call may take for its records: half the machine's memory.
// Counts from the caller that need more are refused before allocating.
uint64_t memory_budget();

// ---- uniform grid

struct GridNode {
  Point cell_min, cell_max;
  PodVector<int32_t> cell_ids;
  Point halo_min, halo_max;
  PodVector<int32_t> halo_ids;
};

// A regular grid over a point list's box; every cell knows its points and
// the points of the cell grown by the cell size on every side (its halo).
struct UniformGrid {
  Point grid_min{}, grid_max{};
  std::vector<GridNode, MiAllocator<GridNode>> nodes;
  double cell_size = 0.0;
  float lengths[3] = {};
  int32_t divisions[3] = {1, 1, 1};
  PodVector<int32_t> index;  // [ix][iy][iz], iz innermost
  int32_t built = 0;
  double steps[3] = {};
  PodVector<double> axis[3];

  // Divisions for the corners and the cell size, then the cells. False with
  // MemoryError set when the cells would not fit a 32-bit count or memory.
  bool setup(const Point& min, const Point& max, double size);
  // Assignment by testing every point against every cell (dispatch mode 0).
  void fit_points(const PointList& pts);
  // Assignment by cell coordinates and the 27 surrounding halos (other modes).
  void index_points(const PointList& pts);
  int32_t node_count() const { return static_cast<int32_t>(nodes.size()); }
};

// The cell size for a radius query: the radius grown by tenths until the
// grid is coarse for the point density.
double safe_cell_size(double radius, int32_t n, const Point& min, const Point& max);

// The reader, the two bounds lines, the cell size and the grid, assigned by
// dispatch mode; false with the Python error set.
bool build_grid(PyObject* points_list, double radius, int dispatch_mode, bool safe_size, PointList* pts,
                UniformGrid* grid);

// q = (dy*dy + dz*dz) + dx*dx in single precision.
inline float squared_distance(const Point& a, const Point& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return (dy * dy + dz * dz) + dx * dx;
}

// ---- module functions (METH_VARARGS | METH_KEYWORDS)

PyObject* convolution(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* blur_kernel(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* get_neighbours(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* create_clusters(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* median_cut_clusters(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* quantize(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* centroids(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* points_array(PyObject* self, PyObject* args, PyObject* kwds);
PyObject* points_array2(PyObject* self, PyObject* args, PyObject* kwds);

}  // namespace cloudsieve
