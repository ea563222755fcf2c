// The isotropic remesher's driver: input checks, the optional weld, the
// build of the working mesh, the cycle schedule, the final relocation, the
// output and the transfer of the input's channels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "geometry/triangulate/triangulate.h"
#include "geometry/weld/weld.h"
#include "meshops/transfer/transfer.h"
#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// An equilateral triangle of edge L has this times L squared as its area, so Set_up_sizing turns a
// face count into an edge length and back by one division each way.
constexpr double kEquilateralArea = 0.4330127018922193;  // area of the unit equilateral triangle
constexpr float kH0Factor = 1.07f;
// The ratio constants are squares: 0.64 is 0.8 squared, 1.7778 is 4/3 squared, and
// kFirstSplitRatioSq below, 2.25, is 1.5 squared. Changing one means squaring the length ratio
// wanted.
constexpr float kShortRatioSq = 0.64000005f;
constexpr float kLongRatioSq = 1.7777779f;
constexpr float kSizeScaleStart = 1.08f;
constexpr float kFirstSplitRatioSq = 2.25f;
constexpr float kTJunctionTolerance = 1e-5f;
// Live faces from which Decide_parallel sets the mesh's parallel flag.
constexpr uint32_t kParallelFaces = 4096;
// The partition grid is laid out for a fixed 16 threads whatever the pool
// holds, so that the same input always meets the same partitions.
constexpr uint32_t kGridThreads = 16;
constexpr uint32_t kSlotsPerThread = 16;
constexpr float kCellH0Factor = 24.0f;
constexpr double kCellAreaPerThread = 48.0;
// The repetition counts are upper bounds. The loops that use them leave early once a round finds
// nothing to do, and collapse already when a round does too little.
constexpr uint32_t kSplitRepetitions = 12;
constexpr uint32_t kFirstCollapseRepetitions = 16;
constexpr uint32_t kCollapseRepetitions = 4;
constexpr uint32_t kFirstFlipRepetitions = 3;
constexpr uint32_t kFlipRepetitions = 2;
constexpr uint32_t kPruneIterations = 8;
constexpr uint32_t kTJunctionRepetitions = 3;
constexpr uint32_t kDefaultFaceLimit = 4000000;
constexpr uint32_t kMaxFaceLimit = 16000000;
constexpr uint32_t kMaxIterations = 32;
constexpr float kDegreesToRadians = 0.017453292f;

// Items per chunk for the pool. Most can be tuned freely, but the two loops in Load that share
// kCopyChunk must use the same value, and kAreaChunk fixes how the area's floating-point sum is
// grouped.
constexpr uint64_t kLoadGrain = 16384;
constexpr uint64_t kCheckGrain = 65536;
constexpr uint64_t kCopyChunk = 65536;
constexpr uint64_t kAreaChunk = 65536;
constexpr uint64_t kValenceGrain = 4096;
constexpr uint64_t kNormalGrain = 2048;
constexpr uint64_t kPartitionGrain = 8192;
constexpr uint64_t kFeatureFaceGrain = 8192;
constexpr uint64_t kFeatureEdgeGrain = 16384;
constexpr uint64_t kClassifyGrain = 8192;

// The values are also offsets: Pass adds the kind to the base of the call, time and gathered
// counters, and kPassNames is indexed with it. Renumbering a kind or adding one means changing the
// names and the loop over four kinds in Print_run_lines too.
enum PassKind : uint32_t { kSplit = 0, kCollapse = 1, kFlip = 2, kShorten = 3 };
const char* const kPassNames[4] = {"split", "collapse", "flip", "shorten"};

// The input checks; any failure gives the empty result.
bool Input_valid(const Geometry& g) {
  // A cancel set before the start is treated like bad input, so nothing has been allocated for the
  // working mesh yet.
  if (Parallel_is_cancelled()) return false;
  const uint64_t n = g.positions.x.count;
  if (g.positions.y.count != n || g.positions.z.count != n) return false;
  const uint64_t corners = g.corner_points.count;
  // Vertex and corner numbers are held in 32 bits from here on; Load narrows the counts without
  // checking them again.
  if (n > 0xFFFFFFFFull || corners > 0xFFFFFFFFull) return false;
  if (n > 0 && (!g.positions.x.data || !g.positions.y.data || !g.positions.z.data)) return false;
  // There is one offset more than there are faces. An empty offset array counts as zero faces
  // instead of wrapping around in the subtraction.
  const uint64_t faces = g.face_offsets.count ? g.face_offsets.count - 1 : 0;
  if (faces > 0) {
    if (!g.face_offsets.data || (corners > 0 && !g.corner_points.data)) return false;
    // Pins both ends of the offsets: two quads need 0, 4, 8 with 8 corners. A negative last offset
    // becomes a huge unsigned number and fails here.
    if (g.face_offsets.data[0] != 0 || static_cast<uint64_t>(g.face_offsets.data[faces]) != corners) return false;
  }
  if (n < 3 || faces == 0) return false;
  // Each check is an OR of per-element faults, exact under any grouping.
  auto any = [](uint64_t count, auto&& bad) {
    return Parallel_reduce(
               0, count, kCheckGrain, uint32_t{0},
               [&](uint32_t, uint64_t lo, uint64_t hi, uint32_t& found) {
                 // The test on found ends a chunk at its first fault; the answer is the same,
                 // since one fault is enough to refuse the mesh.
                 for (uint64_t i = lo; i < hi && !found; ++i) found |= bad(i) ? 1u : 0u;
               },
               [](uint32_t& into, const uint32_t& from) { into |= from; }) != 0;
  };
  const float* x = g.positions.x.data;
  const float* y = g.positions.y.data;
  const float* z = g.positions.z.data;
  if (any(n, [&](uint64_t i) { return !std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]); }))
    return false;
  const int32_t* off = g.face_offsets.data;
  // With the first and last offset pinned above, offsets that never decrease also prove that each
  // face's range lies inside the corner array.
  if (any(faces, [&](uint64_t f) { return off[f + 1] < off[f]; })) return false;
  const int32_t* cp = g.corner_points.data;
  // The cast folds the test for negative corners into the range test: -1 becomes 4294967295, which
  // is never below n.
  return !any(corners, [&](uint64_t c) { return static_cast<uint32_t>(cp[c]) >= n; });
}

bool All_triangles(const Geometry& g) {
  const uint64_t faces = Geometry_face_count(&g);
  // The right total is not enough: a quad followed by a two-corner face has 6 corners for 2 faces
  // as well, but offsets 0, 4, 6 instead of 0, 3, 6. The loop below catches that, so Load may use
  // the corner array directly as a triangle list.
  if (g.corner_points.count != 3 * faces) return false;
  for (uint64_t f = 0; f <= faces; ++f)
    if (static_cast<uint64_t>(g.face_offsets.data[f]) != 3 * f) return false;
  return true;
}

// The positions, faces and corner flags of a mesh, for the weld copy of a
// geometry-only run.
bool Copy_shape(const Geometry& src, Geometry* dst) {
  // Copying stops at the first refused array and leaves the earlier ones in dst. The caller's
  // Driver owns dst and frees them.
  return VectorArray_copy(&src.positions, &dst->positions) &&
         PodArray_copy(AsPod(&src.face_offsets), AsPod(&dst->face_offsets)) &&
         PodArray_copy(AsPod(&src.corner_points), AsPod(&dst->corner_points)) &&
         PodArray_copy(AsPod(&src.corner_flags), AsPod(&dst->corner_flags));
}

inline double Face_area(const Vec3* p, const uint32_t* cv, uint64_t f) {
  // Half the length of the cross product of two edges. The coordinates are widened before they are
  // subtracted, so small triangles far from the origin do not lose digits to float rounding. A
  // triangle with its corners in line gives about 0.
  const Vec3 a = p[cv[3 * f]], b = p[cv[3 * f + 1]], c = p[cv[3 * f + 2]];
  const double ux = double{c.x} - a.x, uy = double{c.y} - a.y, uz = double{c.z} - a.z;
  const double wx = double{b.x} - a.x, wy = double{b.y} - a.y, wz = double{b.z} - a.z;
  const double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
  return 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
}

struct Box {
  Vec3 lo, hi;
};

// The box of every vertex slot, or of the live ones; min and max are exact,
// so the pool's grouping cannot change it.
Box Bounds(const RemeshMesh& m, bool live_only) {
  // The inverted box is neutral for min and max, so a chunk without a counted vertex does not
  // disturb the merge. With no counted vertex at all the result stays inverted.
  const Box empty{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  return Parallel_reduce(
      0, m.vertex_count, kLoadGrain, empty,
      [&](uint32_t, uint64_t lo, uint64_t hi, Box& b) {
        for (uint64_t v = lo; v < hi; ++v) {
          if (live_only && (m.vertex_flags[v] & kRemeshVertexDead)) continue;
          const Vec3 p = m.positions[v];
          b.lo = Vec3{std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z)};
          b.hi = Vec3{std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z)};
        }
      },
      [](Box& into, const Box& from) {
        into.lo = Vec3{std::min(into.lo.x, from.lo.x), std::min(into.lo.y, from.lo.y), std::min(into.lo.z, from.lo.z)};
        into.hi = Vec3{std::max(into.hi.x, from.hi.x), std::max(into.hi.y, from.hi.y), std::max(into.hi.z, from.hi.z)};
      });
}

// One call's working state; whatever it holds is freed on every way out.
struct Driver {
  // A copy of the caller's record, or the defaults. Values are kept as given and clamped only
  // where they are used.
  RemeshOptions o;
  bool profile = false;
  bool validate = false;
  RemeshMesh mesh;
  // Corner tables of the working mesh, needed only inside Build, which frees them once the fans
  // are split.
  RemeshCornerTables tables{};
  // Maps a point of the source geometry to its working vertex. It starts as the identity, is
  // handed to the boundary weld, and is dropped after the sharp edges are collected.
  uint32_t* vertex_map = nullptr;
  // Either borrowed from the source's corner array or a fresh triangulation. own_triangles tells
  // which, and only the latter may be freed here.
  IntArray triangles{};
  bool own_triangles = false;
  RemeshSharpSet sharp{};
  // Must outlive Build when the weld ran, since triangles can point into its corner array.
  Geometry weld_copy;
  bool have_weld_copy = false;
  double area = 0.0;
  double expected = 0.0;  // E: the triangle count the target length gives
  uint32_t cycles = 0;
  double t_start = 0.0;
  double stage_ms[9] = {};  // weld tri table pair fans features chains+prune lfs valence
  // Set in Load and read in Build, because the table stage begins in one and ends in the other.
  double table_start = 0.0;
  double build_end = 0.0;
  double split_ms = 0.0, collapse_ms = 0.0, compact_ms = 0.0, flip_ms = 0.0, smooth_ms = 0.0;
  double cycles_end = 0.0;

  Driver() {
    // The destructor releases both members whatever happened before, so they need a valid empty
    // state ahead of the first early return.
    Remesh_mesh_init(mesh);
    Geometry_init(&weld_copy);
  }
  ~Driver() {
    // This also runs after Remesh_isotropic_run has released the mesh itself, so Remesh_release
    // has to accept a mesh it has already released.
    Remesh_release(mesh);
    Remesh_free_corner_tables(tables);
    Heap_free(vertex_map);
    if (own_triangles) PodArray_free(AsPod(&triangles));
    Remesh_free_sharp_set(sharp);
    Geometry_free(&weld_copy);
  }
  // The members are raw owning pointers; a copied Driver would free them twice.
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void Check(const char* label) const {
    // The verdict is dropped on purpose of the cast: validation is a diagnostic and does not stop
    // or alter the run.
    if (validate) (void)Remesh_validate(mesh, label);
  }
  // Has to be called again after steps that change the live count. With 4095 live faces the flag
  // is 0, with 4096 it is 1.
  void Decide_parallel() { mesh.parallel = mesh.live_face_count >= kParallelFaces ? 1u : 0u; }

  // A pass with the driver's own count and clock of the kind.
  int64_t Pass(uint32_t kind, uint32_t since) {
    // A negative return means the pass failed, and each caller gives up the run on it. Callers
    // pass 0 as since in the first round of a loop and the current pass counter in later rounds.
    const double t = Clock_wall_ms();
    const int64_t applied = Remesh_run_pass(mesh, kind, since);
    mesh.stats[kRemeshStatCalls + kind] += 1;
    Remesh_stat_add_double(mesh.stats, kRemeshStatMs + kind, Clock_wall_ms() - t);
    return applied;
  }

  void Update_valences(bool parallel) {
    if (parallel)
      Parallel_for(0, mesh.vertex_count, kValenceGrain,
                   [&](uint32_t, uint64_t lo, uint64_t hi) { Remesh_update_target_valence(mesh, lo, hi); });
    else
      Remesh_update_target_valence(mesh, 0, mesh.vertex_count);
  }

  void Fill_sizing() {
    // Gives each vertex slot the uniform size h0, dead slots included, overwriting whatever sizes
    // were there.
    Parallel_for(0, mesh.vertex_count, kLoadGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) mesh.sizing[v] = mesh.h0;
    });
  }

  bool Rebuild_tables(uint32_t* same) {
    // The builder returns either the failure marker or a count, and the count goes to same when
    // the caller asks for it. Build repairs the orientation when that count is above 0.
    const uint32_t s = Remesh_build_corner_tables(mesh, tables);
    if (s == kRemeshNone) return false;
    if (same) *same = s;
    return true;
  }

  bool Load(const Geometry& src);
  // The clock, the options (the defaults without a record) and the profile switch.
  void Begin(const RemeshOptions* options) {
    // The clock starts before the input checks, so the total printed at the end includes them and
    // the weld.
    t_start = Clock_wall_ms();
    if (options) {
      o = *options;
    } else {
      RemeshOptions_init(o);
    }
    profile = Os_env_is_set("BRIM_REMESH_PROFILE") != 0;
  }
  bool Build(const Geometry& src);
  bool Mark_features(float cos_threshold, bool by_angle);
  bool Set_up_sizing();
  bool Run_cycles();
  void Print_build_lines() const;
  void Dump_chains() const;
  void Print_run_lines(double output_end) const;
};

bool Driver::Load(const Geometry& src) {
  const uint64_t nv = Geometry_point_count(&src);
  double t = Clock_wall_ms();
  vertex_map = static_cast<uint32_t*>(Heap_alloc_array(nv, sizeof(uint32_t)));
  if (!vertex_map) return false;
  // Before any welding, point v of the source is vertex v of the working mesh.
  for (uint64_t v = 0; v < nv; ++v) vertex_map[v] = static_cast<uint32_t>(v);
  stage_ms[0] = Clock_wall_ms() - t;

  t = Clock_wall_ms();
  // A pure triangle mesh is used in place without a copy. Otherwise the triangulation belongs to
  // the driver, and own_triangles makes the destructor free it.
  if (All_triangles(src)) {
    triangles = src.corner_points;
  } else {
    triangles = MeshOps_triangle_vertex_indices(&src, 2, nullptr);
    own_triangles = true;
  }
  // Covers a triangulation that came back empty, and a weld that left no faces after the input
  // itself had passed Input_valid.
  if (triangles.count < 3 || triangles.count % 3 != 0) return false;
  stage_ms[1] = Clock_wall_ms() - t;

  table_start = t = Clock_wall_ms();
  const uint64_t nt = triangles.count / 3;
  // One eighth plus 64 slots are reserved on top, so 8000 points get 9064 vertex slots and early
  // splits have room to append.
  if (!Remesh_reserve_vertices(mesh, nv + nv / 8 + 64) || !Remesh_reserve_faces(mesh, nt + nt / 8 + 64)) return false;
  mesh.vertex_count = static_cast<uint32_t>(nv);
  Parallel_for(0, nv, kLoadGrain,
               [&](uint32_t, uint64_t lo, uint64_t hi) { Remesh_load_vertices(mesh, src.positions, lo, hi); });
  // Kept triangles are numbered densely: count per chunk, scan, write.
  const uint64_t chunks = Parallel_chunk_count(nt, kCopyChunk);
  // One entry more than there are chunks: chunk c stores its count at c + 1, and the scan turns
  // entry c into that chunk's first face number. Counts 5, 3, 4 become 0, 5, 8, 12, so chunk 1
  // writes faces 5 to 7 and the last entry is the total of 12.
  uint64_t* kept = static_cast<uint64_t*>(Heap_calloc_array(chunks + 1, sizeof(uint64_t)));
  if (!kept) return false;
  const int32_t* tri = triangles.data;
  // Takes the index of a triangle's first corner, not the triangle's number. Triangles that repeat
  // a vertex are dropped. Both passes must use this same test, or the second would write outside
  // the range counted for its chunk.
  auto keeps = [&](uint64_t t3) {
    const uint32_t a = static_cast<uint32_t>(tri[t3]), b = static_cast<uint32_t>(tri[t3 + 1]),
                   c = static_cast<uint32_t>(tri[t3 + 2]);
    return a < nv && b < nv && c < nv && a != b && b != c && a != c;
  };
  Parallel_for_chunks(0, nt, kCopyChunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    uint64_t n = 0;
    for (uint64_t i = lo; i < hi; ++i) n += keeps(3 * i);
    kept[c + 1] = n;
  });
  for (uint64_t c = 0; c < chunks; ++c) kept[c + 1] += kept[c];
  Parallel_for_chunks(0, nt, kCopyChunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    // Each chunk writes only its own range of faces, so no locking is needed and the input order
    // survives.
    uint64_t f = kept[c];
    for (uint64_t i = lo; i < hi; ++i) {
      if (!keeps(3 * i)) continue;
      for (uint64_t k = 0; k < 3; ++k) mesh.corner_vertex[3 * f + k] = static_cast<uint32_t>(tri[3 * i + k]);
      ++f;
    }
  });
  const uint64_t faces = kept[chunks];
  Heap_free(kept);
  // A mesh made only of triangles that repeat a vertex has no surface to rebuild and counts as a
  // failure.
  if (faces == 0) return false;
  mesh.face_count = static_cast<uint32_t>(faces);
  mesh.live_face_count = mesh.face_count;
  return true;
}

bool Driver::Build(const Geometry& src) {
  if (!Load(src)) return false;
  uint32_t same = 0;
  if (!Rebuild_tables(&same)) return false;
  // Negative is failure, and 0 means nothing was merged, so the tables still hold. After a merge
  // they are rebuilt, which also refreshes same for the orientation test below.
  const int welded = Remesh_weld_boundary_vertices(mesh, src.positions, vertex_map);
  if (welded < 0) return false;
  if (welded > 0 && !Rebuild_tables(&same)) return false;
  // Comes after the boundary weld and before vertex_map is freed: the sharp edges are read from
  // the source's points and need the map to reach working vertices.
  if (o.keep_sharp_edges && !Remesh_collect_sharp_edges(src, vertex_map, sharp)) return false;
  Heap_free(vertex_map);
  // Cleared because the destructor frees this pointer again.
  vertex_map = nullptr;
  stage_ms[2] = Clock_wall_ms() - table_start;

  double t = Clock_wall_ms();
  if (same > 0) {
    if (!Remesh_repair_orientation(mesh) || !Rebuild_tables(nullptr)) return false;
  }
  // Stitching alters the boundary, so a locked boundary skips it.
  if (!o.lock_boundary) {
    const Box box = Bounds(mesh, false);
    const Vec3 lo = box.lo, hi = box.hi;
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // Relative to the size of the model: a box diagonal of 100 gives a tolerance of 0.001.
    const float tolerance = kTJunctionTolerance * std::sqrt(dx * dx + dy * dy + dz * dz);
    for (uint32_t r = 0; r < kTJunctionRepetitions; ++r) {
      const int32_t stitched = Remesh_stitch_t_junctions(mesh, tolerance);
      // With nothing stitched the tables are still current and no further round is needed. After a
      // round that did stitch, they are rebuilt before anything reads them.
      if (stitched == 0) break;
      if (stitched < 0 || !Rebuild_tables(nullptr)) return false;
    }
  }
  stage_ms[3] = Clock_wall_ms() - t;

  t = Clock_wall_ms();
  if (!Remesh_split_fans(mesh, tables)) return false;
  Remesh_free_corner_tables(tables);
  stage_ms[4] = Clock_wall_ms() - t;

  t = Clock_wall_ms();
  Parallel_for(0, mesh.vertex_count, kLoadGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      // A vertex without a half-edge belongs to no face and is marked dead. Face f owns half-edges
      // 3f to 3f + 2, so half-edge 7 gives source face 2.
      const uint32_t vh = mesh.vertex_halfedge[v];
      if (vh == kRemeshNone) mesh.vertex_flags[v] |= kRemeshVertexDead;
      mesh.chain_hint[v] = -1;
      mesh.source_face[v] = vh == kRemeshNone ? -1 : static_cast<int32_t>(vh / 3);
    }
  });
  // A snapshot of the surface as it stands before the cycles change it. It follows the fan split
  // so that its face numbers agree with the source_face values just stored.
  RemeshSource& s = mesh.source;
  const uint64_t nv = mesh.vertex_count, nh = 3ull * mesh.face_count;
  s.positions = static_cast<Vec3*>(Heap_alloc_array(nv, sizeof(Vec3)));
  s.vertex_halfedge = static_cast<uint32_t*>(Heap_alloc_array(nv, sizeof(uint32_t)));
  s.corner_vertex = static_cast<uint32_t*>(Heap_alloc_array(nh, sizeof(uint32_t)));
  s.opposite = static_cast<int32_t*>(Heap_alloc_array(nh, sizeof(int32_t)));
  s.face_normals = static_cast<Vec3*>(Heap_alloc_array(mesh.face_count, sizeof(Vec3)));
  if (!s.positions || !s.vertex_halfedge || !s.corner_vertex || !s.opposite || !s.face_normals) return false;
  Parallel_memcpy(s.positions, mesh.positions, nv * sizeof(Vec3));
  Parallel_memcpy(s.vertex_halfedge, mesh.vertex_halfedge, nv * sizeof(uint32_t));
  Parallel_memcpy(s.corner_vertex, mesh.corner_vertex, nh * sizeof(uint32_t));
  Parallel_memcpy(s.opposite, mesh.opposite, nh * sizeof(int32_t));
  s.vertex_count = mesh.vertex_count;
  s.face_count = mesh.face_count;
  // Fills the normals from the snapshot, so the copies above must be complete first.
  Parallel_for(0, s.face_count, kLoadGrain,
               [&](uint32_t, uint64_t lo, uint64_t hi) { Remesh_source_face_normals(mesh, lo, hi); });
  // Clamping leaves a NaN as it is, so it is replaced first and cannot reach the cosine. The test
  // for by_angle reads the raw option, so zero, negative and NaN angles turn the angle criterion
  // off; 30 degrees gives a threshold of about 0.866.
  const float angle = std::clamp(std::isnan(o.feature_angle) ? 0.0f : o.feature_angle, 0.0f, 180.0f);
  const bool by_angle = o.angle_features && o.feature_angle > 0.0f;
  if (!Mark_features(std::cos(angle * kDegreesToRadians), by_angle)) return false;
  stage_ms[5] = Clock_wall_ms() - t;

  t = Clock_wall_ms();
  // The order matters: pruning below needs both the traced chains and the h0 that Set_up_sizing
  // derives.
  if (!Remesh_trace_chains(mesh) || !Set_up_sizing()) return false;
  uint8_t* remove = nullptr;
  for (uint32_t i = 0; i < kPruneIterations; ++i) {
    Heap_free(remove);
    // Allocated anew in each round because a rebuild can change the number of chains. The extra
    // byte keeps the size above zero when there are none.
    remove = static_cast<uint8_t*>(Heap_calloc_array(mesh.chains.chain_count + 1, 1));
    if (!remove) return false;
    const double t_prune = Clock_wall_ms();
    const uint32_t pruned = Remesh_prune_chains(mesh, mesh.h0, remove);
    const double t_lfs = Clock_wall_ms();
    uint32_t dropped = 0;
    bool searched = pruned != kRemeshNone;
    // The search for squeezed points waits until pruning finds nothing more, since chains about to
    // be rebuilt would make its result stale.
    if (pruned == 0) searched = Remesh_find_squeezed_points(mesh, mesh.h0, remove, &dropped);
    const double t_rebuild = Clock_wall_ms();
    if (!searched) {
      Heap_free(remove);
      return false;
    }
    // Neither step marked a chain, so the chains are settled. The flags are freed after the loop.
    if (pruned == 0 && dropped == 0) break;
    if (!Remesh_rebuild_chains(mesh, o, remove)) {
      Heap_free(remove);
      return false;
    }
    if (profile)
      std::fprintf(stderr, "  prune iter %u: chains %u pruned %u dropped %u  prune %.2f lfs %.2f rebuild %.2f ms\n", i,
                   mesh.chains.chain_count, pruned, static_cast<uint32_t>(dropped), t_lfs - t_prune,
                   t_rebuild - t_lfs, Clock_wall_ms() - t_rebuild);
  }
  Heap_free(remove);
  stage_ms[6] = Clock_wall_ms() - t;

  t = Clock_wall_ms();
  Remesh_apply_lfs(mesh, true);
  if (mesh.lfs_count > 0 && profile) {
    float least = INFINITY;
    for (uint32_t i = 0; i < mesh.lfs_count; ++i) least = std::min(least, mesh.lfs_sizes[i]);
    std::fprintf(stderr, "remesh core lfs: %u squeezed chain points, min size %.4g (h0 %.4g)\n", mesh.lfs_count,
                 static_cast<double>(least), static_cast<double>(mesh.h0));
    if (const char* path = Os_getenv("BRIM_REMESH_DUMP_LFS")) {
      if (FILE* f = Os_stdio_open(path, "wb")) {
        for (uint32_t i = 0; i < mesh.lfs_count; ++i)
          std::fprintf(f, "%.7g %.7g %.7g %.7g\n", static_cast<double>(mesh.lfs_points[i].x),
                       static_cast<double>(mesh.lfs_points[i].y), static_cast<double>(mesh.lfs_points[i].z),
                       static_cast<double>(mesh.lfs_sizes[i]));
        std::fclose(f);
      }
    }
  }
  stage_ms[7] = Clock_wall_ms() - t;

  t = Clock_wall_ms();
  // 16 threads times 16 slots gives 256 partitions on every machine.
  mesh.partition_slots = kSlotsPerThread * kGridThreads;
  // The larger of 24 edge lengths and the side of a square holding 1/768 of the area. An area of
  // 76800 gives 10 for the second; with h0 at 0.5 the first wins with 12, with h0 at 0.25 it is
  // only 6 and the cell is 10.
  mesh.cell_size = std::max(kCellH0Factor * mesh.h0,
                            static_cast<float>(std::sqrt(area / (kCellAreaPerThread * kGridThreads))));
  Decide_parallel();
  Parallel_for(0, mesh.vertex_count, kValenceGrain,
               [&](uint32_t, uint64_t lo, uint64_t hi) { Remesh_update_target_valence(mesh, lo, hi); });
  Parallel_for(0, mesh.vertex_count, kNormalGrain,
               [&](uint32_t, uint64_t lo, uint64_t hi) { Remesh_update_vertex_normals(mesh, lo, hi); });
  stage_ms[8] = Clock_wall_ms() - t;

  Check("build");
  Dump_chains();
  build_end = Clock_wall_ms();
  if (profile) Print_build_lines();
  return true;
}

// Feature half-edges, the vertex classes and the feature-edge list.
bool Driver::Mark_features(float cos_threshold, bool by_angle) {
  const uint32_t nf = mesh.face_count;
  // Asking for at least one element keeps a null result an unambiguous sign of failure.
  Vec3* normals = static_cast<Vec3*>(Heap_alloc_array(nf ? nf : 1, sizeof(Vec3)));
  uint8_t* well = static_cast<uint8_t*>(Heap_alloc_array(nf ? nf : 1, 1));
  if (!normals || !well) {
    Heap_free(normals);
    Heap_free(well);
    return false;
  }
  Parallel_for(0, nf, kFeatureFaceGrain,
               [&](uint32_t, uint64_t lo, uint64_t hi) { Remesh_feature_face_normals(mesh, normals, well, lo, hi); });
  // Null tells the marking step that there is no sharp set, either because the option is off or
  // because no slots were allocated.
  const RemeshSharpSet* set = sharp.slots ? &sharp : nullptr;
  Parallel_for(0, 3ull * nf, kFeatureEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Remesh_mark_feature_halfedges(mesh, normals, well, cos_threshold, by_angle, set, lo, hi);
  });
  Heap_free(normals);
  Heap_free(well);
  Remesh_free_sharp_set(sharp);
  // Runs only after the marking loop has finished: a vertex's class depends on the marks of the
  // edges around it, which other chunks may have written.
  Parallel_for(0, mesh.vertex_count, kClassifyGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) Remesh_classify_vertex(mesh, o, static_cast<uint32_t>(v));
  });
  return Remesh_collect_feature_edges(mesh);
}

bool Driver::Set_up_sizing() {
  // Adding doubles depends on their grouping. Fixed chunks merged in order give the same area for
  // any number of workers, and with it the same h0 and the same mesh.
  area = Parallel_reduce_ordered(
      0, mesh.face_count, kAreaChunk, 0.0,
      [&](uint64_t lo, uint64_t hi) {
        double sum = 0.0;
        for (uint64_t f = lo; f < hi; ++f) sum += Face_area(mesh.positions, mesh.corner_vertex, f);
        return sum;
      },
      [](double a, double b) { return a + b; });
  // Written as a negation so that a NaN area is refused as well.
  if (!(area > 0.0) || !std::isfinite(area)) return false;
  uint32_t limit = o.face_limit == 0 ? kDefaultFaceLimit : o.face_limit;
  if (limit > kMaxFaceLimit) limit = kMaxFaceLimit;
  const uint32_t faces = mesh.live_face_count;
  // A target of 0 falls back to the present face count. That count may exceed the limit; the
  // minimum length below takes care of it.
  uint32_t n = std::min(limit, o.target_face_count);
  if (n == 0) n = faces;
  // An explicit length wins over the count. For an area of 4330.127 and 10000 faces the length is
  // sqrt(4330.127 / 4330.127) = 1, which makes h0 1.07.
  float length = o.target_edge_length > 0.0f ? o.target_edge_length
                                              : static_cast<float>(std::sqrt(area / (kEquilateralArea * n)));
  const float least = static_cast<float>(std::sqrt(area / (kEquilateralArea * limit)));
  // Shorter edges would need more faces than the limit allows, so this floor also applies to an
  // explicit length.
  length = std::max(least, length);
  // Uses the length before the 1.07 factor, so it is the count asked for, or less where the floor
  // lengthened the edges.
  expected = area / (kEquilateralArea * static_cast<double>(length) * static_cast<double>(length));
  mesh.h0 = kH0Factor * length;
  mesh.short_ratio_sq = kShortRatioSq;
  mesh.long_ratio_sq = kLongRatioSq;
  mesh.split_ratio_sq = kLongRatioSq;
  mesh.size_scale = kSizeScaleStart;
  mesh.adaptivity = std::isnan(o.adaptivity) ? 0.0f : std::clamp(o.adaptivity, 0.0f, 1.0f);
  // The negated test sends NaN to 0.5 along with zero and negative weights.
  mesh.smoothing_weight = !(o.smoothing > 0.0f) ? 0.5f : std::clamp(o.smoothing, 0.05f, 1.0f);
  mesh.face_limit = limit;
  mesh.lock_boundary = o.lock_boundary ? 1u : 0u;
  mesh.sharp_boundary = o.sharp_boundary ? 1u : 0u;
  Fill_sizing();
  // Only live vertices count here, so stray points without faces do not shift the origin. Build
  // has marked them dead by now.
  const Vec3 lo = Bounds(mesh, true).lo;
  mesh.origin_x = lo.x;
  mesh.origin_y = lo.y;
  mesh.origin_z = lo.z;
  return true;
}

bool Driver::Run_cycles() {
  const int32_t iterations = std::clamp(o.iterations, 1, static_cast<int32_t>(kMaxIterations));
  // Two cycles are added to those asked for, and one more for adaptive sizing: the default of 2
  // runs 4 cycles, or 5 when adaptive.
  cycles = static_cast<uint32_t>(iterations) + 2 + (mesh.adaptivity > 0.0f ? 1u : 0u);
  for (uint32_t n = 0; n < cycles; ++n) {
    const double cycle_start = Clock_wall_ms();
    Decide_parallel();
    if (n == 1) {
      const double t = Clock_wall_ms();
      if (!Remesh_relax(mesh, 0.0f, true, 0.3f)) return false;
      smooth_ms += Clock_wall_ms() - t;
    }
    // Partitions follow positions, which the previous cycle's relaxation has moved, so they are
    // assigned afresh in each cycle.
    Parallel_for(0, mesh.vertex_count, kPartitionGrain,
                 [&](uint32_t, uint64_t lo, uint64_t hi) { Remesh_assign_partitions(mesh, lo, hi); });
    if (Parallel_is_cancelled()) return false;
    // The first cycle uses the higher ratio of 1.5, later ones 4/3, so the coarse first round
    // splits less eagerly.
    mesh.split_ratio_sq = n == 0 ? kFirstSplitRatioSq : mesh.long_ratio_sq;

    bool shortening = n == 0;
    for (uint32_t r = 0; r < kSplitRepetitions; ++r) {
      // The counter runs on through all loops and cycles and is never reset here, so no two rounds
      // share a number.
      const uint32_t c = mesh.pass_counter++;
      const uint32_t since = r == 0 ? 0 : c;
      if (shortening) {
        const uint64_t gathered = mesh.stats[kRemeshStatGathered + kShorten];
        if (Pass(kShorten, since) < 0) return false;
        // Shortening belongs to the first cycle and stops for good once a pass has gathered no
        // candidates, which shows as an unchanged counter.
        shortening = mesh.stats[kRemeshStatGathered + kShorten] != gathered;
        Check("shorten");
      }
      const int64_t split = Pass(kSplit, since);
      if (split < 0) return false;
      Check("split");
      if (split == 0) break;
      // Splits add faces and can lift the mesh over the parallel threshold between rounds.
      Decide_parallel();
    }
    const double split_end = Clock_wall_ms();
    split_ms += split_end - cycle_start;

    const uint32_t collapse_reps = n == 0 ? kFirstCollapseRepetitions : kCollapseRepetitions;
    for (uint32_t r = 0; r < collapse_reps; ++r) {
      const double t = Clock_wall_ms();
      const uint32_t before = mesh.live_face_count;
      const uint32_t c = mesh.pass_counter++;
      const int64_t ops = Pass(kCollapse, r == 0 ? 0 : c);
      if (ops < 0) return false;
      Check("collapse");
      if (n == 0 && profile)
        std::fprintf(stderr, "  collapse round %u: faces %u -> %u (%u ops) slots %u, %.2f ms\n", r, before,
                     mesh.live_face_count, static_cast<uint32_t>(ops), mesh.face_count, Clock_wall_ms() - t);
      // Stops when a round collapses less than 1% of the faces it started with: from 50000 faces,
      // 499 operations end the loop and 500 let it go on.
      if (ops == 0 || static_cast<uint64_t>(ops) * 100 < before) break;
      // Dead slots still cost time in each pass, so they are squeezed out once fewer than half are
      // live: 499 of 1000 compacts, 500 does not.
      if (static_cast<uint64_t>(mesh.live_face_count) * 2 < mesh.face_count && !Remesh_compact(mesh)) return false;
    }
    const double collapse_end = Clock_wall_ms();
    collapse_ms += collapse_end - split_end;

    // Unconditional, so the valence update, the flips and the relaxation work on a mesh without
    // dead slots.
    if (!Remesh_compact(mesh)) return false;
    const double compact_end = Clock_wall_ms();
    compact_ms += compact_end - collapse_end;

    Decide_parallel();
    // Splits and collapses have changed the vertices, so their target valences are refreshed
    // before the flips.
    Update_valences(mesh.parallel != 0);
    const uint32_t flip_reps = n == 0 ? kFirstFlipRepetitions : kFlipRepetitions;
    for (uint32_t r = 0; r < flip_reps; ++r) {
      const uint32_t c = mesh.pass_counter++;
      const int64_t ops = Pass(kFlip, r == 0 ? 0 : c);
      if (ops < 0) return false;
      Check("flip");
      if (ops == 0) break;
    }
    const double flip_end = Clock_wall_ms();
    flip_ms += flip_end - compact_end;

    if (!Remesh_relax(mesh, mesh.smoothing_weight, true, 0.0f)) return false;
    smooth_ms += Clock_wall_ms() - flip_end;

    // Remembered before the sizing is rewritten; squeezed points must then get their smaller sizes
    // back.
    const bool squeezed = mesh.lfs_count > 0;
    // The last cycle skips this, since no cycle follows that would use the new sizes.
    if (mesh.adaptivity > 0.0f && n + 1 < cycles) {
      if (n > 1 && mesh.live_face_count > 0)
        mesh.size_scale = std::clamp(
            std::sqrt(static_cast<float>(mesh.live_face_count) / static_cast<float>(expected)) * mesh.size_scale, 0.7f,
            1.6f);
      // Even cycles compute the sizing anew, starting with cycle 0; odd ones only rescale what is
      // there.
      if (n % 2 == 1) {
        Remesh_rescale_sizing(mesh, expected);
      } else if (!Remesh_adapt_sizing(mesh, expected)) {
        return false;
      }
      if (squeezed) Remesh_apply_lfs(mesh, false);
    } else if (mesh.adaptivity <= 0.0f) {
      bool changed = false;
      // Uniform sizing is corrected once, after cycle 1, and not when the caller fixed the edge
      // length. With 12100 live faces and 10000 expected, q is 1.1 and h0 grows by 10%; a
      // deviation of up to 2% in length is left alone.
      if (n == 1 && cycles >= 3 && !(o.target_edge_length > 0.0f) && mesh.live_face_count > 0) {
        const double q = std::clamp(std::sqrt(mesh.live_face_count / expected), 0.9, 1.15);
        if (std::fabs(q - 1.0) > 0.02) {
          mesh.h0 = static_cast<float>(q * mesh.h0);
          changed = true;
        }
      }
      // A changed h0 has to reach the vertices one way or the other: through the squeezed-point
      // sizing, or by a plain refill.
      if (squeezed) {
        Remesh_apply_lfs(mesh, true);
      } else if (changed) {
        Fill_sizing();
      }
    }
    if (profile)
      std::fprintf(stderr, "  cycle %u: %.2f ms, faces %u\n", n, Clock_wall_ms() - cycle_start, mesh.live_face_count);
  }

  const double t = Clock_wall_ms();
  if (!Remesh_relax(mesh, mesh.smoothing_weight, true, 0.0f)) return false;
  // Folds are repaired after the closing relaxation. If that flipped edges, the surface is evened
  // out once more at half the weight, for example 0.25 instead of 0.5.
  const int64_t flips = Remesh_repair_folds(mesh);
  if (flips < 0) return false;
  if (flips > 0 && !Remesh_relax(mesh, 0.5f * mesh.smoothing_weight, true, 0.0f)) return false;
  cycles_end = Clock_wall_ms();
  smooth_ms += cycles_end - t;
  Check("final");
  return true;
}

void Driver::Print_build_lines() const {
  std::fprintf(stderr,
               "remesh core build ms: weld=%.2f tri=%.2f table=%.2f pair=%.2f fans=%.2f features=%.2f "
               "chains+prune=%.2f lfs=%.2f valence=%.2f\n",
               stage_ms[0], stage_ms[1], stage_ms[2], stage_ms[3], stage_ms[4], stage_ms[5], stage_ms[6],
               stage_ms[7], stage_ms[8]);
  uint32_t live = 0, corners = 0, boundary = 0, chained = 0;
  for (uint32_t v = 0; v < mesh.vertex_count; ++v) {
    if (mesh.vertex_flags[v] & kRemeshVertexDead) continue;
    ++live;
    corners += (mesh.vertex_flags[v] & kRemeshVertexCorner) != 0;
  }
  for (uint64_t h = 0; h < 3ull * mesh.face_count; ++h) {
    // A dead face is recognised by its first corner; its three half-edges are left out of both
    // counts.
    if (mesh.corner_vertex[3 * (h / 3)] == kRemeshNone) continue;
    boundary += mesh.opposite[h] == -1;
    chained += mesh.halfedge_chain[h] != -1;
  }
  const long long f = mesh.face_count;
  // Inner edges have two half-edges and boundary edges one, so the edge count is (3F + boundary) /
  // 2. A tetrahedron gives 4 + 4 - 6 = 2, a single triangle 3 + 1 - 3 = 1.
  const long long euler = static_cast<long long>(live) + f - (3 * f + boundary) / 2;
  std::fprintf(stderr, "remesh core build: V=%u F=%u boundary=%u euler=%lld feature_halfedges=%u corners=%u chains=%u\n",
               live, mesh.face_count, boundary, euler, chained, corners, mesh.chains.chain_count);
}

void Driver::Dump_chains() const {
  const char* path = Os_getenv("BRIM_REMESH_DUMP_CHAINS");
  if (!path) return;
  FILE* f = Os_stdio_open(path, "wb");
  if (!f) return;
  const RemeshChains& c = mesh.chains;
  for (uint32_t i = 0; i < c.point_count; ++i)
    std::fprintf(f, "v %.7g %.7g %.7g\n", static_cast<double>(c.point_positions[i].x),
                 static_cast<double>(c.point_positions[i].y), static_cast<double>(c.point_positions[i].z));
  for (uint32_t k = 0; k < c.chain_count; ++k) {
    std::fputs("l", f);
    // The lines follow the OBJ format, whose indices start at 1. The last point of a chain is
    // included.
    for (uint32_t i = c.chain_first_point[k]; i <= c.chain_last_point[k]; ++i) std::fprintf(f, " %u", i + 1);
    std::fputs("\n", f);
  }
  std::fclose(f);
}

void Driver::Print_run_lines(double output_end) const {
  const uint64_t* s = mesh.stats;
  std::fprintf(stderr,
               "remesh core passes: split %llu (%.1f ms) collapse %llu (%.1f ms) flip %llu (%.1f ms) shorten %llu "
               "(%.1f ms, %llu ops)\n",
               static_cast<unsigned long long>(s[kRemeshStatCalls + kSplit]), Remesh_stat_double(s, kRemeshStatMs + kSplit),
               static_cast<unsigned long long>(s[kRemeshStatCalls + kCollapse]),
               Remesh_stat_double(s, kRemeshStatMs + kCollapse),
               static_cast<unsigned long long>(s[kRemeshStatCalls + kFlip]), Remesh_stat_double(s, kRemeshStatMs + kFlip),
               static_cast<unsigned long long>(s[kRemeshStatCalls + kShorten]),
               Remesh_stat_double(s, kRemeshStatMs + kShorten),
               static_cast<unsigned long long>(s[kRemeshStatOps + kShorten]));
  for (uint32_t k = 0; k < 4; ++k) {
    // Each pass kind has four consecutive timers: gather, two phases and the serial rest.
    const uint32_t w = kRemeshStatPhaseMs + 4 * k;
    std::fprintf(stderr, "  %-8s cand %8llu  gather %6.2f  phase1 %6.2f  phase2 %6.2f  serial %6.2f ms\n", kPassNames[k],
                 static_cast<unsigned long long>(s[kRemeshStatGathered + k]), Remesh_stat_double(s, w),
                 Remesh_stat_double(s, w + 1), Remesh_stat_double(s, w + 2), Remesh_stat_double(s, w + 3));
  }
  auto word = [&](uint32_t w) { return static_cast<unsigned long long>(s[w]); };
  std::fprintf(stderr,
               "remesh core: %u cycles, faces %u, ops split=%llu collapse=%llu flip=%llu deferred s/c/f=%llu/%llu/%llu "
               "serial s/c/f=%llu/%llu/%llu\n",
               cycles, mesh.live_face_count, word(0), word(1), word(2), word(4), word(5), word(6), word(8), word(9),
               word(10));
  std::fprintf(stderr,
               "remesh core ms: build=%.2f cycles=%.2f (split=%.2f collapse=%.2f compact=%.2f flip=%.2f smooth=%.2f) "
               "output=%.2f total=%.2f\n",
               build_end - t_start, cycles_end - build_end, split_ms, collapse_ms, compact_ms, flip_ms, smooth_ms,
               output_end - cycles_end, Clock_wall_ms() - t_start);
}

// False when a channel could not get its memory: the remesh then fails
// rather than hand back a mesh without it.
bool Transfer_channels(Geometry* out, const Geometry& input) {
  Geometry* in = const_cast<Geometry*>(&input);  // only its derived caches are built
  const bool in_attributes = input.attributes.count > 0;
  // Leaves early when the input has nothing to hand over and the result already has normals.
  if (!(input.has_uvs || input.has_colors || in_attributes || !out->has_normals)) return true;
  const TransferOptions closest{kTransferSurface, 0, 0.0f};
  // A channel the result already carries is not overwritten, here and in the lines below.
  if (input.has_uvs && !out->has_uvs && !Transfer_channel_checked(out, in, &closest, 1)) return false;
  if (input.has_colors && !out->has_colors && !Transfer_channel_checked(out, in, &closest, 0)) return false;
  if (in_attributes && out->attributes.count == 0 && !Transfer_attributes_checked(out, in, &closest)) return false;
  // The input's normals are a fallback for a result that came out without its own.
  if (!out->has_normals && input.has_normals && !Transfer_normals_checked(out, in, &closest)) return false;
  return Geometry_resize_attributes(out) != 0;
}

}  // namespace

Geometry Remesh_isotropic_run(const Geometry& input, const RemeshOptions* options, RemeshBuildReport* report) {
  Geometry result;
  // Prepared first, so each early return below hands back a valid empty mesh.
  Geometry_init(&result);
  // Reset before any check: after a failure the report holds its defaults for whatever was not
  // reached.
  if (report) *report = RemeshBuildReport{};
  Driver d;
  d.Begin(options);
  d.validate = Os_env_is_set("BRIM_REMESH_VALIDATE") != 0;
  d.mesh.check_walk = Os_env_is_set("BRIM_REMESH_CHECK_WALK") ? 1u : 0u;
  if (!Input_valid(input)) return result;

  const Geometry* src = &input;
  if (d.o.weld && d.o.weld_distance > 0.0f) {
    // The input is read-only, so the weld works on a copy. A geometry-only run copies just the
    // arrays that the build reads.
    const bool copied = d.o.geometry_only ? Copy_shape(input, &d.weld_copy) : Geometry_copy(&input, &d.weld_copy) != 0;
    if (!copied) return result;
    // The weld answers nothing: one that ran short of memory would leave
    // the copy unwelded, and the remesh another surface.
    HeapRefusalWatch watch;
    Weld_merge_vertices(&d.weld_copy, d.o.weld_distance, 0, nullptr);
    if (watch.refused()) return result;
    src = &d.weld_copy;
  }
  const bool built = d.Build(*src);
  // Filled before the cycles run, because they change h0 and the parallel flag.
  if (report && built) {
    report->partition_slots = d.mesh.partition_slots;
    report->cell_size = d.mesh.cell_size;
    report->parallel = d.mesh.parallel;
    report->area = d.area;
    report->expected_faces = d.expected;
    report->h0 = d.mesh.h0;
  }
  if (!built || !d.Run_cycles()) return result;
  if (report) report->cycles = d.cycles;
  Remesh_to_geometry(result, d.mesh, d.o.geometry_only != 0);
  if (d.profile) d.Print_run_lines(Clock_wall_ms());
  // The working mesh and the weld copy are given back before the transfer, which keeps peak memory
  // down. A borrowed triangles array may now point at freed memory, which is harmless only as long
  // as nothing reads it and own_triangles is false.
  Remesh_release(d.mesh);
  Geometry_free(&d.weld_copy);
  // The destructor frees the copy again, so it must be back in its empty state.
  Geometry_init(&d.weld_copy);
  if (Parallel_is_cancelled()) {
    Geometry_free(&result);
    Geometry_init(&result);
    return result;
  }
  // Channels come from the caller's input rather than the weld copy, which is gone by now and held
  // no channels in a geometry-only run.
  if (!d.o.geometry_only && Geometry_point_count(&result) > 0 && Geometry_point_count(&input) > 0 &&
      !Transfer_channels(&result, input)) {
    Geometry_free(&result);
    Geometry_init(&result);
  }
  return result;
}

Geometry Remesh_build_and_output(const Geometry& input, const RemeshOptions* options) {
  Geometry result;
  Geometry_init(&result);
  Driver d;
  d.Begin(options);
  // Builds and writes out without running a cycle, and without the optional weld, whose settings
  // are ignored here.
  if (!Input_valid(input) || !d.Build(input)) return result;
  const double t = Clock_wall_ms();
  Remesh_to_geometry(result, d.mesh, d.o.geometry_only != 0);
  if (d.profile) std::fprintf(stderr, "remesh core output ms: %.2f\n", Clock_wall_ms() - t);
  return result;
}

bool Remesh_build_working_mesh(const Geometry& input, const RemeshOptions* options, RemeshMesh& out) {
  // Whatever out held is released first, so the caller must pass an initialised mesh. On failure
  // it gets no new contents.
  Remesh_release(out);
  Driver d;
  d.Begin(options);
  d.mesh.check_walk = Os_env_is_set("BRIM_REMESH_CHECK_WALK") ? 1u : 0u;
  if (!Input_valid(input) || !d.Build(input)) return false;
  // Ownership moves by copying the bytes. The driver's mesh is then reset so that its destructor
  // does not free the buffers that out now owns.
  std::memcpy(static_cast<void*>(&out), static_cast<const void*>(&d.mesh), sizeof out);
  Remesh_mesh_init(d.mesh);
  return true;
}

Geometry Remesh_isotropic_core(const Geometry& input, const RemeshOptions* options) {
  return Remesh_isotropic_run(input, options, nullptr);
}

}  // namespace brim
