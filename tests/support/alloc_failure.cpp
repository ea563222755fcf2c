#include "support/alloc_failure.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {

namespace {

template <class T, class A>
std::vector<T> Copy(const A& a) {
  return a.data ? std::vector<T>(a.data, a.data + a.count) : std::vector<T>();
}

// Bit patterns, so that a NaN equals itself.
std::vector<uint32_t> Copy3(const VectorArray& v) {
  std::vector<uint32_t> out;
  for (const FloatArray* a : {&v.x, &v.y, &v.z}) {
    const size_t at = out.size();
    out.resize(at + (a->data ? a->count : 0));
    if (a->data && a->count) std::memcpy(out.data() + at, a->data, a->count * sizeof(float));
  }
  return out;
}

// The same points, faces and corner flags in a record without caches.
void Fresh_copy(const Geometry* g, Geometry* out) {
  const uint64_t faces = g->face_offsets.count ? g->face_offsets.count - 1 : 0;
  std::vector<Vec3> points(VectorArray_length(&g->positions));
  for (uint64_t i = 0; i < points.size(); ++i)
    points[i] = {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
  FaceList list(faces);
  for (uint64_t f = 0; f < faces; ++f)
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c)
      list[f].push_back(static_cast<uint32_t>(g->corner_points.data[c]));
  Mesh_set(out, points, list);
  if (g->corner_flags.count) {
    ASSERT_TRUE(IntArray_resize_zero(&out->corner_flags, g->corner_flags.count));
    std::memcpy(out->corner_flags.data, g->corner_flags.data, g->corner_flags.count * sizeof(int32_t));
  }
}

}  // namespace

MeshState MeshState_of(const Geometry* g) {
  MeshState s;
  s.positions = Copy3(g->positions);
  s.face_offsets = Copy<int32_t>(g->face_offsets);
  s.corner_points = Copy<int32_t>(g->corner_points);
  s.has_normals = g->has_normals ? 1 : 0;
  s.has_uvs = g->has_uvs ? 1 : 0;
  s.has_colors = g->has_colors ? 1 : 0;
  if (s.has_normals) s.normals = Copy3(g->normals);
  if (s.has_uvs) s.uvs = Copy3(g->uvs);
  if (s.has_colors) s.colors = Copy3(g->colors);
  s.corner_flags = Copy<int32_t>(g->corner_flags);
  for (uint64_t i = 0; i < g->attributes.count; ++i) s.attributes.push_back(Attribute_hash(&g->attributes.entries[i]));
  std::sort(s.attributes.begin(), s.attributes.end());
  return s;
}

void Mesh_dress(Geometry* g, bool attributes) {
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t corners = g->corner_points.count;
  const uint64_t faces = Geometry_face_count(g);
  ASSERT_TRUE(VectorArray_resize(&g->normals, points));
  ASSERT_TRUE(VectorArray_resize(&g->colors, points));
  for (uint64_t i = 0; i < points; ++i) {
    const float t = static_cast<float>(i);
    VectorArray_set(&g->normals, i, i % 2 ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{0.6f, 0.0f, 0.8f});
    VectorArray_set(&g->colors, i, Vec3{0.01f * t, 1.0f - 0.02f * t, 0.5f});
  }
  ASSERT_TRUE(VectorArray_resize(&g->uvs, corners));
  ASSERT_TRUE(IntArray_resize_zero(&g->corner_flags, corners));
  for (uint64_t c = 0; c < corners; ++c) {
    VectorArray_set(&g->uvs, c, Vec3{0.1f * static_cast<float>(c), 0.5f, 0.0f});
    g->corner_flags.data[c] = c % 3 == 0 ? 1 : 0;
  }
  g->has_normals = g->has_uvs = g->has_colors = 1;
  if (!attributes) return;
  AttributeEntry* weight = Geometry_ensure_attribute(g, "weight", kAttributeFloat, kGeometryDomainPoint);
  AttributeEntry* tag = Geometry_ensure_attribute(g, "tag", kAttributeInt64, kGeometryDomainFace);
  AttributeEntry* seam = Geometry_ensure_attribute(g, "seam", kAttributeFloat3, kGeometryDomainCorner);
  ASSERT_TRUE(weight && tag && seam);
  for (uint64_t i = 0; i < points; ++i) static_cast<float*>(weight->data)[i] = 1.0f + static_cast<float>(i);
  for (uint64_t f = 0; f < faces; ++f) static_cast<int64_t*>(tag->data)[f] = 100 + static_cast<int64_t>(f);
  for (uint64_t c = 0; c < 3 * corners; ++c) static_cast<float*>(seam->data)[c] = 0.25f * static_cast<float>(c);
}

std::string MeshState_difference(const MeshState& a, const MeshState& b) {
  std::string out;
  auto note = [&](bool differs, const char* what) {
    if (differs) out += std::string(" ") + what;
  };
  note(a.positions != b.positions, "positions");
  note(a.face_offsets != b.face_offsets, "face_offsets");
  note(a.corner_points != b.corner_points, "corner_points");
  note(a.has_normals != b.has_normals || a.normals != b.normals, "normals");
  note(a.has_uvs != b.has_uvs || a.uvs != b.uvs, "uvs");
  note(a.has_colors != b.has_colors || a.colors != b.colors, "colors");
  note(a.corner_flags != b.corner_flags, "corner_flags");
  note(a.attributes != b.attributes, "attributes");
  return out.empty() ? " nothing" : out;
}

::testing::AssertionResult Mesh_caches_valid(Geometry* g) {
  Mesh fresh;
  Fresh_copy(g, fresh.get());
  if (g->topology_valid && EdgeTopology_matches(&g->topology, g)) {
    EdgeTopology t;
    EdgeTopology_init(&t);
    if (!EdgeTopology_build(fresh.get(), &t)) return ::testing::AssertionFailure() << "no memory for the check";
    const bool same = t.edge_count == g->topology.edge_count &&
                      Copy<int32_t>(t.edges) == Copy<int32_t>(g->topology.edges) &&
                      Copy<int32_t>(t.corner_edges) == Copy<int32_t>(g->topology.corner_edges);
    EdgeTopology_free(&t);
    if (!same) return ::testing::AssertionFailure() << "the cached edge topology is stale";
  }
  if (g->face_kind != 0 && g->face_kind != static_cast<uint32_t>(Geometry_face_kind(fresh.get())))
    return ::testing::AssertionFailure() << "the cached face kind is stale";
  return ::testing::AssertionSuccess();
}

HeapFailScope::HeapFailScope(uint64_t n) : serial_before_(Parallel_set_serial(1)) { Heap_fail_nth(n); }

HeapFailScope::~HeapFailScope() {
  Heap_fail_nth(0);
  Parallel_set_serial(serial_before_);
}

bool HeapFailScope::refused() const { return Heap_fail_pending() == 0; }

uint64_t AllocFailure_sweep(const AllocFailureCase& c) {
  SCOPED_TRACE(c.name);
  MeshState before, after;
  {
    Mesh m;
    c.build(m.get());
    before = MeshState_of(m.get());
    EXPECT_EQ(c.run(m.get()), 1) << "the unhindered run fails";
    after = MeshState_of(m.get());
    EXPECT_NE(after, before) << "the unhindered run changes nothing, so the sweep would prove nothing";
  }
  constexpr uint64_t kMostRounds = 1u << 20;
  for (uint64_t n = 1; n < kMostRounds; ++n) {
    Mesh m;
    c.build(m.get());
    int status;
    bool refused;
    {
      HeapFailScope fail(n);
      status = c.run(m.get());
      refused = fail.refused();
    }
    const MeshState now = MeshState_of(m.get());
    const ::testing::AssertionResult caches = Mesh_caches_valid(m.get());
    EXPECT_TRUE(caches) << "allocation " << n;
    if (!refused) {
      EXPECT_EQ(status, 1) << "allocation " << n << " was never asked for, yet the run fails";
      EXPECT_TRUE(now == after) << "allocation " << n << " was never asked for, yet the result differs in"
                                << MeshState_difference(now, after);
      return n - 1;
    }
    bool sound;
    if (status == 1) {
      // Success after a refusal is fine only when a fallback made the same
      // result; an operation without a status may also have left the mesh.
      sound = now == after || (!c.reports_failure && now == before);
      EXPECT_TRUE(sound) << "allocation " << n << " refused: success reported, but the mesh differs from the result in"
                         << MeshState_difference(now, after) << " and from the input in"
                         << MeshState_difference(now, before);
    } else {
      sound = c.reports_failure && now == before;
      EXPECT_TRUE(c.reports_failure) << "status " << status << " from an operation without one";
      EXPECT_TRUE(now == before) << "allocation " << n << " refused: failure reported, but the mesh changed in"
                                 << MeshState_difference(now, before);
    }
    // The first unsound round says enough; later ones mostly repeat it.
    if (!sound || !caches) return n;
  }
  ADD_FAILURE() << "still allocating after " << kMostRounds << " rounds";
  return kMostRounds;
}

namespace {

// One refused round and the unrefused call after it; false when either is
// unsound.
bool Refusal_round(uint64_t n, const CallOutcome& full, const RefusalRun& run, const FailureAnswer& is_failure,
                   bool* refused) {
  const CallOutcome got = run(n, refused);
  if (!*refused) {
    EXPECT_TRUE(got == full) << "allocation " << n << " was never asked for, yet the outcome differs in"
                             << MeshState_difference(got.mesh, full.mesh);
    return got == full;
  }
  const bool sound = got == full || is_failure(got);
  EXPECT_TRUE(sound) << "allocation " << n << " refused: answer " << got.answer << (got.null ? " (NULL)" : "")
                     << ", neither the result nor the failure answer; differs from the result in"
                     << MeshState_difference(got.mesh, full.mesh) << " (" << got.message << ")";
  bool again_refused = false;
  const CallOutcome again = run(0, &again_refused);
  EXPECT_TRUE(again == full) << "allocation " << n << " refused: the same call made again unrefused differs in"
                             << MeshState_difference(again.mesh, full.mesh);
  return sound && again == full;
}

}  // namespace

uint64_t Refusal_sweep(const std::string& what, const RefusalRun& run, const FailureAnswer& is_failure,
                       uint64_t most) {
  SCOPED_TRACE(what);
  bool refused = false;
  const CallOutcome full = run(0, &refused);
  EXPECT_FALSE(is_failure(full)) << "the unrefused call fails (" << full.message << "), so the sweep proves nothing";
  constexpr uint64_t kMostRounds = 1u << 20;
  if (most == 0) {
    for (uint64_t n = 1; n < kMostRounds; ++n) {
      if (!Refusal_round(n, full, run, is_failure, &refused)) return n;
      if (!refused) return n - 1;
    }
    ADD_FAILURE() << "still allocating after " << kMostRounds << " rounds";
    return kMostRounds;
  }
  // The count: the last n that is still reached.
  uint64_t lo = 0, hi = 1;
  for (; hi < kMostRounds; lo = hi, hi *= 2) {
    (void)run(hi, &refused);
    if (!refused) break;
  }
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (void)run(mid, &refused);
    (refused ? lo : hi) = mid;
  }
  const uint64_t count = lo;
  std::vector<uint64_t> rounds;
  for (uint64_t n = 1; n <= count; ++n)
    if (count <= most + 18 || n <= 12 || n + 6 > count) rounds.push_back(n);
  if (count > most + 18) {
    Rng draw(count);
    for (uint64_t k = 0; k < most; ++k) rounds.push_back(13 + draw.next() % (count - 18));
  }
  for (uint64_t n : rounds)
    if (!Refusal_round(n, full, run, is_failure, &refused)) return count;
  EXPECT_TRUE(Refusal_round(count + 1, full, run, is_failure, &refused) && !refused)
      << "allocation " << count + 1 << " is past the call's count, yet it was asked for";
  return count;
}

}  // namespace brim::test
