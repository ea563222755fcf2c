// The uniform grid of the radius queries: the cell size from the point
// density, the cells, and the two ways of handing points to cells.
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "cloudsieve.h"

namespace cloudsieve {

namespace {

// The margin the grid adds around the points: the float nearest 0.00001.
constexpr float kGridMargin = 0.00001f;
// One tenth as a float, the cell size's growth per step.
constexpr double kGrowth = static_cast<double>(0.1f);

// trunc(extent / s) for the density measure. A quotient that is not a
// number counts 0 (a NaN radius then ends the growth at once); a cell size
// that is not positive cannot grow, so it counts 0 as well. Huge quotients
// are held where the sum of three still fits an int.
int extent_cells(float extent, double s) {
  if (!(s > 0.0)) return 0;
  const double q = static_cast<double>(extent) / s;
  if (std::isnan(q)) return 0;
  constexpr double kCap = INT_MAX / 3;
  return static_cast<int>(std::trunc(q > kCap ? kCap : q < -kCap ? -kCap : q));
}

double density_measure(double s, double density, int32_t n, const float (&L)[3]) {
  const int f = extent_cells(L[2], s) + extent_cells(L[1], s) + extent_cells(L[0], s);
  std::printf("lenghts %f %f %f \n", L[0], L[1], L[2]);
  std::printf("division_factor %d \n", f);
  std::printf("Pt density %f \n", density);
  if (f <= 0) return 1.0;
  return std::log10(density) * (std::log(static_cast<double>(n)) / f);
}

// A division count: the quotient in single precision, at least 1. A
// quotient that is not a number, and a cell size that is not positive
// (whose halo is empty anyway), give one division; a count past the int
// range is reported through `overflow`.
int32_t division_count(float extent, double size, bool* overflow) {
  if (!(size > 0.0)) return 1;
  const float q = extent / static_cast<float>(size);
  if (std::isnan(q) || q < 1.0f) return 1;
  if (q >= 2147483648.0f) {
    *overflow = true;
    return 1;
  }
  return static_cast<int32_t>(q);
}

bool in_box(const Point& p, const Point& lo, const Point& hi) {
  return p.x >= lo.x && p.y >= lo.y && p.z >= lo.z && p.x <= hi.x && p.y <= hi.y && p.z <= hi.z;
}

// A cell coordinate along one axis, held inside 0..div-1 (a point that is not
// a number lands in cell 0) before it becomes an int.
int32_t cell_coordinate(float c, float lo, double step, int32_t div) {
  const float v = (c - lo) / static_cast<float>(step);
  if (!(v >= 0.0f)) return 0;
  if (v >= static_cast<float>(div - 1)) return div - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

uint64_t memory_budget() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return uint64_t{1} << 32;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2;
}

double safe_cell_size(double radius, int32_t n, const Point& min, const Point& max) {
  const float L[3] = {max.x - min.x, max.y - min.y, max.z - min.z};
  const double dn = static_cast<double>(n);
  const double density = dn / (static_cast<double>(L[1]) + 0.001) + dn / (static_cast<double>(L[0]) + 0.001) +
                         dn / (static_cast<double>(L[2]) + 0.001);
  double s = radius;
  double e = density_measure(s, density, n, L);
  std::printf("lenghts %f %f %f \n", L[0], L[1], L[2]);
  while (e < 1.0) {
    s = s + s * kGrowth;
    e = density_measure(s, density, n, L);
    std::printf("New node_density %f \n", e);
  }
  std::printf("Input size %f out size %f \n", radius, s);
  return s;
}

bool UniformGrid::setup(const Point& min, const Point& max, double size) {
  const float ext[3] = {max.x - min.x, max.y - min.y, max.z - min.z};
  const float sf = static_cast<float>(size);
  bool overflow = false;
  int32_t div[3];
  for (int a = 0; a < 3; ++a) div[a] = division_count(ext[a], size, &overflow);
  std::printf("Sizes X %f Y %f Z %f \n", ext[0], ext[1], ext[2]);
  std::printf("Num Divisions X %d Y %d Z %d \n", div[0], div[1], div[2]);
  if (built) return true;

  // Refuse a grid that cannot be counted in an int or held in memory
  // before taking any of it.
  const uint64_t count = overflow ? UINT64_MAX
                                  : static_cast<uint64_t>(div[0]) * static_cast<uint64_t>(div[1]) *
                                        static_cast<uint64_t>(div[2]);
  const uint64_t per_node = sizeof(GridNode) + sizeof(int32_t);
  if (count > static_cast<uint64_t>(INT_MAX) || count > memory_budget() / per_node) {
    PyErr_SetString(PyExc_MemoryError, "the grid's cells do not fit in memory");
    return false;
  }
  try {
    nodes.reserve(count);
    index.resize(count, 0);
    for (int a = 0; a < 3; ++a) axis[a].reserve(static_cast<uint64_t>(div[a]));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }

  grid_min = {min.x - kGridMargin, min.y - kGridMargin, min.z - kGridMargin};
  grid_max = {max.x + kGridMargin, max.y + kGridMargin, max.z + kGridMargin};
  lengths[0] = grid_max.x - grid_min.x;
  lengths[1] = grid_max.y - grid_min.y;
  lengths[2] = grid_max.z - grid_min.z;
  for (int a = 0; a < 3; ++a) divisions[a] = div[a];
  cell_size = size;
  std::printf("VLenghts %f %f %f \n", lengths[0], lengths[1], lengths[2]);
  std::printf("DIvisions %d %d %d \n", div[0], div[1], div[2]);
  const float gmin[3] = {grid_min.x, grid_min.y, grid_min.z};
  for (int a = 0; a < 3; ++a) {
    const double step = static_cast<double>(lengths[a]) / div[a];
    double v = gmin[a];
    for (int32_t i = 0; i < div[a]; ++i) {
      if (i) v += step;
      axis[a].push_back(v);
      std::printf("Increment axis %d increment val %f \n", a, v);
    }
    steps[a] = step;
    std::printf("Axis %d step %f \n", a, step);
  }
  int32_t number = 0;
  for (int32_t ix = 0; ix < div[0]; ++ix) {
    for (int32_t iy = 0; iy < div[1]; ++iy) {
      for (int32_t iz = 0; iz < div[2]; ++iz) {
        GridNode& n = nodes.emplace_back();
        n.cell_min = {static_cast<float>(axis[0][ix]), static_cast<float>(axis[1][iy]),
                      static_cast<float>(axis[2][iz])};
        n.cell_max = {static_cast<float>(axis[0][ix] + steps[0]), static_cast<float>(axis[1][iy] + steps[1]),
                      static_cast<float>(axis[2][iz] + steps[2])};
        n.halo_min = {n.cell_min.x - sf, n.cell_min.y - sf, n.cell_min.z - sf};
        n.halo_max = {n.cell_max.x + sf, n.cell_max.y + sf, n.cell_max.z + sf};
        index[number] = number;
        std::printf("Created new node %d mapped to:\t%d %d %d \n", number + 1, ix, iy, iz);
        ++number;
      }
    }
  }
  built = 1;
  return true;
}

void UniformGrid::fit_points(const PointList& pts) {
  int32_t stored = 0;
  for (int32_t p = 0; p < pts.size(); ++p) {
    const Point& pt = pts.points[p];
    for (GridNode& n : nodes) {
      std::printf("Fit point %f %f %f ID %d ... \n", pt.x, pt.y, pt.z, p);
      if (!in_box(pt, n.halo_min, n.halo_max)) continue;
      n.halo_ids.push_back(p);
      if (in_box(pt, n.cell_min, n.cell_max)) {
        n.cell_ids.push_back(p);
        ++stored;
      }
    }
  }
  if (stored != pts.size()) std::printf("Positions stored mismatch!!! pos num %d stored %d \n", pts.size(), stored);
}

void UniformGrid::index_points(const PointList& pts) {
  const int32_t* div = divisions;
  std::printf("Divisions %d %d %d \n", div[0], div[1], div[2]);
  std::printf("Min Point %f %f %f Max Point %f %f %f \n", grid_min.x, grid_min.y, grid_min.z, grid_max.x,
              grid_max.y, grid_max.z);
  std::printf("Sizes %f %f %f  \n", steps[0], steps[1], steps[2]);
  std::printf("Max LIMIT %f %f %f \n", grid_max.x - grid_min.x, grid_max.y - grid_min.y, grid_max.z - grid_min.z);
  static constexpr int kOffsets[3] = {0, 1, -1};
  for (int32_t p = 0; p < pts.size(); ++p) {
    const Point& pt = pts.points[p];
    std::printf("positions %f %f %f >> norm pos %f %f %f \n", pt.x, pt.y, pt.z, pt.x - grid_min.x,
                pt.y - grid_min.y, pt.z - grid_min.z);
    const int32_t ix = cell_coordinate(pt.x, grid_min.x, steps[0], div[0]);
    const int32_t iy = cell_coordinate(pt.y, grid_min.y, steps[1], div[1]);
    const int32_t iz = cell_coordinate(pt.z, grid_min.z, steps[2], div[2]);
    std::printf("Try to access %d %d %d \n", ix, iy, iz);
    const int32_t number = index[(static_cast<uint64_t>(ix) * div[1] + iy) * div[2] + iz];
    nodes[number].cell_ids.push_back(p);
    std::printf("Point %d belongs to node %d %d %d NODE ID %d \n", p, ix, iy, iz, number);
    if (!(cell_size > 0.0)) continue;
    for (int dx : kOffsets) {
      const int32_t cx = ix + dx;
      if (cx < 0 || cx >= div[0]) continue;
      for (int dy : kOffsets) {
        const int32_t cy = iy + dy;
        if (cy < 0 || cy >= div[1]) continue;
        for (int dz : kOffsets) {
          const int32_t cz = iz + dz;
          if (cz < 0 || cz >= div[2]) continue;
          GridNode& n = nodes[index[(static_cast<uint64_t>(cx) * div[1] + cy) * div[2] + cz]];
          // Points arrive in ascending order and each of the 27 cells is
          // visited once per point, so p can only be the last entry.
          const bool listed = n.halo_ids.size() && n.halo_ids.back() == p;
          if (!listed && in_box(pt, n.halo_min, n.halo_max)) n.halo_ids.push_back(p);
        }
      }
    }
  }
}

bool build_grid(PyObject* points_list, double radius, int dispatch_mode, bool safe_size, PointList* pts,
                UniformGrid* grid) {
  if (!read_point_list(points_list, pts)) return false;
  print_point(pts->min, "is the minPoint");
  print_point(pts->max, "is the maxPoint");
  const double s = safe_size ? safe_cell_size(radius, pts->size(), pts->min, pts->max) : radius;
  try {
    if (!grid->setup(pts->min, pts->max, s)) return false;
    if (dispatch_mode == 0) {
      grid->fit_points(*pts);
    } else {
      grid->index_points(*pts);
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

}  // namespace cloudsieve
