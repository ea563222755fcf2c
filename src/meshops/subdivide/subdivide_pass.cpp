// One whole-mesh pass. The new mesh is built completely beside the old
// one; only then does it replace it.
#include <cstdio>

#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// A per-corner or per-point channel goes through the pass in its own layout and an absent one is
// skipped, while kUnfit makes the pass refuse the mesh.
enum ChannelKind { kAbsent, kPerCorner, kPerPoint, kUnfit };

// Corners are tested before points, so when both counts agree, as on a lone triangle with 3 of
// each, the channel counts as per corner. A channel whose flag is set but whose array is empty is
// absent, not unfit.
ChannelKind Classify(const VectorArray* ch, uint32_t has, uint64_t points, uint64_t corners) {
  const uint64_t n = VectorArray_length(ch);
  if (!has || n == 0) return kAbsent;
  if (n == corners) return kPerCorner;
  if (n == points) return kPerPoint;
  return kUnfit;
}

// Owns the pass's temporary tables, so each early return in Subdivide_pass releases whatever was
// built up to then.
struct PassScratch {
  SubdivEdgeTable table;
  SubdivAdjacency adjacency{};
  uint32_t* corner_face = nullptr;
  PassScratch() { SubdivEdgeTable_init(&table); }
  ~PassScratch() {
    SubdivEdgeTable_free(&table);
    SubdivAdjacency_free(&adjacency);
    Heap_free(corner_face);
  }
};

SubdivChannel Layout_of(ChannelKind k) {
  return k == kPerCorner ? SubdivChannel::kPerCorner : k == kPerPoint ? SubdivChannel::kPerPoint : SubdivChannel::kAbsent;
}

}  // namespace

// Inverts the face offsets: offsets {0, 3, 7} give 0,0,0,1,1,1,1. The caller frees the result with
// Heap_free. At least one element is requested, so null means the allocation failed and not that
// the mesh has no corners.
uint32_t* Subdivide_corner_faces(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g), corners = Geometry_corner_count(g);
  uint32_t* cf = static_cast<uint32_t*>(Heap_alloc_array(corners ? corners : 1, sizeof(uint32_t)));
  if (!cf) return nullptr;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  // Faces own separate corner ranges, so the parallel blocks write to different elements and need
  // no locking.
  Parallel_for_from(kSubdivGrain, 0, faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f)
      for (uint32_t i = off[f]; i < off[f + 1]; ++i) cf[i] = static_cast<uint32_t>(f);
  });
  return cf;
}

int32_t Subdivide_pass(Geometry* g, int32_t mode, int32_t compute_normals) {
  const bool profile = Os_env_is_set("BRIM_SUBDIV_PROFILE") != 0;
  const double t0 = Clock_wall_ms();
  if (!g || (mode != kSubdivLinear && mode != kSubdivSmooth)) return 0;
  const uint64_t p = Geometry_point_count(g), f = Geometry_face_count(g), c = Geometry_corner_count(g);
  // An empty mesh is a success and stays as it is; only refusals and failures return 0.
  if (p == 0 || f == 0 || c == 0) return 1;
  const ChannelKind uv_kind = Classify(&g->uvs, g->has_uvs, p, c);
  const ChannelKind color_kind = Classify(&g->colors, g->has_colors, p, c);
  if (uv_kind == kUnfit || color_kind == kUnfit) return 0;

  PassScratch s;
  if (!Subdivide_validate(g) || !Subdivide_build_edges(g, &s.table)) return 0;
  const double t_edges = Clock_wall_ms();
  const uint64_t e = s.table.count;
  // New point ids run up to p + e + f - 1 and offsets up to 4 * c, and both are narrowed to
  // uint32_t below, so the counts are bounded first.
  if (c > kSubdivMaxCorners || p > kSubdivMax32 || e > kSubdivMax32 || f > kSubdivMax32 || p + e + f > kSubdivMax32)
    return 0;
  s.corner_face = Subdivide_corner_faces(g);
  if (!s.corner_face) return 0;
  // The frame only borrows arrays from g and s, so it must not be used once the commit has
  // replaced the mesh.
  SubdivFrame fr{p,
                 f,
                 c,
                 e,
                 reinterpret_cast<const uint32_t*>(g->face_offsets.data),
                 reinterpret_cast<const uint32_t*>(g->corner_points.data),
                 s.table.edges,
                 reinterpret_cast<const uint32_t*>(s.table.corner_edges.data),
                 s.corner_face,
                 nullptr,
                 s.table.crowded};
  if (mode == kSubdivSmooth) {
    if (!Subdivide_adjacency(fr, &s.adjacency)) return 0;
    fr.adjacency = &s.adjacency;
  }
  const double t_counts = Clock_wall_ms();

  const SubdivPassMaps maps{};
  const RebuildStencil stencil = Subdivide_stencil(fr, maps, mode);
  // A cube with p=8, e=12, f=6, c=24 gives 26 points and 96 corners in 24 quads.
  const uint64_t np = p + e + f, nc = 4 * c;
  Rebuild b;
  Rebuild_use_stencil(&b, &stencil, Subdivide_seam_hash());
  // The new face count is c, because each old corner becomes one quad.
  if (!Rebuild_begin(&b, g, np, c, nc)) return 0;
  {
    const float* const src[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
    float* const dst[3] = {b.positions.x.data, b.positions.y.data, b.positions.z.data};
    Rebuild_stencil_points(stencil, src, dst);
  }
  const double t_positions = Clock_wall_ms();

  {
    uint32_t* off = reinterpret_cast<uint32_t*>(b.face_offsets.data);
    uint32_t* cp = reinterpret_cast<uint32_t*>(b.corner_points.data);
    // New points are ordered as old points, then edge points, then face points; in the cube, edge
    // points start at 8 and face points at 20.
    const uint32_t face_base = static_cast<uint32_t>(p + e);
    Parallel_for_from(kSubdivGrain, 0, f, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t face = lo; face < hi; ++face) {
        const uint32_t a = fr.offsets[face], z = fr.offsets[face + 1];
        for (uint32_t i = a; i < z; ++i) {
          // The first corner's previous side is the face's last one, hence the wrap to z - 1.
          const uint32_t prev = i == a ? z - 1 : i - 1;
          uint32_t* q = cp + uint64_t{4} * i;
          // Each quad runs from the corner to the point on its outgoing side, the face point and
          // the point on its incoming side, which keeps the old face's winding. Corner i writes
          // only off[i] and cp[4i] to cp[4i + 3], so blocks never overlap.
          q[0] = fr.corner_points[i];
          q[1] = static_cast<uint32_t>(p) + fr.corner_edges[i];
          q[2] = face_base + static_cast<uint32_t>(face);
          q[3] = static_cast<uint32_t>(p) + fr.corner_edges[prev];
          off[i] = 4 * i;
        }
      }
    });
    // The closing offset lies outside the loop, which fills entries 0 to c - 1.
    off[c] = static_cast<uint32_t>(nc);
  }
  const double t_topology = Clock_wall_ms();

  if (!Subdivide_record_channel(&b, &g->uvs, Layout_of(uv_kind), &b.uvs)) return 0;
  const double t_uvs = Clock_wall_ms();
  if (!Subdivide_record_channel(&b, &g->colors, Layout_of(color_kind), &b.colors)) return 0;
  const double t_colors = Clock_wall_ms();

  if (!Subdivide_record_normals(&b, compute_normals)) return 0;
  const double t_normals = Clock_wall_ms();

  // Attributes are recorded while g still holds the old mesh; the commit has to come last.
  if (!Subdivide_record_attributes(fr, maps, g, &b) || !Rebuild_commit(&b, g)) return 0;
  const double t_end = Clock_wall_ms();
  // The counts printed are the input's, taken before the commit, and a pass that fails prints
  // nothing.
  if (profile)
    std::fprintf(stderr,
                 "subdiv profile ms [%s]: edges=%.3f counts=%.3f positions=%.3f topology=%.3f uvs=%.3f colors=%.3f "
                 "normals=%.3f finalize=%.3f total=%.3f (in V=%zu F=%zu C=%zu E=%zu)\n",
                 mode == kSubdivSmooth ? "smooth" : "linear", t_edges - t0, t_counts - t_edges,
                 t_positions - t_counts, t_topology - t_positions, t_uvs - t_topology, t_colors - t_uvs,
                 t_normals - t_colors, t_end - t_normals, t_end - t0, static_cast<size_t>(p), static_cast<size_t>(f),
                 static_cast<size_t>(c), static_cast<size_t>(e));
  return 1;
}

}  // namespace brim
