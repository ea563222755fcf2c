// create_clusters: per grid cell, the cell's points that have another point
// within the radius.
#include <cstdio>
#include <iostream>
#include <string>

#include "cloudsieve.h"

namespace cloudsieve {

// Groups nearby points by grid cell and returns the groups as lists of ids. The points are read
// and sorted into cells by build_grid; then each point of a cell is compared with the points of
// the cell's halo and kept as soon as one lies within the radius. Cells are handled on their own,
// so groups of neighbouring cells are not merged.
PyObject* create_clusters(PyObject*, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"points_list", "radius", "dispatch_mode", "use_safe_rad", nullptr};
  PyObject* points_list = nullptr;
  float radius = 0.0f;
  int dispatch_mode = 1, use_safe_rad = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "Of|ii", const_cast<char**>(kwlist), &points_list, &radius,
                                   &dispatch_mode, &use_safe_rad))
    return nullptr;
  if (!check_sequence(points_list)) return nullptr;
  PointList pts;
  UniformGrid grid;
  if (!build_grid(points_list, radius, dispatch_mode, use_safe_rad == 1, &pts, &grid)) return nullptr;
  std::printf("Grid nodes num %d created with radius of %f\n", grid.node_count(), radius);

  PyObject* result = PyList_New(0);
  if (!result) return nullptr;
  // Squares are compared to save the square root: a radius of 2 admits q up to 4.
  const float r2 = radius * radius;
  std::string text;
  for (int32_t c = 0; c < grid.node_count(); ++c) {
    const GridNode& node = grid.nodes[c];
    std::printf("Grid id %d contains %d \n", c, static_cast<int>(node.cell_ids.size()));
    if (!node.cell_ids.size()) continue;
    PyObject* cluster = PyList_New(0);
    if (!cluster) {
      Py_DECREF(result);
      return nullptr;
    }
    text.clear();
    for (const int32_t g : node.cell_ids) {
      text += std::to_string(g);
      text += ", ";
      for (const int32_t o : node.halo_ids) {
        // Only the same id is skipped; another point at the same position counts, with distance 0.
        if (o == g) continue;
        const float q = squared_distance(pts.points[g], pts.points[o]);
        std::printf("Distance from id %d and id %d is %f \n", g, o, q);
        // Written as a negation so that a not-a-number distance is rejected as well.
        if (!(r2 >= q)) continue;
        PyObject* id = PyLong_FromLong(g);
        if (!id || PyList_Append(cluster, id) < 0) {
          Py_XDECREF(id);
          Py_DECREF(cluster);
          Py_DECREF(result);
          return nullptr;
        }
        // The list holds its own reference, so this one is given up.
        Py_DECREF(id);
        std::printf("Grid id %d adding id %d \n", c, g);
        // One near point is enough; going on would add g again for the next one.
        break;
      }
      std::cout << "Cluster size " << PyList_GET_SIZE(cluster) << " \n";
    }
    // A point whose near points all lie in other cells can end up alone here, and such a list of
    // one is dropped.
    const bool keep = PyList_GET_SIZE(cluster) > 1;
    const int rc = keep ? PyList_Append(result, cluster) : 0;
    Py_DECREF(cluster);
    if (rc < 0) {
      Py_DECREF(result);
      return nullptr;
    }
    std::printf("Grid id %d contains [%s]\n", c, text.c_str());
  }
  return result;
}

}  // namespace cloudsieve
