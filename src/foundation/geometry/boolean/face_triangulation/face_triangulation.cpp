// Result face triangulation: counting, ear clipping of the large faces as
// tasks, numbering, per-face writes, then pairing across faces by slot.
#include "foundation/geometry/boolean/face_triangulation/face_triangulation.h"

#include <climits>
#include <map>
#include <optional>
#include <utility>

#include "foundation/geometry/boolean/ear_triangulator/ear_triangulator.h"
#include "foundation/geometry/boolean/solid_checks/solid_checks.h"

namespace brim_boolean {

namespace {

using brim_parallel::IndexRange;

// Each limit is inclusive: work of exactly this size still runs on the calling thread, and one
// more item moves it to the pool.
constexpr uint64_t kSerialNumbering = 100000;  // count entries
constexpr uint64_t kSerialFaces = 10000;       // face start entries
constexpr uint64_t kSerialSlots = 100000;      // slots, entries or triangles of one face
constexpr uint64_t kPollEvery = 1024;

bool cancelled(const ExecutionContext::Impl* exec) {
  return exec && exec->cancel.load(std::memory_order_relaxed) != 0;
}

// Serial below the threshold (polling exec every 1,024 items, and not
// started when it is already cancelled), else the pool with grain 1.
template <class F>
void for_each(uint64_t n, uint64_t serial_max, const ExecutionContext::Impl* exec, F&& body) {
  if (n > serial_max) {
    brim_parallel::for_range(IndexRange{0, n, 1}, [&](IndexRange r) {
      for (uint64_t i = r.begin; i < r.end; ++i) body(i);
    });
    return;
  }
  // Cancellation ends the loop silently with items undone, so callers test the flag again before
  // they rely on the results.
  if (cancelled(exec)) return;
  for (uint64_t i = 0; i < n; ++i) {
    if (i && i % kPollEvery == 0 && cancelled(exec)) return;
    body(i);
  }
}

// State shared by the passes of triangulate_faces. Tasks run without locks because each writes
// only entries of its own face: its slots in new_index, its entry in counts and results, and its
// triangle range in the output.
struct Context {
  Solid::Impl& out;
  const Vec<int>& starts;
  const HalfedgeRecord* rec;
  const Vec<TriSource>& sources;
  const ExecutionContext::Impl* exec;
  // Per slot, the output halfedge that runs along it; -1 while none exists, which is also the
  // final value for slots of faces without triangles.
  Vec<int> new_index;
  // Triangles per face at first, then turned in place into start offsets. The extra last entry
  // lets counts[f + 1] - counts[f] give the count back: 1, 2, 0 becomes 0, 1, 3.
  Vec<uint64_t> counts;
  Vec<int> general_index;
  std::vector<int> general;
  // Parallel to general. An entry stays empty when the face's loops do not close; its count is
  // then 0, so triangulate_face returns before dereferencing it.
  std::vector<std::optional<FaceTriangulation>> results;
  // Collected apart from out.face_normals, which triangulate_face still reads by face while this
  // is filled by triangle.
  Vec<linalg::double3> normals;
  int* start_vertex = nullptr;
  int* opposite = nullptr;
  int* prop_vertex = nullptr;

  double2 project(const AxisProjection& p, int slot) const {
    return p(out.positions[static_cast<uint64_t>(rec[slot].start)]);
  }
  bool quad_triangle_ccw(const AxisProjection& p, int c0, int c1, int c2) const {
    const double2 p0 = project(p, c0), p1 = project(p, c1), p2 = project(p, c2);
    // A zero result passes too, so a flat triangle does not rule out a split.
    return ccw_tolerant(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, out.epsilon) >= 0;
  }

  // The quad's loop, when its four slots close into one.
  bool quad_loop(int f, int e[4]) const {
    const FaceLoops l = face_loops(rec, starts[static_cast<uint64_t>(f)], starts[static_cast<uint64_t>(f) + 1]);
    // Four slots may also close as two loops of two, which is no quad, so the loop count is tested
    // as well as the length.
    if (!l.closed || l.loops.size() != 1 || l.loops[0].size() != 4) return false;
    for (int k = 0; k < 4; ++k) e[k] = l.loops[0][static_cast<uint64_t>(k)];
    return true;
  }

  // Replaces the provisional count n - 2, which holds only for a single loop. A square with a
  // square hole has 8 slots, giving 6 provisionally, but needs 8 triangles.
  void triangulate_general_face(uint64_t i) {
    if (cancelled(exec)) return;
    const int f = general[i];
    const AxisProjection p = axis_projection(out.face_normals[static_cast<uint64_t>(f)]);
    const FaceLoops l = face_loops(rec, starts[static_cast<uint64_t>(f)], starts[static_cast<uint64_t>(f) + 1]);
    if (!l.closed) {
      counts[static_cast<uint64_t>(f)] = 0;
      return;
    }
    std::vector<FacePolygon> polygons;
    polygons.reserve(l.loops.size());
    for (const std::vector<int32_t>& loop : l.loops) {
      FacePolygon poly;
      poly.reserve(loop.size());
      for (int32_t s : loop) {
        const double2 q = project(p, s);
        // The slot number travels with the point, so the triangulation's start and end values
        // index rec directly when the triangles are written.
        poly.push_back({q.x, q.y, s});
      }
      polygons.push_back(std::move(poly));
    }
    FaceTriangulation r = EarTriangulator().triangulate(polygons, out.epsilon);
    // Read before the move below, which may empty r.
    counts[static_cast<uint64_t>(f)] = r.triangle_count();
    results[i] = std::move(r);
  }

  // Corners are slots, and each border edge of a triangle is named by the slot it starts from. For
  // split q0 q1 q2, q0 q2 q3 with first = 5, halfedges 17 (q2 to q0) and 18 (q0 to q2) pair up,
  // while 15, 16, 19 and 20 become new_index of q0, q1, q2 and q3.
  void write_corner_triangles(uint64_t first, const int (*triples)[3], int count) {
    struct Edge {
      int a, b, h;
    };
    // Room for two triangles, the largest count passed in.
    Edge edges[6];
    int n = 0;
    for (int j = 0; j < count; ++j)
      for (int k = 0; k < 3; ++k) {
        const int h = static_cast<int>(3 * (first + static_cast<uint64_t>(j))) + k;
        const int c = triples[j][k];
        start_vertex[h] = rec[c].start;
        prop_vertex[h] = rec[c].prop;
        // Border halfedges keep -1 here; their partners lie behind other slots and are known only
        // once all faces are written.
        opposite[h] = -1;
        edges[n++] = {c, triples[j][(k + 1) % 3], h};
      }
    for (int i = 0; i < n; ++i) {
      int twin = -1;
      for (int k = 0; k < n && twin < 0; ++k)
        if (edges[k].a == edges[i].b && edges[k].b == edges[i].a) twin = k;
      if (twin >= 0) opposite[edges[i].h] = edges[twin].h;
      else new_index[static_cast<uint64_t>(edges[i].a)] = edges[i].h;
    }
  }

  void write_face_triangulation(uint64_t first, const FaceTriangulation& r) {
    // Boundary entries come first and are not output; the rest are the triangles' halfedges. Entry
    // b + j lands at base + j, so with b = 5 and base = 30 a partner index of 7 becomes 32.
    const uint64_t b = r.boundary_count, m = r.entries.size() - b;
    const int base = static_cast<int>(3 * first);
    for_each(m, kSerialSlots, exec, [&](uint64_t j) {
      const FaceHalfedge& e = r.entries[b + j];
      const uint64_t h = static_cast<uint64_t>(base) + j;
      start_vertex[h] = rec[e.start].start;
      prop_vertex[h] = rec[e.start].prop;
      // A partner among the boundary entries means the halfedge lies on the face's border, so it
      // is left for the pairing by slots.
      opposite[h] = static_cast<uint64_t>(e.paired) < b || e.paired < 0 ? -1 : e.paired - static_cast<int>(b) + base;
    });
    for_each(b, kSerialSlots, exec, [&](uint64_t j) {
      const FaceHalfedge& e = r.entries[j];
      // A boundary entry runs against its slot's edge, so the slot where that edge starts is the
      // entry's end, not its start.
      if (e.paired >= 0) new_index[static_cast<uint64_t>(e.end)] = e.paired - static_cast<int>(b) + base;
    });
  }

  // Expects counts to hold offsets already. The face fills triangles first to first + count - 1
  // and no others, so faces can be written in any order.
  void triangulate_face(uint64_t f) {
    const uint64_t first = counts[f];
    const uint64_t count = counts[f + 1] - first;
    const int e = starts[f];
    const int n = starts[f + 1] - e;
    if (n == 0 || count == 0) return;
    const linalg::double3 normal = out.face_normals[f];
    if (n == 3) {
      int c[1][3] = {{e, e + 1, e + 2}};
      // The three slots need not be stored in walking order. When the third starts where the first
      // ends, the loop is e, e + 2, e + 1.
      if (rec[e + 2].start == rec[e].end) std::swap(c[0][1], c[0][2]);
      write_corner_triangles(first, c, 1);
    } else if (n == 4) {
      const AxisProjection p = axis_projection(normal);
      int q[4];
      // The result needs no test: the counting pass gave quads that fail this call a count of 0,
      // and those have already returned.
      quad_loop(static_cast<int>(f), q);
      const bool a_valid = quad_triangle_ccw(p, q[0], q[1], q[2]) && quad_triangle_ccw(p, q[0], q[2], q[3]);
      // If the q0-q2 split turns a triangle over, the other one is taken without a test: a quad
      // with one reflex corner has only one diagonal inside it.
      bool use_b = !a_valid;
      if (a_valid && quad_triangle_ccw(p, q[1], q[2], q[3]) && quad_triangle_ccw(p, q[0], q[1], q[3])) {
        const linalg::double3 d02 = out.positions[static_cast<uint64_t>(rec[q[0]].start)] -
                                    out.positions[static_cast<uint64_t>(rec[q[2]].start)];
        const linalg::double3 d13 = out.positions[static_cast<uint64_t>(rec[q[1]].start)] -
                                    out.positions[static_cast<uint64_t>(rec[q[3]].start)];
        // With both splits usable the shorter diagonal wins, compared by squared length: 9 against
        // 4 picks q1-q3, and a tie keeps q0-q2.
        use_b = linalg::dot(d02, d02) > linalg::dot(d13, d13);
      }
      const int split_a[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
      const int split_b[2][3] = {{q[1], q[2], q[3]}, {q[0], q[1], q[3]}};
      write_corner_triangles(first, use_b ? split_b : split_a, 2);
    } else {
      write_face_triangulation(first, *results[static_cast<uint64_t>(general_index[f])]);
    }
    const TriSource source = sources[static_cast<uint64_t>(e)];
    for_each(count, kSerialSlots, exec, [&](uint64_t i) {
      normals[first + i] = normal;
      out.provenance.tri_sources[first + i] = source;
    });
  }
};

}  // namespace

FaceLoops face_loops(const HalfedgeRecord* records, int32_t a, int32_t b) {
  FaceLoops out;
  // (start, end) -> slot; equal pairs keep their slot order.
  std::multimap<std::pair<int32_t, int32_t>, int32_t> open;
  for (int32_t s = a; s < b; ++s) open.emplace(std::make_pair(records[s].start, records[s].end), s);
  while (!open.empty()) {
    std::vector<int32_t> loop;
    // The first slot stays in the map while the walk runs, so the loop closes by finding it again.
    // A loop may thus pass through its start vertex more than once. Each step erases one slot,
    // which bounds the walk.
    const int32_t first = open.begin()->second;
    int32_t current = first;
    for (;;) {
      loop.push_back(current);
      // INT32_MIN as the end sorts before every real pair, so the search lands on the smallest end
      // among slots starting at this vertex, or on a later vertex if there are none.
      const auto next = open.lower_bound({records[current].end, INT32_MIN});
      if (next == open.end() || next->first.first != records[current].end) {
        // Loops finished earlier stay in the result, so callers must test closed before using
        // them.
        out.closed = false;
        return out;
      }
      current = next->second;
      open.erase(next);
      if (current == first) break;
    }
    out.loops.push_back(std::move(loop));
  }
  return out;
}

void triangulate_faces(Solid::Impl& out, const Vec<int>& face_starts, const HalfedgeRecord* records,
                       const Vec<TriSource>& sources, bool reserved, const ExecutionContext::Impl* exec) {
  (void)reserved;
  if (cancelled(exec)) return;
  out.provenance.tri_sources = Vec<TriSource>();
  const uint64_t faces = face_starts.empty() ? 0 : face_starts.size() - 1;
  const uint64_t slots = faces ? static_cast<uint64_t>(face_starts[faces]) : 0;
  // Positional: the six empty braces stand for new_index through normals, so reordering the fields
  // of Context breaks this line.
  Context c{out, face_starts, records, sources, exec, {}, {}, {}, {}, {}, {}};
  c.new_index.resize(slots, -1);
  c.counts.resize(faces + 1, 0);
  c.general_index.resize(faces, -1);
  for (uint64_t f = 0; f < faces; ++f) {
    if (f && f % kPollEvery == 0 && cancelled(exec)) return;
    const int n = face_starts[f + 1] - face_starts[f];
    int quad[4];
    if (n == 0) c.counts[f] = 0;
    else if (n == 4 && !c.quad_loop(static_cast<int>(f), quad)) c.counts[f] = 0;
    else c.counts[f] = static_cast<uint64_t>(n - 2);
    if (n > 4) {
      c.general_index[f] = static_cast<int>(c.general.size());
      c.general.push_back(static_cast<int>(f));
    }
  }
  if (!c.general.empty()) {
    c.results.resize(c.general.size());
    brim_parallel::poll();
    brim_parallel::run_tasks(c.general.size(), [&](uint64_t i) {
      brim_parallel::poll();
      c.triangulate_general_face(i);
    });
    brim_parallel::poll();
  }
  // A cancelled task leaves its provisional count beside an empty result, so the write pass must
  // not start after it.
  if (cancelled(exec)) return;

  uint64_t total = 0;
  if (faces + 1 <= kSerialNumbering) {
    for (uint64_t f = 0; f <= faces; ++f) {
      const uint64_t n = c.counts[f];
      c.counts[f] = total;
      total += n;
    }
  } else {
    total = brim_parallel::exclusive_scan(c.counts.begin(), c.counts.end());
  }
  const uint64_t halfedges = 3 * total;
  out.halfedges.start_vertex = SharedVec<int>(Vec<int>(halfedges));
  out.halfedges.opposite = SharedVec<int>(Vec<int>(halfedges));
  out.halfedges.prop_vertex = SharedVec<int>(Vec<int>(halfedges));
  // Taken only after the arrays have their final size, since reallocating them would leave these
  // pointers dangling.
  c.start_vertex = out.halfedges.start_vertex.vec().data();
  c.opposite = out.halfedges.opposite.vec().data();
  c.prop_vertex = out.halfedges.prop_vertex.vec().data();
  c.normals.resize(total, linalg::double3{0, 0, 0});
  out.provenance.tri_sources.resize(total, TriSource{0, 0, 0, 0});

  if (faces + 1 > kSerialFaces) {
    brim_parallel::for_range(IndexRange{0, faces, 1}, [&](IndexRange r) {
      for (uint64_t f = r.begin; f < r.end; ++f) c.triangulate_face(f);
    });
  } else if (!cancelled(exec)) {
    for (uint64_t f = 0; f < faces; ++f) {
      if (f && f % kPollEvery == 0 && cancelled(exec)) break;
      c.triangulate_face(f);
    }
  }
  if (cancelled(exec)) return;

  // Needs every face written, because a partner slot usually belongs to another face. If slots 4
  // and 9 are partners with new halfedges 15 and 33, slot 4 sets opposite[15] = 33 and slot 9 the
  // reverse. A partner without a triangle yields -1.
  for_each(slots, kSerialSlots, exec, [&](uint64_t s) {
    const int h = c.new_index[s];
    const int p = records[s].paired;
    if (h >= 0 && p >= 0) c.opposite[h] = c.new_index[static_cast<uint64_t>(p)];
  });
  if (!cancelled(exec)) out.face_normals = std::move(c.normals);
}

}  // namespace brim_boolean
