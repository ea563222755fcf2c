// Emit and commit: the two emit passes over every input face, band and
// fill, the output layout from their counts, and the commit that renumbers
// the used points and swaps the new mesh in through a rebuild record.
#include <algorithm>
#include <cstring>

#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_attributes.h"
#include "meshops/bevel/carve1/carve1_validate.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kEmitGrain = 256;
constexpr uint64_t kEmitInlineBelow = 2048;

// Positions, faces, corners and named attributes of the input, the source
// of the attribute transfer after the commit.
struct Snapshot {
  Geometry g;
  bool held = false;
  Snapshot() { Geometry_init(&g); }
  ~Snapshot() { Geometry_free(&g); }
};

// The whole input, kept when a step after the swap can still fail (the
// attribute transfer, fresh normals), so that the mesh can go back.
bool take_snapshot(const Geometry* in, Snapshot* snap) {
  snap->held = true;
  return Geometry_copy(in, &snap->g) != 0;
}

struct EmitArrays {
  uint64_t* faces = nullptr;
  uint64_t* corners = nullptr;
  uint32_t* offsets = nullptr;
  uint32_t* points = nullptr;
  int32_t* flags = nullptr;
  float* values[kBevelMaxChannels] = {};
  uint32_t* number = nullptr;
  ~EmitArrays() {
    Heap_free(faces);
    Heap_free(corners);
    Heap_free(offsets);
    Heap_free(points);
    Heap_free(flags);
    for (float* v : values) Heap_free(v);
    Heap_free(number);
  }
};

void run_pass(BevelEmitJobs* jobs, uint64_t total) {
  Parallel_for_from(kEmitInlineBelow, 0, total, kEmitGrain,
                    [jobs](uint32_t, uint64_t lo, uint64_t hi) { BevelEmit_worker(jobs, lo, hi); });
}

// How a vector channel of the input reaches the output.
RebuildChannelRule channel_rule(const BevelState* s, const VectorArray* channel, uint32_t has, int32_t carried) {
  if (!has) return RebuildChannelRule::kDrop;
  const uint64_t n = VectorArray_length(channel);
  if (n != 0 && n == s->mesh_point_count) return RebuildChannelRule::kCarry;
  if (n != 0 && n == s->mesh_corner_count && carried) return RebuildChannelRule::kSupplied;
  return RebuildChannelRule::kDrop;
}

}  // namespace

int32_t BevelEmit_commit(BevelState* s, const BevelPlan* plan, BevelOutput* output) {
  Geometry* g = s->geometry;
  const bool attributes = g->attributes.count != 0;
  const bool normals = g->has_normals && VectorArray_length(&g->normals) != 0;
  Snapshot snapshot;
  if ((attributes || normals) && !take_snapshot(g, &snapshot)) return 0;
  const bool flags = g->corner_flags.count != 0 && g->corner_flags.count == s->mesh_corner_count;

  uint32_t largest_face = 3;
  for (uint32_t f = 0; f < s->mesh_face_count; ++f) {
    const uint32_t m = s->face_offsets[f + 1] - s->face_offsets[f];
    largest_face = m > largest_face ? m : largest_face;
  }
  uint64_t capacity = (uint64_t{largest_face} * (s->segments + 2) + plan->largest_ring) * 2 + 64;
  // Carve mode: room for the cut's pieces and every edge's inserted points.
  if (const CarveState* c = s->carve_state) {
    uint64_t largest_piece = 0;
    for (uint32_t p = 0; p < c->piece_count; ++p) {
      largest_piece = c->piece_corner_count[p] > largest_piece ? c->piece_corner_count[p] : largest_piece;
    }
    capacity = (capacity + 2 * largest_piece) * (uint64_t{c->split_max} + 1) + 64;
  }
  if (capacity > UINT32_MAX) return 0;

  BevelEmitJobs jobs{};
  jobs.state = s;
  jobs.face_jobs = s->mesh_face_count;
  jobs.band_jobs = s->bevel_edge_count;
  jobs.fill_jobs = s->vertex_count;
  jobs.capacity = static_cast<uint32_t>(capacity);
  jobs.corner_flags_present = flags;
  const uint64_t total = uint64_t{jobs.face_jobs} + jobs.band_jobs + jobs.fill_jobs;
  EmitArrays a;
  a.faces = static_cast<uint64_t*>(Heap_calloc_array(total + 1, sizeof(uint64_t)));
  a.corners = static_cast<uint64_t*>(Heap_calloc_array(total + 1, sizeof(uint64_t)));
  if (!a.faces || !a.corners) return 0;
  jobs.faces = a.faces;
  jobs.corners = a.corners;

  jobs.count_pass = 1;
  run_pass(&jobs, total);
  if (jobs.failed) return 0;
  uint64_t face_total = 0, corner_total = 0;
  for (uint64_t j = 0; j < total; ++j) {
    const uint64_t nf = a.faces[j], nc = a.corners[j];
    a.faces[j] = face_total;
    a.corners[j] = corner_total;
    face_total += nf;
    corner_total += nc;
    if (face_total >= kBevelOutputLimit || corner_total >= kBevelOutputLimit) return 0;
  }
  a.faces[total] = face_total;
  a.corners[total] = corner_total;
  if (corner_total > kGeometryIndexMax || face_total > kGeometryIndexMax) return 0;

  a.offsets = static_cast<uint32_t*>(Heap_alloc_array(face_total + 1, sizeof(uint32_t)));
  a.points = static_cast<uint32_t*>(Heap_alloc_array(corner_total ? corner_total : 1, sizeof(uint32_t)));
  if (!a.offsets || !a.points) return 0;
  if (flags && !(a.flags = static_cast<int32_t*>(Heap_alloc_array(corner_total ? corner_total : 1, sizeof(int32_t))))) {
    return 0;
  }
  for (int32_t c = 0; c < s->channel_count; ++c) {
    a.values[c] = static_cast<float*>(Heap_alloc_array(3 * (corner_total ? corner_total : 1), sizeof(float)));
    if (!a.values[c]) return 0;
    jobs.out_values[c] = a.values[c];
  }
  jobs.out_offsets = a.offsets;
  jobs.out_points = a.points;
  jobs.out_flags = a.flags;
  jobs.count_pass = 0;
  jobs.failed = 0;
  run_pass(&jobs, total);
  if (jobs.failed) return 0;
  a.offsets[face_total] = static_cast<uint32_t>(corner_total);
  if (s->fold_marks) {
    const int64_t marked = BevelFoldGuard_mark(s, a.offsets, a.points, face_total, a.faces, s->fold_marks);
    if (marked < 0) return 0;
    if (marked > 0) {
      s->folded = 1;
      return 0;
    }
  }
  if (CarveState* c = s->carve_state; c && c->face_first_piece) {
    // A carve commits only a clean, closed surface; a failure leaves its
    // reason in the carve record for the driver.
    const uint32_t F = s->mesh_face_count;
    uint32_t* first = static_cast<uint32_t*>(Heap_alloc_array(uint64_t{F} + 1, sizeof(uint32_t)));
    if (!first) return 0;
    for (uint32_t f = 0; f <= F; ++f) first[f] = static_cast<uint32_t>(a.faces[f]);
    const int32_t clean =
        Carve_validate_output(s, c, a.offsets, a.points, first, static_cast<uint32_t>(face_total));
    Heap_free(first);
    if (!clean) return 0;
  }
  if (s->profiling) s->marks[kBevelMarkEmit] = Clock_wall_ms();

  // Commit: number the used points, inputs first, then new points.
  const uint64_t all_points = uint64_t{s->mesh_point_count} + s->new_point_count;
  a.number = static_cast<uint32_t*>(Heap_alloc_array(all_points ? all_points : 1, sizeof(uint32_t)));
  if (!a.number) return 0;
  std::memset(a.number, 0xFF, sizeof(uint32_t) * all_points);
  for (uint64_t c = 0; c < corner_total; ++c) a.number[a.points[c]] = 0;
  uint64_t used = 0;
  for (uint64_t p = 0; p < all_points; ++p) {
    if (a.number[p] == 0) a.number[p] = static_cast<uint32_t>(used++);
  }

  int32_t uv_channel = -1, colour_channel = -1;
  for (int32_t c = 0; c < s->channel_count; ++c) {
    if (s->channel_source[c] == &g->uvs) uv_channel = c;
    if (s->channel_source[c] == &g->colors) colour_channel = c;
  }
  Rebuild b;
  b.point.rule = RebuildRule::kGather;
  b.face.rule = b.corner.rule = RebuildRule::kZero;
  b.edge_rule = RebuildRule::kZero;
  b.other_rule = RebuildRule::kKeep;
  b.keep_table = 1;
  b.normals.rule = RebuildChannelRule::kDrop;
  b.uvs.rule = channel_rule(s, &g->uvs, g->has_uvs, uv_channel >= 0);
  b.colors.rule = channel_rule(s, &g->colors, g->has_colors, colour_channel >= 0);
  b.uvs.layout = b.colors.layout = RebuildLayout::kPerCorner;
  // Flags are written even where the input had none (all clear), so that
  // nothing past the commit has to allocate them.
  b.flags_rule = RebuildChannelRule::kSupplied;
  if (!Rebuild_begin(&b, g, used, face_total, corner_total)) return 0;
  for (uint64_t p = 0; p < all_points; ++p) {
    const uint32_t k = a.number[p];
    if (k == kBevelNone) continue;
    const Vec3d at = Bevel_point_position(s, static_cast<uint32_t>(p));
    VectorArray_set(&b.positions, k, Vec3_of(at));
    b.point.source.data[k] = p < s->mesh_point_count ? static_cast<int32_t>(p)
                                                     : static_cast<int32_t>(s->new_point_origin[p - s->mesh_point_count]);
  }
  std::memcpy(b.face_offsets.data, a.offsets, sizeof(uint32_t) * (face_total + 1));
  for (uint64_t c = 0; c < corner_total; ++c) b.corner_points.data[c] = static_cast<int32_t>(a.number[a.points[c]]);
  if (!PodArray_resize(AsPod(&b.flags), corner_total)) return 0;
  if (flags) {
    std::memcpy(b.flags.data, a.flags, sizeof(int32_t) * corner_total);
  } else if (corner_total != 0) {
    std::memset(b.flags.data, 0, sizeof(int32_t) * corner_total);
  }
  auto supply = [&](RebuildChannel* ch, int32_t c) {
    if (ch->rule != RebuildChannelRule::kSupplied) return true;
    if (!VectorArray_resize_fill(&ch->values, corner_total, Vec3{0, 0, 0})) return false;
    for (uint64_t k = 0; k < corner_total; ++k) {
      const float* v = a.values[c] + 3 * k;
      VectorArray_set(&ch->values, k, Vec3{v[0], v[1], v[2]});
    }
    return true;
  };
  if (!supply(&b.uvs, uv_channel) || !supply(&b.colors, colour_channel)) return 0;
  // Carved points lie on the input surface: per-point channels take the
  // value there, not their origin's.
  auto supply_carved = [&](RebuildChannel* ch, const VectorArray* channel) {
    if (!s->carve_state || !s->carve_state->face_first_piece || ch->rule != RebuildChannelRule::kCarry) return true;
    const CarveState* carve = s->carve_state;
    ch->rule = RebuildChannelRule::kSupplied;
    ch->layout = RebuildLayout::kPerPoint;
    if (!VectorArray_resize_fill(&ch->values, used, Vec3{0, 0, 0})) return false;
    for (uint64_t p = 0; p < all_points; ++p) {
      const uint32_t k = a.number[p];
      if (k == kBevelNone) continue;
      const uint32_t q = static_cast<uint32_t>(p);
      bool located = false;
      if (q < s->mesh_point_count) {
        located = carve->point_moved_index && carve->point_moved_index[q] != kBevelNone;
      } else {
        located = Carve_point_location(s, carve, q).kind != kCarveNowhere;
      }
      const uint32_t source = static_cast<uint32_t>(b.point.source.data[k]);
      VectorArray_set(&ch->values, k, located ? Carve_point_attribute(s, channel, q) : VectorArray_get(channel, source));
    }
    return true;
  };
  if (!supply_carved(&b.uvs, &g->uvs) || !supply_carved(&b.colors, &g->colors)) return 0;
  // The lists of new faces are sized before the mesh is written, so that
  // they cannot come up short after it.
  if (output) {
    output->new_faces.count = 0;
    output->new_face_corners.count = 0;
    // The faces past the input's count are the added ones (none when no
    // more faces came out than went in).
    const uint64_t first = std::min<uint64_t>(s->mesh_face_count, face_total);
    const uint64_t added = face_total - first;
    const uint64_t corners_added = corner_total - a.offsets[first];
    if (!PodArray_reserve(AsPod(&output->new_faces), added) ||
        !PodArray_reserve(AsPod(&output->new_face_corners), corners_added)) {
      return 0;
    }
  }
  // Memory refused anywhere in the run (a step that went on without what
  // it asked for) leaves the mesh as it was: the dispatcher reports it.
  if (s->refusals && s->refusals->refused()) return 0;
  if (!Rebuild_commit(&b, g)) return 0;
  s->topology = nullptr;
  if (!flags) Geometry_ensure_corner_flags(g);
  Geometry_invalidate(g);
  // The move leaves the snapshot an empty mesh of its own.
  auto restore = [&]() {
    Geometry_move(g, &snapshot.g);
    return 0;
  };
  if (attributes && !Bevel_carry_attributes(g, &snapshot.g)) return restore();
  if (!Geometry_resize_attributes(g) && snapshot.held) return restore();
  Geometry_invalidate(g);
  if (normals) {
    if (!Bevel_fresh_normals(g)) return restore();
  } else {
    VectorArray_free(&g->normals);
    g->has_normals = 0;
  }
  if (output) {
    // Reserved above: the pushes do not allocate.
    for (uint64_t f = s->mesh_face_count; f < face_total; ++f) {
      (void)IntArray_push(&output->new_faces, static_cast<int32_t>(f));
      for (uint32_t c = a.offsets[f]; c < a.offsets[f + 1]; ++c) {
        (void)IntArray_push(&output->new_face_corners, static_cast<int32_t>(c));
      }
    }
  }
  s->committed = 1;
  return 1;
}

}  // namespace brim
