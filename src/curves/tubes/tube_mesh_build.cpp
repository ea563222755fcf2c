// The tube mesher's options and driver: clamps, chains, the layout that
// sizes the output exactly, the passes in order, and the profile line.
#include <cmath>
#include <cstdio>

#include "curves/tubes/tube_mesh_internal.h"
#include "curves/wireframe/wireframe.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr float kMaxRadiusScale = 10.0f;
constexpr float kDegToRad = 0.017453292f;
// Rim edges of caps are sharp below this joint angle.
constexpr float kRimSharpBelow = 90.0f;
constexpr uint64_t kFramesMinCost = 2048;
constexpr uint64_t kRowsGrain = 256;
constexpr uint64_t kFaceOffsetGrain = 16384;

// NaN fails both comparisons and would come back unchanged, so it is tested first.
float Clamp_or_zero(float v, float lo, float hi) {
  if (std::isnan(v)) return 0.0f;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Works on a copy, so the caller's options stay as they are; null gives the defaults.
TubeMeshOptions Clamped(const TubeMeshOptions* in) {
  TubeMeshOptions o;
  TubeMeshOptions_init(&o);
  if (in) o = *in;
  if (o.sides < 2) o.sides = 2;
  o.use_point_radius = o.use_point_radius ? 1 : 0;
  // Written as a negation so that NaN is caught along with negative values.
  if (!(o.uniform_radius >= 0)) o.uniform_radius = 0;
  o.radius_scale = Clamp_or_zero(o.radius_scale, 0.0f, kMaxRadiusScale);
  o.sharp_angle = Clamp_or_zero(o.sharp_angle, 0.0f, 180.0f);
  // Only mitred joints and the regular polygon are built; nothing asks for
  // the other modes.
  o.miter_joints = 1;
  o.profile = nullptr;
  return o;
}

}  // namespace

// Running sums place each chain right after the one before. With n = m = 8, an open chain of 3
// rings and two caps takes 24 + 2 = 26 points, 64 + 48 = 112 corners and 16 + 16 = 32 faces, so
// the next chain starts at point 26.
bool TubeMesh_layout(TubeChain* chains, uint64_t count, const TubeProfile& p, const TubeDegrees& d, TubeLayout* out) {
  uint64_t ring = 0, segment = 0, vertex = 0, corner = 0, face = 0;
  const uint64_t n = p.n, m = p.m;
  for (uint64_t k = 0; k < count; ++k) {
    TubeChain& ch = chains[k];
    // A closed chain has one more segment, from its last ring back to its first.
    ch.segment_count = ch.closed ? ch.ring_count : ch.ring_count - 1;
    // Each cap adds one point and n triangles to the chain's totals.
    const uint64_t caps = static_cast<uint64_t>(ch.start_cap + ch.end_cap);
    ch.first_ring = ring;
    ch.first_segment = segment;
    ch.first_vertex = vertex;
    ch.first_corner = corner;
    ch.first_face = face;
    ring += ch.ring_count;
    segment += ch.segment_count;
    vertex += n * ch.ring_count + caps;
    corner += 4 * m * ch.segment_count + 3 * n * caps;
    face += m * ch.segment_count + n * caps;
    // Checked after each chain, so the sums stop growing as soon as one leaves the index range.
    if (vertex > kGeometryIndexMax || corner > kGeometryIndexMax || face > kGeometryIndexMax) return false;
  }
  uint64_t knuckles = 0;
  if (d.degree && count > 0 && m > 0 && d.node_count > 0) {
    HeapScope scope;
    // Counts knuckle ends per point id and must start from zero. Ids at or past node_count are
    // skipped below, as they have no slot.
    uint32_t* ends = scope.calloc_array<uint32_t>(d.node_count);
    if (!ends) return false;
    for (uint64_t k = 0; k < count; ++k) {
      const TubeChain& ch = chains[k];
      if (ch.closed) continue;
      if (ch.start_knuckle && ch.start_node < d.node_count) ++ends[ch.start_node];
      if (ch.end_knuckle && ch.end_node < d.node_count) ++ends[ch.end_node];
    }
    for (uint64_t i = 0; i < d.node_count; ++i)
      if (ends[i] >= 3) knuckles += m * ends[i];
  }
  // Knuckle quads reuse the points of the end rings, so the point total needs no second check.
  if (face + knuckles > kGeometryIndexMax || corner + 4 * knuckles > kGeometryIndexMax) return false;
  *out = TubeLayout{vertex, corner, face, knuckles};
  return true;
}

namespace {

// The output arrays, handed to the mesh at the end.
struct Output {
  // Owns the arrays while the passes fill them. The constructor puts them in a state the
  // destructor can free, so an early return at any stage releases what was allocated.
  VectorArray positions, normals, colors, uvs;
  IntArray corners, flags, face_offsets;
  Output() {
    for (VectorArray* v : {&positions, &normals, &colors, &uvs}) VectorArray_init(v);
    for (IntArray* a : {&corners, &flags, &face_offsets}) PodArray_init(AsPod(a));
  }
  ~Output() {
    for (VectorArray* v : {&positions, &normals, &colors, &uvs}) VectorArray_free(v);
    for (IntArray* a : {&corners, &flags, &face_offsets}) PodArray_free(AsPod(a));
  }
  // A copy would share the buffers, and both destructors would free them.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
};

// Moves ownership by copying the record and resetting the source, so that Output's destructor does
// not free the buffers handed over. The old contents of dst are not freed, so it must own nothing.
void Take(VectorArray* dst, VectorArray* src) {
  *dst = *src;
  VectorArray_init(src);
}
void Take(IntArray* dst, IntArray* src) {
  *dst = *src;
  PodArray_init(AsPod(src));
}

}  // namespace

void TubeMeshOptions_init(TubeMeshOptions* o) {
  if (!o) return;
  *o = TubeMeshOptions{8, 0, 1, 1.0f, 1.0f, 60.0f, 1, nullptr, nullptr};
}

// The passes write to arrays of their own, and *out receives them only at the end; each earlier
// return leaves it as the empty mesh.
Geometry* TubeMesh_build(Geometry* out, const Curves* curves, const TubeMeshOptions* options) {
  const int profile_line = Wireframe_profile_enabled();
  ProfileLaps laps;
  if (profile_line) ProfileLaps_start(&laps);
  Geometry_init(out);
  if (!curves) return out;

  TubeMeshContext c{};
  c.curves = curves;
  c.options = Clamped(options);
  // A chain has two rings at least, so a profile this large can never be
  // laid out in 32-bit indices.
  if (static_cast<uint64_t>(c.options.sides) * 2 > kGeometryIndexMax) return out;
  const uint32_t n = static_cast<uint32_t>(c.options.sides);
  HeapScope scope;
  if (!TubeProfile_alloc(&c.profile, n, &scope)) return out;
  // Caps need a closed polygon; with two sides the profile is an open strip and the option is
  // dropped.
  const int caps = c.options.caps && n >= 3;

  const uint64_t curve_count = Curves_curve_count(curves);
  const uint64_t point_count = Curves_point_count(curves);
  if (curve_count == 0 || point_count == 0) return out;
  TubeChain* chains = scope.alloc_array<TubeChain>(curve_count);
  uint32_t* chain_points = scope.alloc_array<uint32_t>(point_count);
  if (!chains || !chain_points) return out;

  TubeDegrees degrees = Curves_point_degrees(curves);
  // Frees the degree table on every return from here on. The table has to last until the knuckles
  // are built.
  struct DegreesGuard {
    TubeDegrees* d;
    ~DegreesGuard() { TubeDegrees_free(d); }
  } guard{&degrees};
  if (profile_line) ProfileLaps_mark(&laps);

  uint64_t rings = 0;
  c.chain_count = TubeMesh_build_chains(curves, &degrees, caps, chain_points, &rings, chains);
  c.chains = chains;
  c.chain_points = chain_points;
  c.ring_count = rings;
  if (profile_line) ProfileLaps_mark(&laps);

  TubeLayout layout{};
  if (c.chain_count == 0 || !TubeMesh_layout(chains, c.chain_count, c.profile, degrees, &layout)) return out;
  // The offsets are running sums, so the last chain's start plus its own length is the total.
  const TubeChain& tail = chains[c.chain_count - 1];
  c.segment_count = tail.first_segment + tail.segment_count;
  c.face_count = layout.faces;
  c.corner_count = layout.corners;
  if (layout.points == 0 || layout.faces + layout.knuckle_quads == 0) return out;
  if (profile_line) ProfileLaps_mark(&laps);

  // Any count other than one colour per curve point means the mesh gets no colours.
  const bool colors = curves->colors.count == point_count && point_count != 0;
  const uint64_t all_corners = layout.corners + 4 * layout.knuckle_quads;
  const uint64_t all_faces = layout.faces + layout.knuckle_quads;
  Output o;
  // Sized for chains and knuckles together, with knuckles behind the chain faces. face_offsets has
  // one extra entry for the end of the last face.
  if (!VectorArray_resize(&o.positions, layout.points) || !VectorArray_resize(&o.normals, layout.points) ||
      (colors && !VectorArray_resize(&o.colors, layout.points)) || !VectorArray_resize(&o.uvs, all_corners) ||
      !PodArray_resize(AsPod(&o.corners), all_corners) || !PodArray_resize(AsPod(&o.flags), all_corners) ||
      !PodArray_resize(AsPod(&o.face_offsets), all_faces + 1))
    return out;
  c.rings = scope.alloc_array<TubeRing>(rings);
  c.joint_sharp = scope.alloc_array<uint8_t>(rings);
  c.cap_normals = scope.alloc_array<float>(6 * c.chain_count);
  if (!c.rings || !c.joint_sharp || !c.cap_normals) return out;
  auto aim = [](VectorArray& a, float** x, float** y, float** z) {
    *x = a.x.data;
    *y = a.y.data;
    *z = a.z.data;
  };
  // The raw pointers are taken after the last resize, since resizing could move the buffers.
  aim(o.positions, &c.px, &c.py, &c.pz);
  aim(o.normals, &c.nx, &c.ny, &c.nz);
  if (colors) aim(o.colors, &c.cr, &c.cg, &c.cb);
  aim(o.uvs, &c.u, &c.v, &c.w);
  c.corners = o.corners.data;
  c.flags = o.flags.data;
  c.face_offsets = o.face_offsets.data;
  TubeMesh_prefault(c);
  // Larger angles have smaller cosines: 60 degrees gives about 0.5. It must be set before the
  // profile is filled, which uses it for the sharp flags.
  c.sharp_c = std::cos(c.options.sharp_angle * kDegToRad);
  c.rim_flag = c.options.sharp_angle < kRimSharpBelow ? 1 : 0;
  TubeProfile_fill(&c.profile, c.sharp_c);
  if (profile_line) ProfileLaps_mark(&laps);

  // The weights only help to share out the work: a chain of 1000 rings counts 1001. Without memory
  // for them the frames pass still runs, over an unweighted range.
  uint64_t* costs = scope.alloc_array<uint64_t>(c.chain_count);
  if (costs) {
    for (uint64_t k = 0; k < c.chain_count; ++k) costs[k] = chains[k].ring_count + 1;
    const ParallelItemOptions items{costs, nullptr, 0, kFramesMinCost, 0};
    Parallel_for_each_weighted(c.chain_count, &items, TubeMesh_frames_body, &c);
  } else {
    Parallel_for(0, c.chain_count, 1, TubeMesh_frames_body, &c);
  }
  if (profile_line) ProfileLaps_mark(&laps);
  Parallel_for(0, rings, kRowsGrain, TubeMesh_rings_body, &c);
  if (profile_line) ProfileLaps_mark(&laps);
  Parallel_for(0, c.segment_count, kRowsGrain, TubeMesh_rows_body, &c);
  // Runs one index past the last chain face. If knuckles follow, the first of them writes that
  // same entry with its own start corner.
  Parallel_for(0, c.face_count + 1, kFaceOffsetGrain, TubeMesh_face_offsets_body, &c);
  if (profile_line) ProfileLaps_mark(&laps);

  // Reads the ring axes left by the frames pass, so it has to come after it. It may return 0 when
  // memory runs out, and the chain mesh is still complete then.
  const uint64_t knuckles = TubeMesh_build_knuckles(c, &degrees, layout.faces, layout.corners);
  if (profile_line) ProfileLaps_mark(&laps);

  const uint64_t faces = layout.faces + knuckles;
  const uint64_t corners = layout.corners + 4 * knuckles;
  // Closes the offset list at the faces really written. If 24 knuckle quads were planned behind
  // 100 chain faces but none were built, the count goes back to 100 faces and 101 offsets.
  o.face_offsets.data[faces] = static_cast<int32_t>(corners);
  for (FloatArray* a : {&o.uvs.x, &o.uvs.y, &o.uvs.z}) a->count = corners;
  o.uvs.count = corners;
  o.corners.count = corners;
  o.flags.count = corners;
  o.face_offsets.count = faces + 1;
  Geometry_free(out);
  Geometry_init(out);
  // Take overwrites without freeing, so anything the fresh record holds here is released first.
  PodArray_free(AsPod(&out->face_offsets));
  Take(&out->positions, &o.positions);
  Take(&out->normals, &o.normals);
  Take(&out->uvs, &o.uvs);
  if (colors) Take(&out->colors, &o.colors);
  Take(&out->face_offsets, &o.face_offsets);
  Take(&out->corner_points, &o.corners);
  Take(&out->corner_flags, &o.flags);
  out->has_normals = 1;
  out->has_uvs = 1;
  out->has_colors = colors ? 1 : 0;
  // The faces are new, so no cached topology can describe them.
  out->topology_valid = 0;
  if (!profile_line) return out;
  ProfileLaps_mark(&laps);
  char head[200];
  std::snprintf(head, sizeof head, "WIREFRAME_PROFILE tube chains=%zu rings=%zu faces=%zu knuckle_quads=%zu",
                static_cast<size_t>(c.chain_count), static_cast<size_t>(rings), static_cast<size_t>(all_faces),
                static_cast<size_t>(layout.knuckle_quads));
  // One name per mark after the start, in the order the marks are made; a mark added or removed
  // above needs the same change here.
  static const char* const kStages[] = {"topology", "chains", "layout", "alloc", "frames",
                                        "rings",    "rows",   "knuckles", "finish"};
  ProfileLaps_print(&laps, head, kStages);
  return out;
}

Geometry Curves_to_tube_mesh(const Curves* curves, const TubeMeshOptions* options) {
  // Left uninitialised because TubeMesh_build initialises it before its first return.
  Geometry g;
  TubeMesh_build(&g, curves, options);
  return g;
}

}  // namespace brim
