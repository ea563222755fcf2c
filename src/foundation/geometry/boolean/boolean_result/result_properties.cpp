// Property vertices of the result corners, interpolated from the operand
// triangle each result triangle lies in and shared where the operand
// shares them, and the operands' own triangle sources and runs.
#include <algorithm>
#include <array>
#include <vector>

#include "foundation/geometry/boolean/boolean_result/result_steps.h"

namespace brim_boolean::result_detail {

namespace {

// Gives result triangles their properties and their original sources. Each corner is located by
// barycentric weights in the operand triangle it came from, and corners at the same place on the
// operand share one interpolated property vertex. Afterwards the temporary operand number and
// triangle index in each source are replaced by the operand's own source, with B's mesh ids
// shifted clear of A's. The interpolation needs those temporary values, so it has to run first.
constexpr uint64_t kSerialTriangles = 10000;
constexpr uint64_t kSerialSources = 100000;
constexpr uint64_t kPollEvery = 1024;

double Dot(const linalg::double3& a, const linalg::double3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Only the serial loop polls for cancellation. It can return with items left undone, so callers
// have to check again themselves.
template <class F>
void For_each_polled(uint64_t n, uint64_t serial_max, const ExecutionContext::Impl* exec, F&& body) {
  if (n > serial_max) {
    brim_parallel::for_range(brim_parallel::IndexRange{0, n, 1}, [&](brim_parallel::IndexRange r) {
      for (uint64_t i = r.begin; i < r.end; ++i) body(i);
    });
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (exec && i % kPollEvery == 0 && cancelled(exec)) return;
    body(i);
  }
}

// Without properties the vertices themselves are counted, which also avoids dividing by zero.
uint64_t Property_vertices(const Solid::Impl& s) {
  return s.prop_count > 0 ? s.props.size() / static_cast<uint64_t>(s.prop_count) : s.vertex_count();
}

}  // namespace

// Tries the cases from most to least degenerate: q near a corner, a triangle smaller than the
// tolerance, a proper triangle, and last a sliver, where q is projected onto the longest edge.
// Each edge vector is named after the corner opposite to it.
std::array<double, 3> barycentric_coordinates(const linalg::double3& q, const linalg::double3& k,
                                              const linalg::double3& l, const linalg::double3& m, double r) {
  const linalg::double3 ek = m - l, el = k - m, em = l - k;
  const double sk = Dot(ek, ek), sl = Dot(el, el), sm = Dot(em, em);
  const int longest = sk > sl && sk > sm ? 0 : (sl > sm ? 1 : 2);
  const double s_long = longest == 0 ? sk : (longest == 1 ? sl : sm);
  const linalg::double3 n = linalg::cross(ek, el);
  const double r2 = r * r;
  const linalg::double3* corners[3] = {&k, &l, &m};
  for (int i = 0; i < 3; ++i) {
    const linalg::double3 d = q - *corners[i];
    if (r2 > Dot(d, d)) {
      std::array<double, 3> out{0, 0, 0};
      out[static_cast<uint64_t>(i)] = 1;
      return out;
    }
  }
  if (r2 > s_long) return {1, 0, 0};
  // Compares the height over the longest edge with r, without a root. For a longest edge of 4 and
  // a height of 0.5 the cross product has length 2, and 4 > 16 * r * r holds just when r is below
  // 0.5.
  if (Dot(n, n) > s_long * r2) {
    const linalg::double3 ck = linalg::cross(ek, q - l), cl = linalg::cross(el, q - m), cm = linalg::cross(em, q - k);
    // A point closer than r to an edge gets an exact 0.0 for the opposite corner, which the caller
    // tests for by equality.
    const double raw_k = Dot(ck, ck) < sk * r2 ? 0.0 : Dot(ck, n);
    const double raw_l = Dot(cl, cl) < sl * r2 ? 0.0 : Dot(cl, n);
    const double raw_m = Dot(cm, cm) < sm * r2 ? 0.0 : Dot(cm, n);
    const double sum = raw_k + raw_l + raw_m;
    return {raw_k / sum, raw_l / sum, raw_m / sum};
  }
  if (longest == 0) {
    // The weight is not clamped. A point a quarter of the way from l to m gives 0, 0.75, 0.25, and
    // one beyond an end gives a negative weight.
    const double s = Dot(q - l, ek) / sk;
    return {0, 1 - s, s};
  }
  if (longest == 1) {
    const double s = Dot(q - m, el) / sl;
    return {s, 0, 1 - s};
  }
  const double s = Dot(q - k, em) / sm;
  return {1 - s, s, 0};
}

void interpolate_properties(Solid::Impl& out, const Solid::Impl& a, const Solid::Impl& b, bool difference,
                            const ExecutionContext::Impl* exec) {
  // The wider operand sets the width; the properties the other one lacks are filled with 0.
  out.prop_count = std::max(a.prop_count, b.prop_count);
  if (out.prop_count == 0) return;
  const uint64_t triangles = out.triangle_count();
  const int* start = out.halfedges.start_vertex.data();
  Vec<std::array<double, 3>> bary(3 * triangles);
  // Weights depend only on their own triangle and may be computed in parallel. The numbering
  // further down is sequential, because each number depends on what was found before.
  For_each_polled(triangles, kSerialTriangles, exec, [&](uint64_t r) {
    // A negative start vertex marks a triangle that is gone.
    if (start[3 * r] < 0) return;
    const TriSource& src = out.provenance.tri_sources[r];
    const Solid::Impl& o = src.mesh_id == 0 ? a : b;
    const int* os = o.halfedges.start_vertex.data();
    const uint64_t t = static_cast<uint64_t>(src.face_id);
    const linalg::double3 k = o.positions[static_cast<uint64_t>(os[3 * t])];
    const linalg::double3 l = o.positions[static_cast<uint64_t>(os[3 * t + 1])];
    const linalg::double3 m = o.positions[static_cast<uint64_t>(os[3 * t + 2])];
    for (uint64_t c = 0; c < 3; ++c)
      bary[3 * r + c] = barycentric_coordinates(out.positions[static_cast<uint64_t>(start[3 * r + c])], k, l, m, out.epsilon);
  });

  // Identifies a corner within its bin by operand and, on an operand edge, by the two property
  // vertices of that edge. Interior points have -1 for both.
  struct BinEntry {
    int32_t flag, z, w, prop;
  };
  const uint64_t vertices = out.vertex_count();
  // The extra last bin serves an operand without properties: all its corners carry the same key
  // there and share one vertex of zeros.
  std::vector<std::vector<BinEntry>> bins(vertices + 1);
  // Maps each operand property vertex to its new number, with -1 for not used yet.
  std::vector<int32_t> retained[2] = {std::vector<int32_t>(Property_vertices(a), -1),
                                      std::vector<int32_t>(Property_vertices(b), -1)};
  const uint64_t width = static_cast<uint64_t>(out.prop_count);
  Vec<double> props;
  props.reserve(width * vertices);
  out.halfedges.make_unique();
  int* prop_vertex = out.halfedges.prop_vertex.vec().data();
  int32_t next = 0;
  for (uint64_t r = 0; r < triangles; ++r) {
    if (cancelled(exec)) break;
    if (start[3 * r] < 0) continue;
    const TriSource& src = out.provenance.tri_sources[r];
    const bool first_operand = src.mesh_id == 0;
    const Solid::Impl& o = first_operand ? a : b;
    const int32_t flag = first_operand ? 1 : 0;
    const uint64_t t = static_cast<uint64_t>(src.face_id);
    const int n = o.prop_count;
    bool flip = false;
    if (!first_operand && difference && n >= 3) {
      // Only runs that hold normals in their first three properties are flipped, to match the
      // reversed surface of B.
      const auto run = b.provenance.runs.find(b.provenance.tri_sources[t].mesh_id);
      flip = run != b.provenance.runs.end() && run->second.has_normals;
    }
    const int* op = o.halfedges.prop_vertex.data();
    for (uint64_t c = 0; c < 3; ++c) {
      const int v = start[3 * r + c];
      const std::array<double, 3>& w = bary[3 * r + c];
      int32_t y = static_cast<int32_t>(vertices), z = -1, wk = -1;
      if (n > 0) {
        int edge = -1;
        bool on_corner = false;
        for (int j = 0; j < 3 && !on_corner; ++j) {
          // Exact comparison works because the weights are snapped to precisely 1 and 0.
          if (w[static_cast<uint64_t>(j)] == 1.0) {
            z = op[3 * t + static_cast<uint64_t>(j)];
            on_corner = true;
          } else if (w[static_cast<uint64_t>(j)] == 0.0) {
            edge = j;
          }
        }
        if (!on_corner) {
          y = v;
          if (edge >= 0) {
            const int p1 = op[3 * t + static_cast<uint64_t>((edge + 1) % 3)];
            const int p2 = op[3 * t + static_cast<uint64_t>((edge + 2) % 3)];
            // Sorting the two makes the key independent of direction, so neighbouring triangles
            // that see the edge as 7, 4 and 4, 7 both use 4, 7 and share the vertex.
            z = std::min(p1, p2);
            wk = std::max(p1, p2);
          }
        }
      }
      int32_t found = -1;
      bool fresh = false;
      // A point on an operand corner is looked up by its property vertex alone, so operand sharing
      // and seams carry over as they were.
      if (y == static_cast<int32_t>(vertices) && z >= 0) {
        int32_t& slot = retained[flag == 1 ? 0 : 1][static_cast<uint64_t>(z)];
        if (slot >= 0) {
          found = slot;
        } else {
          slot = next;
          fresh = true;
        }
      } else {
        for (const BinEntry& e : bins[static_cast<uint64_t>(y)])
          if (e.flag == flag && e.z == z && e.w == wk) {
            found = e.prop;
            break;
          }
        if (found < 0) {
          bins[static_cast<uint64_t>(y)].push_back({flag, z, wk, next});
          fresh = true;
        }
      }
      if (!fresh) {
        prop_vertex[3 * r + c] = found;
        continue;
      }
      // The number grows in step with props, so the values of property vertex n begin at n *
      // width.
      prop_vertex[3 * r + c] = next++;
      for (uint64_t p = 0; p < width; ++p) {
        double value = 0;
        if (p < static_cast<uint64_t>(n)) {
          const uint64_t nn = static_cast<uint64_t>(n);
          value = w[0] * o.props[static_cast<uint64_t>(op[3 * t]) * nn + p] +
                  w[1] * o.props[static_cast<uint64_t>(op[3 * t + 1]) * nn + p] +
                  w[2] * o.props[static_cast<uint64_t>(op[3 * t + 2]) * nn + p];
          if (flip && p < 3) value = -value;
        }
        props.push_back(value);
      }
    }
  }
  out.props = std::move(props);
}

void map_triangle_sources(Solid::Impl& out, const Solid::Impl& a, const Solid::Impl& b, bool difference,
                          const ExecutionContext::Impl* exec) {
  // Shifting B's ids separates meshes used by both operands: with offset 50, id 3 stays 3 for A
  // and becomes 53 for B. This relies on A's ids lying below the offset.
  const MeshId offset = next_mesh_id.load();
  const uint64_t triangles = out.provenance.tri_sources.size();
  bool stopped = false;
  For_each_polled(triangles, kSerialSources, exec, [&](uint64_t r) {
    TriSource& s = out.provenance.tri_sources[r];
    // Read before the assignments below overwrite the source it comes from.
    const uint64_t t = static_cast<uint64_t>(s.face_id);
    if (s.mesh_id == 0) {
      s = a.provenance.tri_sources[t];
    } else {
      s = b.provenance.tri_sources[t];
      s.mesh_id += offset;
    }
  });
  // Only the serial loop can have stopped halfway, so a cancellation seen after the parallel one
  // does not skip the runs.
  stopped = triangles <= kSerialSources && cancelled(exec);
  if (stopped) return;
  for (const auto& [key, value] : a.provenance.runs) out.provenance.runs[key] = value;
  for (const auto& [key, value] : b.provenance.runs) {
    RunInfo& run = out.provenance.runs[key + offset];
    run = value;
    // Toggled, not set, so a run already reversed in B returns to its original orientation.
    if (difference) run.reversed = !run.reversed;
  }
}

}  // namespace brim_boolean::result_detail
