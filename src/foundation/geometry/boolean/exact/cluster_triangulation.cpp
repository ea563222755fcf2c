// One coplanar cluster triangulated in its first member's projection: the
// members' corners, the points on their sides and inside them, the sides as
// constraints when there are several members, the cuts of other triangles;
// then which members cover each triangle, by flooding across the member
// sides from the enclosing triangle.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "runtime/os/os.h"

namespace gbx {

namespace {

constexpr const char* kClusterSource = "src/foundation/geometry/boolean/exact/cluster_triangulation";
constexpr int kSiteSideTaken = 957;
constexpr int kSiteSideEdge = 962;
constexpr int kSiteSegmentEnd = 1017;
constexpr int kSiteNoStart = 1098;
constexpr int kSiteConflict = 1123;
constexpr int kSiteEnclosing = 1138;
constexpr int kSiteCrossing = 823;
constexpr int32_t kStageCdt = 1;
constexpr size_t kLinearPairs = 64;
constexpr uint64_t kEnclosingId = ~uint64_t{0};

// Point id to triangulation vertex: a linear list while small, a hash map
// beside it from the 65th pair on.
class VertexMap {
 public:
  int32_t find(uint32_t id) const {
    if (pairs_.size() <= kLinearPairs) {
      for (const auto& [key, v] : pairs_)
        if (key == id) return v;
      return -1;
    }
    const auto it = hashed_.find(id);
    return it == hashed_.end() ? -1 : it->second;
  }
  void insert(uint32_t id, int32_t v) {
    pairs_.emplace_back(id, v);
    if (pairs_.size() == kLinearPairs + 1) {
      for (const auto& [key, value] : pairs_) hashed_.emplace(key, value);
    } else if (pairs_.size() > kLinearPairs + 1) {
      hashed_.emplace(id, v);
    }
  }
  void clear() {
    pairs_.clear();
    hashed_.clear();
  }

 private:
  struct Fnv {
    size_t operator()(uint32_t key) const {
      uint32_t h = 2166136261u;
      for (int i = 0; i < 4; ++i) h = (h ^ ((key >> (8 * i)) & 0xffu)) * 16777619u;
      return h;
    }
  };
  HeapVector<std::pair<uint32_t, int32_t>> pairs_;
  std::unordered_map<uint32_t, int32_t, Fnv> hashed_;
};

// Per thread, for the thread's life: pool threads live for the process, so
// the arrays keep the capacity of the largest cluster the thread met.
struct ClusterWorkspace {
  Cdt cdt;
  VertexMap map;
  HeapVector<int32_t> representatives;

  int32_t vertex_for(const PointStore& store, uint32_t point) {
    const int32_t found = map.find(point);
    if (found >= 0) return found;
    const int32_t v = static_cast<int32_t>(cdt.add_vertex(store.points[point], point));
    map.insert(point, v);
    return v;
  }
  void set_representative(int32_t v, int32_t rep) {
    if (static_cast<size_t>(v) >= representatives.size()) representatives.resize(static_cast<size_t>(v) + 1, -1);
    representatives[static_cast<size_t>(v)] = rep;
  }
  int32_t representative(int32_t v) const {
    while (v >= 0 && static_cast<size_t>(v) < representatives.size()) {
      const int32_t r = representatives[static_cast<size_t>(v)];
      if (r == -1 || r == v) break;
      v = r;
    }
    return v;
  }
  // Inserts v and records what stands for it.
  void insert(int32_t v) { set_representative(v, cdt.insert_point(static_cast<uint32_t>(v))); }
};


const char* const kPhaseNames[5] = {"c.init", "c.points", "c.segments", "c.debug", "c.output"};
std::atomic<int64_t> g_phase_ns[5];

int64_t now_ns() { return static_cast<int64_t>(brim::Clock_now_ms() * 1e6); }

struct ClusterClock {
  bool on;
  int64_t start;
  ClusterClock() : on(profile_enabled()), start(on ? now_ns() : 0) {}
  void lap(int index) {
    if (!on) return;
    const int64_t now = now_ns();
    g_phase_ns[index].fetch_add(now - start, std::memory_order_relaxed);
    start = now;
  }
};

// Adds the output phase's time however the phase ends.
struct OutputLap {
  ClusterClock* clock;
  ~OutputLap() { clock->lap(4); }
};

void cluster_anomaly(ClusterResult& result, int site) {
  report_anomaly(kClusterSource, site);
  ++result.anomalies;
}

}  // namespace

// Moves the five phase totals of the cluster triangulations into `laps`.
void take_cluster_laps(LapList& laps) {
  for (int i = 0; i < 5; ++i)
    laps.add(kPhaseNames[i], static_cast<double>(g_phase_ns[i].exchange(0, std::memory_order_relaxed)) * 1e-6);
}

void Builder::append_sources(ClusterResult& result, uint32_t triangle, int32_t sign) const {
  const PointStore& st = *store_;
  for (uint32_t i = st.fold_offsets[triangle]; i < st.fold_offsets[triangle + 1]; ++i) {
    result.source_ids.push_back(st.fold_members[i]);
    result.source_signs.push_back(static_cast<int8_t>(st.fold_signs[i] * sign));
  }
}

bool Builder::TpiMaker::make_point(const ConstraintSource* a, uint32_t a_count, const ConstraintSource* b,
                                   uint32_t b_count, PointRecord& record, uint64_t& id) {
  auto cutter = [](const ConstraintSource* s, uint32_t n) -> int64_t {
    for (uint32_t i = 0; i < n; ++i)
      if (s[i].kind == kSourcePlane) return s[i].value;
    return -1;
  };
  const int64_t ta = cutter(a, a_count), tb = cutter(b, b_count);
  if (ta < 0 || tb < 0 || ta == tb || ta == plane || tb == plane) {
    report_anomaly(kClusterSource, kSiteCrossing);
    ++*anomaly_count;
    return false;
  }
  std::array<uint32_t, 3> triple = {plane, static_cast<uint32_t>(ta), static_cast<uint32_t>(tb)};
  std::sort(triple.begin(), triple.end());
  PointRecord r{};
  r.kind = kTpi;
  const double* t[9];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      r.refs[3 * i + k] = builder->folded_triangles[3 * uint64_t{triple[i]} + k];
      t[3 * i + k] = builder->store_->entry(r.refs[3 * i + k]);
    }
  tpi_approx(t, r);
  record = r;
  id = kNewPointBit | result->new_points.size();
  result->new_points.push_back(r);
  result->new_point_planes.push_back(triple);
  return true;
}

// One cluster's triangulation in the thread's workspace, step by step.
struct Builder::ClusterRun {
  const Builder& b;
  const PointStore& st;
  const HeapVector<uint32_t>& members;
  ClusterResult& result;
  ClusterWorkspace& ws;
  Cdt& cdt;
  const uint32_t first;
  const int u, v;  // the projection's axes
  const size_t nm;
  HeapVector<int32_t> signs;  // per member: its orientation in the projection

  // Called per point and per triangle inside the steps' loops, so forced inline.
  [[gnu::always_inline]] uint32_t corner_of(uint32_t tri, int k) const {
    return b.folded_triangles[3 * uint64_t{tri} + static_cast<uint32_t>(k)];
  }
  [[gnu::always_inline]] const HeapVector<uint32_t>& side_chain(uint32_t tri, int k) const {
    return b.edge_chains[b.corner_edges[3 * uint64_t{tri} + static_cast<uint32_t>(k)]];
  }
  [[gnu::always_inline]] void insert_new(uint32_t p) {
    if (ws.map.find(p) >= 0) return;
    ws.insert(ws.vertex_for(st, p));
  }
  [[gnu::always_inline]] bool touches_enclosing(uint32_t t) const {
    return cdt.corner(t, 0) < 3 || cdt.corner(t, 1) < 3 || cdt.corner(t, 2) < 3;
  }
  [[gnu::always_inline]] void emit(uint32_t t) {
    result.source_starts.push_back(static_cast<uint32_t>(result.source_ids.size()));
    for (int k = 0; k < 3; ++k) result.corner_ids.push_back(cdt.vertices[cdt.corner(t, k)].id);
  }

  void measure_signs();
  void seed();
  void seed_lone_triangle();
  void seed_enclosing_triangle();
  void insert_points();
  void insert_lone_sides();
  void insert_constraints();
  void constrain_member_sides(TpiMaker& maker);
  void constrain_cuts(TpiMaker& maker);
  void dump() const;
  void emit_triangles();
  void emit_lone_triangle();
  bool flood_coverage(HeapVector<HeapVector<uint32_t>>& sets);
  void emit_covered(const HeapVector<HeapVector<uint32_t>>& sets);
};

void Builder::ClusterRun::measure_signs() {
  signs.resize(nm);
  for (size_t j = 0; j < nm; ++j) {
    const double* p[3];
    for (int k = 0; k < 3; ++k) p[k] = b.point(b.folded_triangles[3 * uint64_t{members[j]} + k]);
    signs[j] = orient2d_explicit(p[0][u], p[0][v], p[1][u], p[1][v], p[2][u], p[2][v]);
  }
}

// A lone member is its own triangulation, counter-clockwise.
void Builder::ClusterRun::seed_lone_triangle() {
  int32_t c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = ws.vertex_for(st, corner_of(first, k));
    ws.set_representative(c[k], c[k]);
  }
  if (signs[0] > 0)
    cdt.init_triangle(uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]));
  else
    cdt.init_triangle(uint32_t(c[0]), uint32_t(c[2]), uint32_t(c[1]));
}

// Several members start from a triangle enclosing all their corners by a
// wide margin, on integer coordinates; the corners go in.
void Builder::ClusterRun::seed_enclosing_triangle() {
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (const uint32_t m : members)
    for (int k = 0; k < 3; ++k) {
      const double* p = b.point(corner_of(m, k));
      lo[0] = std::min(lo[0], p[u]);
      lo[1] = std::min(lo[1], p[v]);
      hi[0] = std::max(hi[0], p[u]);
      hi[1] = std::max(hi[1], p[v]);
    }
  const double cx = std::floor((hi[0] + lo[0]) * 0.5), cy = std::floor((hi[1] + lo[1]) * 0.5);
  const double r = std::ceil((std::max(hi[0] - lo[0], hi[1] - lo[1]) + 1) * 4);
  const double at[3][2] = {{cx - r, cy - r}, {cx + r, cy - r}, {cx, cy + r}};
  for (int i = 0; i < 3; ++i) {
    PointRecord rec{};
    double xyz[3] = {0, 0, 0};
    xyz[u] = at[i][0];
    xyz[v] = at[i][1];
    rec.x = xyz[0];
    rec.y = xyz[1];
    rec.z = xyz[2];
    const uint32_t e = cdt.add_vertex(rec, kEnclosingId - static_cast<uint64_t>(i));
    ws.set_representative(static_cast<int32_t>(e), static_cast<int32_t>(e));
  }
  cdt.init_triangle(0, 1, 2);
  for (const uint32_t m : members)
    for (int k = 0; k < 3; ++k) insert_new(corner_of(m, k));
}

void Builder::ClusterRun::seed() {
  if (nm == 1)
    seed_lone_triangle();
  else
    seed_enclosing_triangle();
}

// A lone member's side points split its sides in chain order, so the sides
// stay edges without constraints.
void Builder::ClusterRun::insert_lone_sides() {
  for (int k = 0; k < 3; ++k) {
    const HeapVector<uint32_t>& chain = side_chain(first, k);
    if (chain.empty()) continue;
    const uint32_t edge = b.corner_edges[3 * uint64_t{first} + static_cast<uint32_t>(k)];
    int32_t start = ws.map.find(b.edge_vertices[2 * uint64_t{edge}]);
    const int32_t end = ws.map.find(b.edge_vertices[2 * uint64_t{edge} + 1]);
    for (const uint32_t p : chain) {
      if (ws.map.find(p) >= 0) {
        cluster_anomaly(result, kSiteSideTaken);
        continue;
      }
      const int32_t pv = ws.vertex_for(st, p);
      if (!cdt.insert_on_edge(uint32_t(start), uint32_t(end), uint32_t(pv))) {
        cluster_anomaly(result, kSiteSideEdge);
        continue;
      }
      ws.set_representative(pv, pv);
      start = pv;
    }
  }
}

// Points on the member sides, then inside the members.
void Builder::ClusterRun::insert_points() {
  if (nm == 1) {
    insert_lone_sides();
  } else {
    for (const uint32_t m : members)
      for (int k = 0; k < 3; ++k)
        for (const uint32_t p : side_chain(m, k)) insert_new(p);
  }
  for (const uint32_t m : members)
    for (uint32_t i = b.face_point_offsets[m]; i < b.face_point_offsets[m + 1]; ++i) insert_new(b.face_point_ids[i]);
}

// Each member's sides, through their chain points, as constraints naming the
// edge and the member.
void Builder::ClusterRun::constrain_member_sides(TpiMaker& maker) {
  HeapVector<uint32_t> chain;
  for (size_t j = 0; j < nm; ++j) {
    const uint32_t m = members[j];
    for (int k = 0; k < 3; ++k) {
      const uint32_t edge = b.corner_edges[3 * uint64_t{m} + static_cast<uint32_t>(k)];
      const uint32_t a = corner_of(m, k), c = corner_of(m, (k + 1) % 3);
      const HeapVector<uint32_t>& pts = b.edge_chains[edge];
      chain.assign(1, a);
      if (b.edge_vertices[2 * uint64_t{edge}] == a)
        chain.insert(chain.end(), pts.begin(), pts.end());
      else
        chain.insert(chain.end(), pts.rbegin(), pts.rend());
      chain.push_back(c);
      const ConstraintSource sources[2] = {{kSourceEdge, edge}, {kSourceMember, static_cast<uint32_t>(j)}};
      for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const int32_t r1 = ws.representative(ws.map.find(chain[i]));
        const int32_t r2 = ws.representative(ws.map.find(chain[i + 1]));
        if (r1 >= 0 && r2 >= 0 && r1 != r2) cdt.insert_constraint(uint32_t(r1), uint32_t(r2), sources, 2, maker);
      }
    }
  }
}

// The cuts of other triangles across the members, each naming the cutting
// cluster's plane.
void Builder::ClusterRun::constrain_cuts(TpiMaker& maker) {
  for (const uint32_t m : members)
    for (uint32_t i = b.segment_offsets[m]; i < b.segment_offsets[m + 1]; ++i) {
      const SegmentRecord& s = b.segment_records[i];
      const int32_t vp = ws.map.find(static_cast<uint32_t>(s.p)), vq = ws.map.find(static_cast<uint32_t>(s.q));
      if (vp < 0 || vq < 0) {
        cluster_anomaly(result, kSiteSegmentEnd);
        continue;
      }
      const int32_t r1 = ws.representative(vp), r2 = ws.representative(vq);
      const ConstraintSource source = {kSourcePlane, b.cluster_root[s.other]};
      if (r1 != r2) cdt.insert_constraint(uint32_t(r1), uint32_t(r2), &source, 1, maker);
    }
}

// The constraints, crossings made as they meet; the triangulation's
// anomalies and merges go to the result.
void Builder::ClusterRun::insert_constraints() {
  TpiMaker maker(&b, &result, first, &result.anomalies);
  if (nm > 1) constrain_member_sides(maker);
  constrain_cuts(maker);
  result.anomalies += cdt.anomalies;
  result.merges = cdt.merges;
}

// The cluster's input and triangulation on standard error, for the cluster
// the dump switch names.
void Builder::ClusterRun::dump() const {
  std::fprintf(stderr, "cluster %u members:", first);
  for (size_t j = 0; j < nm; ++j)
    std::fprintf(stderr, " [%zu]g%u(%u %u %u)s%d", j, members[j], corner_of(members[j], 0), corner_of(members[j], 1),
                 corner_of(members[j], 2), signs[j]);
  std::fprintf(stderr, "\n");
  for (const uint32_t m : members)
    for (int k = 0; k < 3; ++k) {
      const uint32_t edge = b.corner_edges[3 * uint64_t{m} + static_cast<uint32_t>(k)];
      std::fprintf(stderr, "  g%u edge %u (%u-%u):", m, edge, b.edge_vertices[2 * uint64_t{edge}],
                   b.edge_vertices[2 * uint64_t{edge} + 1]);
      for (const uint32_t p : b.edge_chains[edge]) std::fprintf(stderr, " %u", p);
      std::fprintf(stderr, "\n");
    }
  for (const uint32_t m : members) {
    std::fprintf(stderr, "  g%u interior:", m);
    for (uint32_t i = b.face_point_offsets[m]; i < b.face_point_offsets[m + 1]; ++i)
      std::fprintf(stderr, " %u", b.face_point_ids[i]);
    std::fprintf(stderr, " segs:");
    for (uint32_t i = b.segment_offsets[m]; i < b.segment_offsets[m + 1]; ++i)
      std::fprintf(stderr, " (%llu,%llu src%u)", static_cast<unsigned long long>(b.segment_records[i].p),
                   static_cast<unsigned long long>(b.segment_records[i].q), b.segment_records[i].other);
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "  merges:");
  for (const auto& [x, y] : cdt.merges)
    std::fprintf(stderr, " %llu=%llu", static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
  std::fprintf(stderr, "\n  cdt tris:");
  for (uint32_t t = 0; t < cdt.triangle_count(); ++t) {
    std::fprintf(stderr, " (");
    for (int k = 0; k < 3; ++k) {
      const uint64_t vid = cdt.vertices[cdt.corner(t, k)].id;
      const uint32_t mark = cdt.marks[3 * uint64_t{t} + static_cast<uint32_t>(k)];
      std::fprintf(stderr, "%s%lld%s", k ? " " : "", vid > 0xffffffffull ? -1LL : static_cast<long long>(vid),
                   mark ? "*" : "");
      if (mark) {
        const Cdt::ConstraintEntry e = cdt.constraint_table[mark];
        for (uint32_t i = 0; i < e.count; ++i)
          std::fprintf(stderr, "%c%u", kSourceLetters[cdt.source_pool[e.first + i].kind % 3],
                       cdt.source_pool[e.first + i].value);
      }
    }
    std::fprintf(stderr, ")");
  }
  std::fprintf(stderr, "\n");
}

// Every triangle of a lone member's triangulation is covered by the member.
void Builder::ClusterRun::emit_lone_triangle() {
  const uint32_t n = cdt.triangle_count();
  result.corner_ids.reserve(3 * uint64_t{n});
  for (uint32_t t = 0; t < n; ++t) {
    emit(t);
    b.append_sources(result, first, signs[0]);
  }
}

// Which members cover each triangle: flooding from a triangle on the
// enclosing one, crossing a member's side toggles that member. False when no
// triangle touches the enclosing corners.
bool Builder::ClusterRun::flood_coverage(HeapVector<HeapVector<uint32_t>>& sets) {
  const uint32_t n = cdt.triangle_count();
  uint32_t start = n;
  for (uint32_t t = 0; t < n && start == n; ++t)
    if (touches_enclosing(t)) start = t;
  if (start == n) {
    cluster_anomaly(result, kSiteNoStart);
    return false;
  }
  sets.resize(n);
  HeapVector<uint8_t> visited(n, 0);
  std::deque<uint32_t> queue;
  visited[start] = 1;
  queue.push_back(start);
  HeapVector<uint32_t> copy;
  while (!queue.empty()) {
    const uint32_t t = queue.front();
    queue.pop_front();
    for (int k = 0; k < 3; ++k) {
      const int32_t m = cdt.neighbors[3 * uint64_t{t} + static_cast<uint32_t>(k)];
      if (m < 0) continue;
      copy = sets[t];
      const uint32_t mark = cdt.marks[3 * uint64_t{t} + static_cast<uint32_t>(k)];
      if (mark) {
        const Cdt::ConstraintEntry e = cdt.constraint_table[mark];
        for (uint32_t i = 0; i < e.count; ++i) {
          const ConstraintSource& s = cdt.source_pool[e.first + i];
          if (s.kind != kSourceMember) continue;
          const auto it = std::find(copy.begin(), copy.end(), s.value);
          if (it != copy.end())
            copy.erase(it);
          else
            copy.push_back(s.value);
        }
        std::sort(copy.begin(), copy.end());
      }
      const uint32_t mi = static_cast<uint32_t>(m);
      if (!visited[mi]) {
        visited[mi] = 1;
        sets[mi] = copy;
        queue.push_back(mi);
      } else if (sets[mi] != copy) {
        cluster_anomaly(result, kSiteConflict);
        if (debug_enabled()) std::fprintf(stderr, "  coverage conflict in cluster %u\n", first);
      }
    }
  }
  return true;
}

// The covered triangles with their members' sources; one on the enclosing
// corners is an anomaly and left out.
void Builder::ClusterRun::emit_covered(const HeapVector<HeapVector<uint32_t>>& sets) {
  const uint32_t n = cdt.triangle_count();
  for (uint32_t t = 0; t < n; ++t) {
    if (sets[t].empty()) continue;
    if (touches_enclosing(t)) {
      cluster_anomaly(result, kSiteEnclosing);
      continue;
    }
    emit(t);
    for (const uint32_t k : sets[t]) b.append_sources(result, members[k], signs[k]);
  }
}

void Builder::ClusterRun::emit_triangles() {
  result.source_starts.clear();
  if (nm == 1) {
    emit_lone_triangle();
    return;
  }
  HeapVector<HeapVector<uint32_t>> sets;
  if (flood_coverage(sets)) emit_covered(sets);
}

void Builder::triangulate_cluster(const HeapVector<uint32_t>& members, ClusterResult& result) const {
  *stage_tag_slot() = kStageCdt;
  ClusterClock clock;
  const PointStore& st = *store_;
  const uint32_t first = members[0];
  const int drop = axis[first];
  result.first_member = first;
  result.axis = static_cast<uint8_t>(drop);

  // Kept per thread across clusters; an object with a destructor, so not a
  // plain thread_local (the Windows toolchain would free it first).
  ClusterWorkspace& ws = *brim::OsThreadObject<ClusterWorkspace>::get();
  ws.cdt.reset(&st, drop);
  ws.map.clear();
  ws.representatives.clear();
  ClusterRun run{*this, st, members, result, ws, ws.cdt, first, (drop + 1) % 3, (drop + 2) % 3, members.size(), {}};
  run.measure_signs();
  run.seed();
  clock.lap(0);
  run.insert_points();
  clock.lap(1);
  run.insert_constraints();
  clock.lap(2);
  const int32_t dump = cluster_to_dump();
  if (dump >= 0 && static_cast<uint32_t>(dump) == first) run.dump();
  clock.lap(3);
  OutputLap output_lap{&clock};
  run.emit_triangles();
}

}  // namespace gbx
