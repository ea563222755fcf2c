// Open-boundary stitching: welds of coincident open vertices whose open
// edges run opposite ways and splits of open edges at open vertices lying
// on them, over a hash grid, then consistent windings, crease flags of the
// joined edges and compaction.
#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "runtime/math/array3.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Closes cracks between open edges of the carrier and returns a count that is 0 when nothing was
// joined. Each iteration files the open vertices in a sorted grid, welds, rebuilds twins, then
// splits edges that are still open; the loop ends early once neither step finds work. Vertices
// keep their positions and ids until the final compaction, so one tolerance serves throughout.
// Corners, corner_flags and was_open are indexed alike and have to be replaced together, and twins
// rebuilt after them.
constexpr float kDefaultStitch = 1e-5f;
constexpr float kTinyLength = 1e-20f;
constexpr uint32_t kStitchIterations = 3;
// Cells at least 16 tolerances wide keep a weld query, two tolerances across, to at most two cells
// per axis.
constexpr float kCellTolerances = 16.0f;
constexpr double kMaxQueryCells = 4096.0;
constexpr double kCellClamp = 1099511627776.0;  // 2^40
// A cosine, as is the next: directions count as opposite from about 154 degrees apart and as
// parallel within about 18.
constexpr float kOppositeDot = -0.9f;
constexpr float kParallelDot = 0.95f;
constexpr float kSplitLow = 1e-4f, kSplitHigh = 0.9999f;

struct Work {
  QuadCarrier* c;
  // Per corner, nonzero if its edge was open on entry or is a piece of a split edge; the crease
  // step uses it to find the joined edges.
  std::vector<uint8_t> was_open;
  void rebuild_twins() {
    QuadCarrier_build_twins(c->corners, static_cast<uint32_t>(c->positions.size() / 3), &c->twins);
  }
  const float* P(uint32_t v) const { return &c->positions[3ull * v]; }
};

void UnitNormal(const Work& w, uint32_t t, float* n) {
  const float* p0 = w.P(w.c->corners[3 * t]);
  const float* p1 = w.P(w.c->corners[3 * t + 1]);
  const float* p2 = w.P(w.c->corners[3 * t + 2]);
  const float u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]}, v[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const float l = std::sqrt(Array3f_dot(n, n));
  if (l > kTinyLength) {
    n[0] /= l, n[1] /= l, n[2] /= l;
  } else {
    n[0] = 0.0f, n[1] = 0.0f, n[2] = 1.0f;
  }
}

}  // namespace

// Clamps to 2^40 either way before the cast, because converting a huge or not-a-number double to
// int64_t is undefined.
int64_t StitchGrid_cell(float x, float origin, float h) {
  double q = std::floor((static_cast<double>(x) - origin) / h);
  if (!(q >= -kCellClamp)) q = -kCellClamp;  // also not a number
  if (q > kCellClamp) q = kCellClamp;
  return static_cast<int64_t>(q);
}

// Packs the low 21 bits per axis, so cells 2^21 apart share a key: x = 2097153 looks like x = 1.
// That only adds candidates, and the callers test real distances afterwards.
uint64_t StitchGrid_key(int64_t x, int64_t y, int64_t z) {
  const uint64_t m = 0x1FFFFF;
  return ((static_cast<uint64_t>(x) & m) << 42) | ((static_cast<uint64_t>(y) & m) << 21) | (static_cast<uint64_t>(z) & m);
}

void StitchGrid_query(float r, const StitchGrid* g, const float a[3], const float b[3], std::vector<uint32_t>* out) {
  out->clear();
  int64_t lo[3], hi[3];
  double cells = 1.0;
  for (int k = 0; k < 3; ++k) {
    lo[k] = StitchGrid_cell(std::min(a[k], b[k]) - r, g->origin[k], g->h);
    hi[k] = StitchGrid_cell(std::max(a[k], b[k]) + r, g->origin[k], g->h);
    cells *= static_cast<double>(hi[k]) - static_cast<double>(lo[k]) + 1.0;
  }
  // A box of 16 cells a side makes 4096 and is still searched; 17 a side makes 4913 and yields no
  // candidates. The limit also keeps each axis far below 2^21 cells, so no key repeats within a
  // query and no record is returned twice.
  if (cells > kMaxQueryCells) return;
  for (int64_t x = lo[0]; x <= hi[0]; ++x)
    for (int64_t y = lo[1]; y <= hi[1]; ++y)
      for (int64_t z = lo[2]; z <= hi[2]; ++z) {
        const uint64_t key = StitchGrid_key(x, y, z);
        // Records are sorted by key and then id, so (key, 0) finds the start of the cell's run.
        auto it = std::lower_bound(g->records.begin(), g->records.end(), std::make_pair(key, 0u));
        for (; it != g->records.end() && it->first == key; ++it) out->push_back(it->second);
      }
}

// d holds six floats per vertex: the unit direction of an open edge leaving it, then of one
// arriving. The two sides of a crack run opposite ways, so one opposed pair among the four is
// enough. A zero direction never passes.
bool Stitch_opposite_directions(const std::vector<float>& d, uint32_t k, uint32_t j) {
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t)
      if (Array3f_dot(&d[6ull * k + 3 * s], &d[6ull * j + 3 * t]) < kOppositeDot) return true;
  return false;
}

// The absolute value accepts either sense of travel, since windings are made consistent only
// later.
bool Stitch_parallel_direction(const std::vector<float>& d, uint32_t k, const float dir[3]) {
  return std::fabs(Array3f_dot(dir, &d[6ull * k])) > kParallelDot ||
         std::fabs(Array3f_dot(dir, &d[6ull * k + 3])) > kParallelDot;
}

uint32_t QuadBuilder_stitch(QuadCarrier* c, float crease_cosine) {
  Work w{c, {}};
  const uint32_t nv0 = static_cast<uint32_t>(c->positions.size() / 3);
  float lo[3] = {3.4e38f, 3.4e38f, 3.4e38f}, hi[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
  for (uint32_t v = 0; v < nv0; ++v)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], c->positions[3ull * v + k]);
      hi[k] = std::max(hi[k], c->positions[3ull * v + k]);
    }
  const float diag[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  // QB_STITCH replaces the fraction of the bounding-box diagonal, not the distance itself. With
  // the default, a diagonal of 10 gives a tolerance of 0.0001.
  const float scale = Os_env_is_set("QB_STITCH") ? static_cast<float>(Os_env_atof("QB_STITCH")) : kDefaultStitch;
  const float tau = std::max(kTinyLength, std::sqrt(Array3f_dot(diag, diag))) * scale;
  const float tau2 = tau * tau;
  const uint32_t nc0 = static_cast<uint32_t>(c->corners.size());
  w.was_open.resize(nc0);
  std::vector<uint8_t> boundary(nv0, 0);
  for (uint32_t k = 0; k < nc0; ++k) {
    w.was_open[k] = c->twins[k] == -1;
    if (c->twins[k] == -1) boundary[c->corners[k]] = boundary[c->corners[QuadCarrier_next_corner(k)]] = 1;
  }

  uint32_t result = 0;
  std::vector<uint32_t> open_corners, open_vertices, found, rep;
  std::vector<float> dirs;
  StitchGrid grid;
  struct Split {
    uint32_t corner, vertex;
    float t;
  };
  std::vector<Split> splits;
  for (uint32_t iter = 0; iter < kStitchIterations; ++iter) {
    const uint32_t nc = static_cast<uint32_t>(c->corners.size());
    const uint32_t nv = static_cast<uint32_t>(c->positions.size() / 3);
    open_corners.clear();
    for (uint32_t k = 0; k < nc; ++k)
      if (c->twins[k] == -1) open_corners.push_back(k);
    if (open_corners.empty()) break;
    open_vertices.clear();
    double length = 0.0;
    for (uint32_t k : open_corners) {
      const uint32_t a = c->corners[k], b = c->corners[QuadCarrier_next_corner(k)];
      open_vertices.push_back(a);
      open_vertices.push_back(b);
      const float e[3] = {w.P(b)[0] - w.P(a)[0], w.P(b)[1] - w.P(a)[1], w.P(b)[2] - w.P(a)[2]};
      length += std::sqrt(Array3f_dot(e, e));
    }
    std::sort(open_vertices.begin(), open_vertices.end());
    open_vertices.erase(std::unique(open_vertices.begin(), open_vertices.end()), open_vertices.end());
    const float mean = static_cast<float>(length / static_cast<double>(open_corners.size()));
    std::copy(lo, lo + 3, grid.origin);
    grid.h = std::max(kCellTolerances * tau, mean);
    grid.records.clear();
    for (uint32_t v : open_vertices)
      grid.records.emplace_back(StitchGrid_key(StitchGrid_cell(w.P(v)[0], grid.origin[0], grid.h),
                                               StitchGrid_cell(w.P(v)[1], grid.origin[1], grid.h),
                                               StitchGrid_cell(w.P(v)[2], grid.origin[2], grid.h)),
                                v);
    std::sort(grid.records.begin(), grid.records.end());
    dirs.assign(6ull * nv, 0.0f);
    for (uint32_t k : open_corners) {
      const uint32_t a = c->corners[k], b = c->corners[QuadCarrier_next_corner(k)];
      float d[3] = {w.P(b)[0] - w.P(a)[0], w.P(b)[1] - w.P(a)[1], w.P(b)[2] - w.P(a)[2]};
      const float l = std::sqrt(Array3f_dot(d, d));
      if (l > kTinyLength) d[0] /= l, d[1] /= l, d[2] /= l;
      else d[0] = d[1] = d[2] = 0.0f;
      // When several open edges leave or reach the same vertex, the last one written stands.
      std::copy(d, d + 3, &dirs[6ull * a]);
      std::copy(d, d + 3, &dirs[6ull * b + 3]);
    }

    rep.resize(nv);
    for (uint32_t v = 0; v < nv; ++v) rep[v] = v;
    uint32_t welds = 0;
    for (uint32_t j : open_vertices) {
      // Ids are visited in ascending order and the lower one survives. A vertex already welded
      // neither attracts others nor moves again, so rep never chains and one lookup resolves a
      // corner.
      if (rep[j] != j) continue;
      StitchGrid_query(tau, &grid, w.P(j), w.P(j), &found);
      for (uint32_t k : found) {
        if (!(j < k) || rep[k] != k) continue;
        const float e[3] = {w.P(k)[0] - w.P(j)[0], w.P(k)[1] - w.P(j)[1], w.P(k)[2] - w.P(j)[2]};
        if (Array3f_dot(e, e) <= tau2 && Stitch_opposite_directions(dirs, k, j)) {
          rep[k] = j;
          ++welds;
        }
      }
    }
    if (welds) {
      std::vector<uint32_t> corners;
      std::vector<uint8_t> flags, open;
      for (uint32_t t = 0; t < nc / 3; ++t) {
        const uint32_t a = rep[c->corners[3 * t]], b = rep[c->corners[3 * t + 1]], d = rep[c->corners[3 * t + 2]];
        // Welding two corners of a triangle collapses it to a line, so it is dropped along with
        // its flags.
        if (a == b || b == d || a == d) continue;
        corners.insert(corners.end(), {a, b, d});
        flags.insert(flags.end(), c->corner_flags.begin() + 3 * t, c->corner_flags.begin() + 3 * t + 3);
        open.insert(open.end(), w.was_open.begin() + 3 * t, w.was_open.begin() + 3 * t + 3);
      }
      c->corners.swap(corners);
      c->corner_flags.swap(flags);
      w.was_open.swap(open);
    }
    w.rebuild_twins();

    splits.clear();
    const uint32_t nc2 = static_cast<uint32_t>(c->corners.size());
    for (uint32_t i = 0; i < nc2; ++i) {
      if (c->twins[i] != -1) continue;
      const uint32_t a = c->corners[i], b = c->corners[QuadCarrier_next_corner(i)];
      const float* pa = w.P(a);
      const float* pb = w.P(b);
      const float r[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
      const float v2 = Array3f_dot(r, r);
      if (!(v2 > tau2)) continue;
      StitchGrid_query(tau, &grid, pa, pb, &found);
      const float len = std::sqrt(v2);
      const float unit[3] = {r[0] / len, r[1] / len, r[2] / len};
      for (uint32_t k : found) {
        if (k == a || k == b) continue;
        const float* pk = w.P(k);
        const float q[3] = {pk[0] - pa[0], pk[1] - pa[1], pk[2] - pa[2]};
        const float t = Array3f_dot(q, r) / v2;
        // t runs from 0 at a to 1 at b. Points next to an end are left out, as a cut there would
        // make a sliver.
        if (!(t > kSplitLow && t < kSplitHigh)) continue;
        const float off[3] = {pa[0] + t * r[0] - pk[0], pa[1] + t * r[1] - pk[1], pa[2] + t * r[2] - pk[2]};
        if (Array3f_dot(off, off) <= tau2 && Stitch_parallel_direction(dirs, k, unit)) splits.push_back({i, k, t});
      }
    }
    if (welds == 0 && splits.empty()) break;
    result += welds + static_cast<uint32_t>(splits.size());
    if (!splits.empty()) {
      // Ordering by corner and then by t lets the rebuild step through triangles and splits side
      // by side and lay each edge's vertices from a to b.
      std::sort(splits.begin(), splits.end(), [](const Split& x, const Split& y) {
        return x.corner != y.corner ? x.corner < y.corner : x.t < y.t;
      });
      std::vector<uint32_t> corners;
      std::vector<uint8_t> flags, open;
      size_t s = 0;
      for (uint32_t t = 0; t < nc2 / 3; ++t) {
        while (s < splits.size() && splits[s].corner < 3 * t) ++s;
        if (s == splits.size() || splits[s].corner >= 3 * t + 3) {
          corners.insert(corners.end(), c->corners.begin() + 3 * t, c->corners.begin() + 3 * t + 3);
          flags.insert(flags.end(), c->corner_flags.begin() + 3 * t, c->corner_flags.begin() + 3 * t + 3);
          open.insert(open.end(), w.was_open.begin() + 3 * t, w.was_open.begin() + 3 * t + 3);
          continue;
        }
        // Only the first split edge of a triangle is cut in this round; splits on its other edges
        // are passed over and can be found again in the next iteration.
        const uint32_t k = splits[s].corner, kb = QuadCarrier_next_corner(k), kc = QuadCarrier_next_corner(kb);
        const uint32_t a = c->corners[k], b = c->corners[kb], cc = c->corners[kc];
        const uint8_t fab = c->corner_flags[k], fbc = c->corner_flags[kb], fca = c->corner_flags[kc];
        const uint8_t wbc = w.was_open[kb], wca = w.was_open[kc];
        size_t e = s;
        while (e < splits.size() && splits[e].corner == k) ++e;
        uint32_t prev = a;
        // Builds a fan with apex cc: splits p and q give (a, p, cc), (p, q, cc) and (q, b, cc).
        // The flags of bc and ca go to the last and first triangle, and the spokes between get 0.
        for (size_t i = s; i <= e; ++i) {
          const uint32_t next = i < e ? splits[i].vertex : b;
          const bool first = i == s, last = i == e;
          corners.insert(corners.end(), {prev, next, cc});
          flags.insert(flags.end(), {fab, static_cast<uint8_t>(last ? fbc : 0), static_cast<uint8_t>(first ? fca : 0)});
          open.insert(open.end(), {1, static_cast<uint8_t>(last ? wbc : 0), static_cast<uint8_t>(first ? wca : 0)});
          prev = next;
        }
      }
      c->corners.swap(corners);
      c->corner_flags.swap(flags);
      w.was_open.swap(open);
      w.rebuild_twins();
    }
  }
  if (result == 0) return 0;

  // Windings: partners are the two corners of an edge met exactly twice.
  const uint32_t nc = static_cast<uint32_t>(c->corners.size()), nt = nc / 3;
  std::vector<std::pair<uint64_t, uint32_t>> keys(nc);
  for (uint32_t k = 0; k < nc; ++k) keys[k] = {QuadCarrier_edge_key(c->corners[k], c->corners[QuadCarrier_next_corner(k)]), k};
  std::sort(keys.begin(), keys.end());
  // Matched by edge whatever the direction, unlike twins, because neighbours with clashing
  // windings are what the walk below has to reach.
  std::vector<int64_t> partner(nc, -1);
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j < keys.size() && keys[j].first == keys[i].first) ++j;
    if (j - i == 2) partner[keys[i].second] = keys[i + 1].second, partner[keys[i + 1].second] = keys[i].second;
    i = j;
  }
  std::vector<uint8_t> state(nt, 255);
  std::deque<uint32_t> queue;
  for (uint32_t t = 0; t < nt; ++t) {
    if (state[t] != 255) continue;
    state[t] = 0;
    queue.push_back(t);
    while (!queue.empty()) {
      const uint32_t u = queue.front();
      queue.pop_front();
      for (uint32_t k = 0; k < 3; ++k) {
        const int64_t p = partner[3 * u + k];
        if (p < 0) continue;
        const uint32_t wt = static_cast<uint32_t>(p) / 3;
        if (state[wt] != 255) continue;
        // Neighbours agree when they run their shared edge in opposite directions. If both start
        // it at the same vertex, one must flip, so the state differs from u's: 0 stays, 1 flips,
        // 255 is not yet reached. The first triangle of each connected part keeps its winding.
        state[wt] = state[u] ^ static_cast<uint8_t>(c->corners[static_cast<uint32_t>(p)] == c->corners[3 * u + k]);
        queue.push_back(wt);
      }
    }
  }
  for (uint32_t t = 0; t < nt; ++t) {
    if (state[t] != 1) continue;
    std::swap(c->corners[3 * t + 1], c->corners[3 * t + 2]);
    // (a, b, c) became (a, c, b), whose edges are ac, cb, ba, so the flags of corners 0 and 2
    // trade places and corner 1 keeps its own.
    std::swap(c->corner_flags[3 * t], c->corner_flags[3 * t + 2]);
    std::swap(w.was_open[3 * t], w.was_open[3 * t + 2]);
  }
  w.rebuild_twins();

  for (uint32_t k = 0; k < nc; ++k) {
    const int32_t tw = c->twins[k];
    if (tw == -1 || !(w.was_open[k] || w.was_open[static_cast<uint32_t>(tw)])) continue;
    float n1[3], n2[3];
    UnitNormal(w, k / 3, n1);
    UnitNormal(w, static_cast<uint32_t>(tw) / 3, n2);
    // The sharper the fold, the smaller the dot. With crease_cosine 0.5, faces whose normals are
    // 90 degrees apart give 0 and are flagged, while coplanar ones give 1 and are not.
    const uint8_t f = crease_cosine > Array3f_dot(n1, n2) ? 1 : 0;
    c->corner_flags[k] = f;
    c->corner_flags[static_cast<uint32_t>(tw)] = f;
  }

  const uint32_t nv = static_cast<uint32_t>(c->positions.size() / 3);
  std::vector<uint8_t> still_open(nv, 0);
  for (uint32_t k = 0; k < nc; ++k)
    if (c->twins[k] == -1) still_open[c->corners[k]] = still_open[c->corners[QuadCarrier_next_corner(k)]] = 1;
  for (uint32_t v = 0; v < nv && v < nv0; ++v)
    if (boundary[v] && !still_open[v] && c->vertex_flags[v] > 1) c->vertex_flags[v] = 0;

  std::vector<uint32_t> id(nv, 0xFFFFFFFFu);
  std::vector<float> positions;
  std::vector<uint8_t> vflags;
  // New ids follow first use in the corner list, so corners 7, 3, 9 at its start become 0, 1, 2.
  // Vertices that no triangle refers to drop out, and ids a caller held from before no longer
  // apply.
  for (uint32_t& v : c->corners) {
    if (id[v] == 0xFFFFFFFFu) {
      id[v] = static_cast<uint32_t>(vflags.size());
      positions.insert(positions.end(), {c->positions[3ull * v], c->positions[3ull * v + 1], c->positions[3ull * v + 2]});
      vflags.push_back(c->vertex_flags[v]);
    }
    v = id[v];
  }
  c->positions.swap(positions);
  c->vertex_flags.swap(vflags);
  w.rebuild_twins();
  return result;
}

}  // namespace brim
