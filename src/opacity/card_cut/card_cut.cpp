// The per-card driver: set-up, triangle grid, border, classification of the
// triangles no contour crosses, and the alpha sampling it votes with.
#include "opacity/card_cut/card_cut.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "opacity/card_paths/card_paths.h"
#include "opacity/cut_region/cut_region.h"
#include "opacity/region_classify/region_classify.h"
#include "opacity/region_faces/region_faces.h"
#include "opacity/region_refine/region_refine.h"
#include "opacity/snap/snap.h"

namespace brim {

namespace {

// Cuts one card's triangles along the contours of an alpha image and gives the triangles a class.
// Set-up numbers the card's triangles locally and bins their boxes into a uniform grid; contour
// paths are then snapped and routed through them, and the region steps run if anything was cut.
// Triangles left uncut take their class from neighbours or, failing that, from a vote of alpha
// samples. The stages share one run record, which points at the source, the parameters and the
// result, so their order matters.
constexpr uint32_t kNone = UINT32_MAX;
// Bounds the number of alpha samples taken for one component, however many triangles it has.
constexpr int kVoteTriangles = 64;
constexpr double kMaxGridCells = 1024.0;

// Coordinates outside the grid land in its first or last cell. The negated test also sends NaN to
// cell 0, and both range tests come before the cast so that a huge value is never converted.
int64_t Cell_of(double x, double origin, double cell, int64_t n) {
  const double f = std::floor((x - origin) / cell);
  if (!(f > 0)) return 0;
  if (f >= double(n - 1)) return n - 1;
  return int64_t(f);
}

// Mode 0 clamps, mode 2 mirrors and other modes repeat. With size 4, x = 5 gives 3, 2 and 1 in
// that order, and x = -1 gives 0, 0 and 3. The remainder keeps the sign of x, so negative results
// are moved up by one period.
int64_t Wrap(int64_t x, int64_t size, int32_t mode) {
  if (mode == 0) return x < 0 ? 0 : (x > size - 1 ? size - 1 : x);
  if (mode == 2) {
    int64_t m = x % (2 * size);
    if (m < 0) m += 2 * size;
    return m >= size ? 2 * size - m - 1 : m;
  }
  int64_t m = x % size;
  return m < 0 ? m + size : m;
}

void Centroid(const Source* s, uint32_t t, double* u, double* v) {
  const uint32_t* c = &s->corner_vertex[3 * size_t(t)];
  *u = (s->vertex_x[c[0]] + s->vertex_x[c[1]] + s->vertex_x[c[2]]) / 3.0;
  *v = (s->vertex_y[c[0]] + s->vertex_y[c[1]] + s->vertex_y[c[2]]) / 3.0;
}

}  // namespace

double OpacityCut_clamp(double x, double low, double high) { return x > high ? high : (x < low ? low : x); }

// Returns the position along the segment, 0 at a and 1 at b, and stores the squared distance in
// d2. For point (3, 4) and the segment (0, 0) to (2, 0), the raw t of 1.5 is clamped to 1 and d2
// is 1 + 16 = 17.
double OpacityCut_closest_on_segment(double pu, double pv, double au, double av, double bu, double bv, double* d2) {
  const double du = bu - au, dv = bv - av, L = du * du + dv * dv;
  // A segment of almost no length would divide by about zero, so its start point is used.
  double t = L > 1e-30 ? ((pu - au) * du + (pv - av) * dv) / L : 0.0;
  t = OpacityCut_clamp(t, 0.0, 1.0);
  const double x = au + t * du - pu, y = av + t * dv - pv;
  *d2 = x * x + y * y;
  return t;
}

double OpacityCut_edge_length(const Source* s, uint32_t e) {
  const uint32_t a = s->edge_low[e], b = s->edge_high[e];
  return std::hypot(s->vertex_x[b] - s->vertex_x[a], s->vertex_y[b] - s->vertex_y[a]);
}

void OpacityCutTriangleGrid_cells(const OpacityCutTriangleGrid* g, double umin, double vmin, double umax, double vmax,
                                  int64_t* cu0, int64_t* cv0, int64_t* cu1, int64_t* cv1) {
  *cu0 = Cell_of(umin, g->ou, g->cell, g->nx);
  *cu1 = Cell_of(umax, g->ou, g->cell, g->nx);
  *cv0 = Cell_of(vmin, g->ov, g->cell, g->ny);
  *cv1 = Cell_of(vmax, g->ov, g->cell, g->ny);
}

// Compares boxes, not triangles, so true means only that a triangle's box meets the query;
// touching edges count. The stored boxes carry no margin.
bool OpacityCutTriangleGrid_any_overlap(const OpacityCutTriangleGrid* g, double umin, double vmin, double umax,
                                        double vmax) {
  if (g->nx <= 0 || g->ny <= 0) return false;
  int64_t cu0, cv0, cu1, cv1;
  OpacityCutTriangleGrid_cells(g, umin, vmin, umax, vmax, &cu0, &cv0, &cu1, &cv1);
  for (int64_t cv = cv0; cv <= cv1; ++cv)
    for (int64_t cu = cu0; cu <= cu1; ++cu) {
      const size_t c = size_t(cv * g->nx + cu);
      for (uint32_t i = g->start[c]; i < g->start[c + 1]; ++i) {
        const double* b = &g->box[4 * size_t(g->items[i])];
        if (b[0] <= umax && umin <= b[2] && b[1] <= vmax && vmin <= b[3]) return true;
      }
    }
  return false;
}

// Appends local triangle indices without clearing out and without testing boxes. A triangle binned
// in several visited cells is appended once for each, so a caller needing unique indices must
// remove the repeats.
void OpacityCutTriangleGrid_collect(const OpacityCutTriangleGrid* g, double umin, double vmin, double umax,
                                    double vmax, std::vector<uint32_t>* out) {
  if (g->nx <= 0 || g->ny <= 0) return;
  int64_t cu0, cv0, cu1, cv1;
  OpacityCutTriangleGrid_cells(g, umin, vmin, umax, vmax, &cu0, &cv0, &cu1, &cv1);
  for (int64_t cv = cv0; cv <= cv1; ++cv)
    for (int64_t cu = cu0; cu <= cu1; ++cu) {
      const size_t c = size_t(cv * g->nx + cu);
      out->insert(out->end(), g->items.begin() + g->start[c], g->items.begin() + g->start[c + 1]);
    }
}

int32_t OpacityCut_local_index(const OpacityCutCardRun* run, uint32_t triangle) {
  if (triangle == kNone) return -1;
  const uint32_t i = OpacityCutIndexMap_find(&run->local, triangle);
  return i == kNone ? -1 : int32_t(i);
}

// An edge names up to two triangles, and the one that is not t itself is looked up. The result is
// a local index, or -1 when the other side is empty or belongs to another card.
int32_t OpacityCut_neighbour_in_card(const OpacityCutCardRun* run, uint32_t t, int k) {
  const Source* s = run->source;
  const uint32_t me = run->result->card_triangles[t];
  const uint32_t e = s->corner_edge[3 * size_t(me) + k];
  const uint32_t o = s->edge_first[e] == me ? s->edge_second[e] : s->edge_first[e];
  return OpacityCut_local_index(run, o);
}

bool OpacityCut_edge_on_card_border(const OpacityCutCardRun* run, uint32_t e) {
  const Source* s = run->source;
  return OpacityCut_local_index(run, s->edge_first[e]) < 0 || OpacityCut_local_index(run, s->edge_second[e]) < 0;
}

// Subtracting the threshold puts the cut level at zero, so callers need only the sign.
double OpacityCutImage_texel(const OpacityCutImage* im, int64_t x, int64_t y) {
  const int64_t xs = Wrap(x, im->width, im->wrap_u), ys = Wrap(y, im->height, im->wrap_v);
  return double(im->plane[size_t(ys * im->width + xs)]) - double(im->threshold);
}

// Texel centres lie at half units: u = 2.5 reads column 2 alone, while u = 3.0 mixes columns 2 and
// 3 equally. Neighbours past the image border go through the wrap mode.
double OpacityCutImage_sample(const OpacityCutImage* im, double u, double v) {
  if (im->flip_v) v = double(im->height) - v;
  const double x = u - 0.5, y = v - 0.5, fx0 = std::floor(x), fy0 = std::floor(y);
  const double fx = x - fx0, fy = y - fy0;
  const int64_t x0 = int64_t(fx0), y0 = int64_t(fy0);
  return (OpacityCutImage_texel(im, x0, y0) * (1 - fx) + OpacityCutImage_texel(im, x0 + 1, y0) * fx) * (1 - fy) +
         (OpacityCutImage_texel(im, x0 + 1, y0 + 1) * fx + OpacityCutImage_texel(im, x0, y0 + 1) * (1 - fx)) * fy;
}

// Returns false when the card is already decided and the later stages must not run; the local
// index map and the grid are then not built.
bool OpacityCut_card_begin(const OpacityCutGroup* group, const OpacityCutCardParams* params,
                           OpacityCutCardResult* result, OpacityCutCardRun* run) {
  const Source* s = params->source;
  run->group = group, run->params = params, run->result = result, run->source = s;
  OpacityCutCardResult_init(result);
  const uint32_t g = group->card;
  result->card_triangles.assign(s->card_triangles.begin() + s->card_start[g],
                                s->card_triangles.begin() + s->card_start[g + 1]);
  const uint32_t n = uint32_t(result->card_triangles.size());
  // 255 stands for undecided, and the final classification fills only uncut triangles that still
  // hold it.
  result->triangle_class.assign(n, 255);
  result->cut_flag.assign(n, 0);
  // A card made of a single sliver is not cut: one sample at its centroid decides the class.
  if (n == 1 && s->triangle_sliver[result->card_triangles[0]]) {
    double u, v;
    Centroid(s, result->card_triangles[0], &u, &v);
    result->triangle_class[0] = OpacityCutImage_sample(params->image, u, v) >= 0 ? 1 : 0;
    result->edge_class.assign(3, 255);
    return false;
  }
  OpacityCutIndexMap_reset(&run->local, n);
  run->umin = run->vmin = 1e300, run->umax = run->vmax = -1e300;
  OpacityCutTriangleGrid& grid = run->grid;
  grid.box.resize(4 * size_t(n));
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t t = result->card_triangles[i];
    OpacityCutIndexMap_insert(&run->local, t, i);
    double* b = &grid.box[4 * size_t(i)];
    // The inverted box makes the first corner replace all four bounds.
    b[0] = b[1] = 1e300, b[2] = b[3] = -1e300;
    for (int k = 0; k < 3; ++k) {
      const uint32_t c = s->corner_vertex[3 * size_t(t) + k];
      b[0] = std::min(b[0], s->vertex_x[c]), b[2] = std::max(b[2], s->vertex_x[c]);
      b[1] = std::min(b[1], s->vertex_y[c]), b[3] = std::max(b[3], s->vertex_y[c]);
    }
    run->umin = std::min(run->umin, b[0]), run->umax = std::max(run->umax, b[2]);
    run->vmin = std::min(run->vmin, b[1]), run->vmax = std::max(run->vmax, b[3]);
  }
  const double m = std::max(params->snap_distance, params->border_snap_distance);
  run->margin = m;
  // The lower limit keeps the cell size above zero for a card with no width or height.
  const double eu = std::max(1e-6, run->umax - run->umin), ev = std::max(1e-6, run->vmax - run->vmin);
  const double count = n ? double(n) : 1.0;
  // Aims at cells somewhat larger than the average triangle spacing, but never narrower than twice
  // the margin or 1/1024 of the longer side. Extents 100 by 50 with 50 triangles and margin 1 give
  // 1.5 * 10 = 15, hence 7 by 4 cells.
  grid.cell = std::max(std::max(eu, ev) / kMaxGridCells, std::max(1.5 * std::sqrt(eu * ev / count), 2 * m));
  grid.ou = run->umin - m, grid.ov = run->vmin - m;
  grid.nx = int64_t(std::floor((2 * m + eu) / grid.cell)) + 1;
  grid.ny = int64_t(std::floor((2 * m + ev) / grid.cell)) + 1;
  const size_t cells = size_t(grid.nx * grid.ny);
  grid.start.assign(cells + 1, 0);
  // Boxes are widened by the margin here, so a query finds triangles within snapping distance by
  // visiting only its own cells. Counting and filling both use this walk and must visit identical
  // cells.
  auto each_cell = [&](uint32_t i, auto&& f) {
    const double* b = &grid.box[4 * size_t(i)];
    int64_t cu0, cv0, cu1, cv1;
    OpacityCutTriangleGrid_cells(&grid, b[0] - m, b[1] - m, b[2] + m, b[3] + m, &cu0, &cv0, &cu1, &cv1);
    for (int64_t cv = cv0; cv <= cv1; ++cv)
      for (int64_t cu = cu0; cu <= cu1; ++cu) f(size_t(cv * grid.nx + cu));
  };
  for (uint32_t i = 0; i < n; ++i) each_cell(i, [&](size_t c) { ++grid.start[c + 1]; });
  // Turns counts into start positions: counts 2, 0, 3 become 0, 2, 2, 5, so cell c owns the items
  // from start[c] up to start[c + 1].
  for (size_t c = 0; c < cells; ++c) grid.start[c + 1] += grid.start[c];
  grid.items.resize(grid.start[cells]);
  // Filling advances a copy, since start must still mark the beginning of each cell afterwards.
  std::vector<uint32_t> cursor(grid.start.begin(), grid.start.end() - 1);
  for (uint32_t i = 0; i < n; ++i) each_cell(i, [&](size_t c) { grid.items[cursor[c]++] = i; });
  return true;
}

void OpacityCut_card_border(OpacityCutCardRun* run) {
  const Source* s = run->source;
  const uint32_t n = uint32_t(run->result->card_triangles.size());
  run->border_slot.assign(3 * size_t(n), 0);
  run->border_pairs.clear();
  for (uint32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const uint32_t e = s->corner_edge[3 * size_t(run->result->card_triangles[i]) + k];
      if (!OpacityCut_edge_on_card_border(run, e)) continue;
      run->border_slot[3 * size_t(i) + k] = 1;
      // Each border edge is filed under both end vertices, so after sorting the border edges of
      // one vertex lie side by side.
      run->border_pairs.push_back({s->edge_low[e], e});
      run->border_pairs.push_back({s->edge_high[e], e});
    }
  std::sort(run->border_pairs.begin(), run->border_pairs.end());
  run->border_pairs.erase(std::unique(run->border_pairs.begin(), run->border_pairs.end()), run->border_pairs.end());
}

// Works in two passes: known classes first spread outwards from the cut triangles, then each
// connected group they did not reach is decided as a whole by sampling.
void OpacityCut_classify_uncut(OpacityCutCardRun* run) {
  OpacityCutCardResult* r = run->result;
  const uint32_t n = uint32_t(r->card_triangles.size());
  std::vector<uint32_t> work;
  for (uint32_t i = 0; i < n; ++i)
    if (r->cut_flag[i]) work.push_back(i);
  // The list grows during the walk, so it is read by index; an iterator could be invalidated by
  // push_back.
  for (size_t w = 0; w < work.size(); ++w) {
    const uint32_t y = work[w];
    for (int k = 0; k < 3; ++k) {
      // A cut triangle can have different classes along its three sides, so the shared side
      // decides; an uncut one passes on its single class.
      const uint8_t known = r->cut_flag[y] ? r->edge_class[3 * size_t(y) + k] : r->triangle_class[y];
      // Values from 128 up, 255 among them, are not passed on to a neighbour.
      if (known >= 128) continue;
      const int32_t o = OpacityCut_neighbour_in_card(run, y, k);
      if (o < 0 || r->cut_flag[size_t(o)] || r->triangle_class[size_t(o)] != 255) continue;
      r->triangle_class[size_t(o)] = known;
      work.push_back(uint32_t(o));
    }
  }
  std::vector<uint32_t> component;
  for (uint32_t seed = 0; seed < n; ++seed) {
    if (r->cut_flag[seed] || r->triangle_class[seed] != 255) continue;
    component.assign(1, seed);
    // The temporary 2 marks a triangle as queued so that it is not added twice; the vote replaces
    // it.
    r->triangle_class[seed] = 2;
    for (size_t w = 0; w < component.size(); ++w)
      for (int k = 0; k < 3; ++k) {
        const int32_t o = OpacityCut_neighbour_in_card(run, component[w], k);
        if (o < 0 || r->cut_flag[size_t(o)] || r->triangle_class[size_t(o)] != 255) continue;
        r->triangle_class[size_t(o)] = 2;
        component.push_back(uint32_t(o));
      }
    int64_t vote = 0;
    // The component is in breadth-first order, so a large one is judged by the triangles nearest
    // its seed.
    const size_t voters = std::min<size_t>(component.size(), kVoteTriangles);
    for (size_t i = 0; i < voters; ++i) {
      double u, v;
      Centroid(run->source, r->card_triangles[component[i]], &u, &v);
      vote += OpacityCutImage_sample(run->params->image, u, v) >= 0 ? 1 : -1;
    }
    // A tie gives class 0: two samples at or above the threshold and two below sum to 0.
    for (uint32_t t : component) r->triangle_class[t] = vote > 0 ? 1 : 0;
  }
}

void OpacityCut_cut_card(const OpacityCutGroup* group, const OpacityCutCardParams* params,
                         OpacityCutCardResult* result) {
  OpacityCutCardRun run;
  if (!OpacityCut_card_begin(group, params, result, &run)) return;
  std::vector<uint32_t> picked;
  std::vector<OpacityCutCardPath> paths;
  // Without contours paths stays empty and the loop below does nothing.
  if (group->contours) {
    OpacityCut_select_segments(&run, &picked);
    OpacityCut_card_paths(group->contours, group->offset_u, group->offset_v, picked, &paths);
  }
  OpacityCut_card_border(&run);
  OpacityCutSnap snap;
  snap.marked.assign(result->card_triangles.size(), 0);
  std::vector<OpacityCutPathPoint> points;
  for (const OpacityCutCardPath& path : paths) {
    // Cancelling is checked before each path. It leaves at once, before edge_class is sized and
    // the uncut triangles are classified, so a cancelled result is incomplete.
    if (params->cancel && std::atomic_ref<uint32_t>(*params->cancel).load() != 0) return;
    OpacityCut_snap_points(&run, &snap, path, &points);
    OpacityCut_route_path(&run, &snap, points, path.closed != 0);
  }
  OpacityCut_finish_snap(&run, &snap);
  // Sized even when nothing was cut, with 255 meaning that no class is known for a side.
  result->edge_class.assign(3 * result->card_triangles.size(), 255);
  if (result->cut_count != 0) {
    OpacityCutRegion region;
    OpacityCut_build_region(&run, &snap, &region);
    OpacityCut_classify_regions(&region);
    OpacityCut_refine_region(&region);
    OpacityCut_emit_region(&region);
  }
  // Comes last because it spreads the edge classes of cut triangles, so those and the cut flags
  // must be final.
  OpacityCut_classify_uncut(&run);
}

}  // namespace brim
