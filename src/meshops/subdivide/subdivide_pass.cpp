// One whole-mesh pass, and the run of several. The new mesh is built
// completely beside the old one; only then does it replace it.
#include <cstdio>

#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kMaxCorners = (uint64_t{1} << 30) - 1;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

enum ChannelKind { kAbsent, kPerCorner, kPerPoint, kUnfit };

ChannelKind Classify(const VectorArray* ch, uint32_t has, uint64_t points, uint64_t corners) {
  const uint64_t n = VectorArray_length(ch);
  if (!has || n == 0) return kAbsent;
  if (n == corners) return kPerCorner;
  if (n == points) return kPerPoint;
  return kUnfit;
}

struct PassScratch {
  SubdivEdgeTable table;
  SubdivAdjacency adjacency{};
  uint32_t* corner_face = nullptr;
  Geometry out;
  PassScratch() {
    SubdivEdgeTable_init(&table);
    Geometry_init(&out);
  }
  ~PassScratch() {
    SubdivEdgeTable_free(&table);
    SubdivAdjacency_free(&adjacency);
    Heap_free(corner_face);
    Geometry_free(&out);
  }
};

}  // namespace

int Subdivide_carry_channel(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode, bool per_corner,
                            const VectorArray* in, VectorArray* out, uint32_t* has, uint64_t new_points,
                            uint64_t new_corners) {
  *has = 0;
  if (!VectorArray_resize(out, per_corner ? new_corners : new_points)) return 0;
  if (per_corner) {
    Subdivide_corner_floats(fr, maps, 1, in->x.data, out->x.data);
    Subdivide_corner_floats(fr, maps, 1, in->y.data, out->y.data);
    Subdivide_corner_floats(fr, maps, 1, in->z.data, out->z.data);
  } else {
    const float* const src[3] = {in->x.data, in->y.data, in->z.data};
    float* const dst[3] = {out->x.data, out->y.data, out->z.data};
    Subdivide_channel(fr, maps, mode, src, dst);
  }
  *has = 1;
  return 1;
}

uint32_t* Subdivide_corner_faces(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g), corners = Geometry_corner_count(g);
  uint32_t* cf = static_cast<uint32_t*>(Heap_alloc_array(corners ? corners : 1, sizeof(uint32_t)));
  if (!cf) return nullptr;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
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
  if (p == 0 || f == 0 || c == 0) return 1;
  const ChannelKind uv_kind = Classify(&g->uvs, g->has_uvs, p, c);
  const ChannelKind color_kind = Classify(&g->colors, g->has_colors, p, c);
  if (uv_kind == kUnfit || color_kind == kUnfit) return 0;

  PassScratch s;
  if (!Subdivide_validate(g) || !Subdivide_build_edges(g, &s.table)) return 0;
  const double t_edges = Clock_wall_ms();
  const uint64_t e = s.table.count;
  if (c > kMaxCorners || p > kMax32 || e > kMax32 || f > kMax32 || p + e + f > kMax32) return 0;
  s.corner_face = Subdivide_corner_faces(g);
  if (!s.corner_face) return 0;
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
  const uint64_t np = p + e + f, nc = 4 * c;
  Geometry& out = s.out;
  if (!VectorArray_resize(&out.positions, np)) return 0;
  {
    const float* const src[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
    float* const dst[3] = {out.positions.x.data, out.positions.y.data, out.positions.z.data};
    Subdivide_channel(fr, maps, mode, src, dst);
  }
  const double t_positions = Clock_wall_ms();

  if (!PodArray_resize(AsPod(&out.face_offsets), c + 1) || !PodArray_resize(AsPod(&out.corner_points), nc)) return 0;
  {
    uint32_t* off = reinterpret_cast<uint32_t*>(out.face_offsets.data);
    uint32_t* cp = reinterpret_cast<uint32_t*>(out.corner_points.data);
    const uint32_t face_base = static_cast<uint32_t>(p + e);
    Parallel_for_from(kSubdivGrain, 0, f, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t face = lo; face < hi; ++face) {
        const uint32_t a = fr.offsets[face], b = fr.offsets[face + 1];
        for (uint32_t i = a; i < b; ++i) {
          const uint32_t prev = i == a ? b - 1 : i - 1;
          uint32_t* q = cp + uint64_t{4} * i;
          q[0] = fr.corner_points[i];
          q[1] = static_cast<uint32_t>(p) + fr.corner_edges[i];
          q[2] = face_base + static_cast<uint32_t>(face);
          q[3] = static_cast<uint32_t>(p) + fr.corner_edges[prev];
          off[i] = 4 * i;
        }
      }
    });
    off[c] = static_cast<uint32_t>(nc);
  }
  const double t_topology = Clock_wall_ms();

  if (uv_kind != kAbsent &&
      !Subdivide_carry_channel(fr, maps, mode, uv_kind == kPerCorner, &g->uvs, &out.uvs, &out.has_uvs, np, nc))
    return 0;
  const double t_uvs = Clock_wall_ms();
  if (color_kind != kAbsent && !Subdivide_carry_channel(fr, maps, mode, color_kind == kPerCorner, &g->colors,
                                                        &out.colors, &out.has_colors, np, nc))
    return 0;
  const double t_colors = Clock_wall_ms();

  if (compute_normals && !Subdivide_normals(&out)) return 0;
  const double t_normals = Clock_wall_ms();

  Geometry_invalidate(&out);
  if (!Subdivide_corner_flags(fr, maps, &g->corner_flags, nc, &out.corner_flags)) return 0;
  if (!Subdivide_attributes(fr, maps, mode == kSubdivSmooth, g, &out)) return 0;
  Geometry_move(g, &out);
  const double t_end = Clock_wall_ms();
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

int32_t Subdivide_run(Geometry* g, uint32_t mode, int32_t passes) {
  if (!g) return 0;
  if (passes < 1) return 1;
  if (mode >= 2) return 0;
  const bool had_normals = g->has_normals && g->normals.x.data;
  for (int32_t i = 0; i < passes; ++i)
    if (!Subdivide_pass(g, static_cast<int32_t>(mode), had_normals && i + 1 == passes)) return 0;
  return 1;
}

}  // namespace brim
