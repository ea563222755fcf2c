// Channel layout, snapshots, the attribute gather and small helpers of the
// topology edits.
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"

#include <cstring>
#include <utility>

#include "geometry/frame/meshops_frame.h"
#include "geometry/rebuild/rebuild.h"
#include "meshops/transfer/transfer.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

// Tells each channel's layout from its element count alone. Corners win a tie: on a lone triangle
// with 3 points and 3 corners, 3 uvs count as per corner. A channel matching neither count gets
// both flags false.
ChannelLayout MeshOps_channel_layout(const Geometry* g) {
  ChannelLayout l{};
  const uint64_t nc = Geometry_corner_count(g), np = Geometry_point_count(g);
  l.uv_corner = g->has_uvs && g->uvs.count == nc && nc != 0;
  l.color_corner = g->has_colors && g->colors.count == nc && nc != 0;
  l.normal_corner = g->has_normals && g->normals.count == nc && nc != 0;
  l.uv_point = g->has_uvs && !l.uv_corner && g->uvs.count == np;
  l.color_point = g->has_colors && !l.color_corner && g->colors.count == np;
  l.normal_point = g->has_normals && !l.normal_corner && g->normals.count == np;
  l.flags_corner = g->corner_flags.count == nc && nc != 0;
  return l;
}

// Copies the shape together with whatever must be carried over. True with has_data still false
// means there was nothing to carry, so callers must test has_data and not just the result.
bool EditSnapshot::take(const Geometry* src, bool with_normals) {
  has_attributes = src->attributes.count > 0;
  has_normals = with_normals && src->has_normals && src->normals.count != 0;
  if (!has_attributes && !has_normals) return true;
  bool ok = VectorArray_copy(&src->positions, &g.positions) && PodArray_copy(AsPod(&src->face_offsets), AsPod(&g.face_offsets)) &&
            PodArray_copy(AsPod(&src->corner_points), AsPod(&g.corner_points));
  if (ok && has_attributes) ok = AttributeTable_copy(&src->attributes, &g.attributes);
  if (ok && has_normals) {
    ok = VectorArray_copy(&src->normals, &g.normals);
    g.has_normals = 1;
  }
  if (!ok) {
    // Frees a partial copy and resets the flags, so a failed snapshot reads as empty.
    Geometry_free(&g);
    Geometry_init(&g);
    has_attributes = has_normals = false;
    return false;
  }
  has_data = true;
  return true;
}

namespace {
// Lends three arrays to a staging record for the transfers and hands them
// back when it goes.
struct Stage {
  Geometry g;
  // Borrowed, not owned: the lender must outlive the stage and must not use these three arrays
  // while it exists, because they hold the stage's initial contents meanwhile.
  VectorArray* positions;
  IntArray* face_offsets;
  IntArray* corner_points;
  Stage(VectorArray* p, IntArray* f, IntArray* c) : positions(p), face_offsets(f), corner_points(c) {
    Geometry_init(&g);
    trade();
  }
  ~Stage() {
    // Must come before the free, which would otherwise release the lender's arrays.
    trade();
    Geometry_free(&g);
  }
  // A copy would run the trade a second time on destruction and undo the hand-back.
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  // A swap is its own inverse, so the same function both borrows and returns.
  void trade() {
    std::swap(g.positions, *positions);
    std::swap(g.face_offsets, *face_offsets);
    std::swap(g.corner_points, *corner_points);
  }
};

// The snapshot's attributes transferred onto the staged shape, starting
// from the table the stage holds.
int Transfer_attributes_onto(Stage* stage, EditSnapshot* s, int32_t mode) {
  const TransferOptions options{mode, 0, 0.0f};
  return Transfer_attributes_checked(&stage->g, &s->g, &options) && Geometry_resize_attributes(&stage->g);
}
}  // namespace

// Builds the new table in `out` and leaves the mesh's own table alone, so the caller can still
// back out. With nothing to transfer it returns 1 and does not touch `out`.
int MeshOps_transfer_attributes_aside(Geometry* g, EditSnapshot* s, int32_t mode, AttributeTable* out) {
  if (!s->has_data || !s->has_attributes) return 1;
  Stage stage(&g->positions, &g->face_offsets, &g->corner_points);
  // On failure the stage's destructor still returns the three arrays to the mesh.
  if (!AttributeTable_copy(&g->attributes, &stage.g.attributes) || !Transfer_attributes_onto(&stage, s, mode)) return 0;
  std::swap(*out, stage.g.attributes);
  // The snapshot is spent; another call with it would return 1 at once.
  s->has_data = false;
  return 1;
}

// Works on the record's new shape and reads only the attribute table from `g`, so a failure here
// leaves the mesh as it was.
int MeshOps_transfer_before_commit(Rebuild* b, const Geometry* g, EditSnapshot* s, int32_t mode, bool through_record) {
  if (!s->has_data) return 1;
  Stage stage(&b->positions, &b->face_offsets, &b->corner_points);
  int ok = 1;
  if (s->has_attributes) {
    // Through the record: the table the commit itself would leave.
    ok = through_record ? Rebuild_carry_attributes(b, &g->attributes, 0, &stage.g.attributes)
                        : AttributeTable_copy(&g->attributes, &stage.g.attributes);
    ok = ok && Transfer_attributes_onto(&stage, s, mode);
  }
  if (ok && s->has_normals) {
    const TransferOptions options{mode, 0, 0.0f};
    ok = Transfer_normals_checked(&stage.g, &s->g, &options);
    // Normals replace the record's own only if the transfer produced some, and they are then
    // supplied per point whatever layout was planned.
    if (ok && stage.g.has_normals) {
      std::swap(b->normals.values, stage.g.normals);
      b->normals.rule = RebuildChannelRule::kSupplied;
      b->normals.layout = RebuildLayout::kPerPoint;
    }
  }
  // The table is handed over last, so a failed normal transfer does not leave the record marked as
  // having one.
  if (ok && s->has_attributes) {
    std::swap(b->table, stage.g.attributes);
    b->table_supplied = 1;
  }
  if (ok) s->has_data = false;
  return ok;
}

// Each map lists, for every new element, the old element it takes its values from.
int Geometry_gather_attributes(Geometry* target, const Geometry* source, const uint32_t* point_map,
                               uint64_t point_count, const uint32_t* face_map, uint64_t face_count,
                               const uint32_t* corner_map, uint64_t corner_count) {
  if (!target || !source) return 0;
  Rebuild b;
  b.new_points = point_count;
  b.new_faces = face_count;
  b.new_corners = corner_count;
  // Without a map a domain keeps its values while its count stays.
  auto lend = [](RebuildMap* m, const uint32_t* map, uint64_t n) {
    if (map)
      Rebuild_lend_source(m, reinterpret_cast<const int32_t*>(map), n);
    else
      m->rule = RebuildRule::kKeepIfSameCount;
  };
  lend(&b.point, point_map, point_count);
  lend(&b.face, face_map, face_count);
  lend(&b.corner, corner_map, corner_count);
  b.edge_rule = RebuildRule::kKeepIfSameCount;
  b.other_rule = RebuildRule::kKeep;
  const uint64_t edge_count = source->attributes.count ? MeshOps_domain_size(target, 1) : 0;
  // Worked out before the carry, which writes into the target's table, and stored afterwards so
  // the version follows from the target's earlier one.
  const uint64_t version = Attribute_version_next(target->attributes.version);
  if (!Rebuild_carry_attributes(&b, &source->attributes, edge_count, &target->attributes)) return 0;
  target->attributes.version = version;
  return Geometry_resize_attributes(target);
}

// Records per-corner channels only; one with another count has its flag left off, so a later
// restore skips it. At most six corners are stored.
void MeshOps_corner_snapshot(const Geometry* g, const uint32_t* corners, uint32_t count, CornerSnapshot* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  if (!g || !corners) return;
  const uint64_t nc = Geometry_corner_count(g);
  out->has_uv = g->has_uvs && g->uvs.count == nc;
  out->has_color = g->has_colors && g->colors.count == nc;
  out->has_normal = g->has_normals && g->normals.count == nc;
  out->has_flags = g->corner_flags.count == nc;
  for (uint32_t i = 0; i < count && i < 6; ++i) {
    const uint32_t c = corners[i];
    out->corner[i] = c;
    // An out-of-range corner keeps its index but has zero values from the memset.
    if (c >= nc) continue;
    auto put = [c](const VectorArray& a, float* d) {
      d[0] = a.x.data[c], d[1] = a.y.data[c], d[2] = a.z.data[c];
    };
    if (out->has_uv) put(g->uvs, out->uv[i]);
    if (out->has_color) put(g->colors, out->color[i]);
    if (out->has_normal) put(g->normals, out->normal[i]);
    if (out->has_flags) out->flag[i] = static_cast<uint32_t>(g->corner_flags.data[c]);
  }
}

// Orders pairs by first then second value, so (2, 9) comes before (3, 1). It compares instead of
// subtracting because an unsigned difference wraps: 1 - 2 gives 4294967295.
int MeshOps_compare_edge_pairs(const void* a, const void* b) {
  const uint32_t* x = static_cast<const uint32_t*>(a);
  const uint32_t* y = static_cast<const uint32_t*>(b);
  if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
  if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
  return 0;
}

bool MeshOps_env_set(const char* name) { return Os_env_is_set(name) != 0; }

double MeshOps_now_ms() {
  // The frequency is queried once, on the first call. At 10,000,000 ticks per second, a counter of
  // 25,000,000 gives 2500 ms.
  static const double frequency = static_cast<double>(Os_perf_frequency());
  return static_cast<double>(Os_perf_counter()) * 1000.0 / frequency;
}

// Hands over ownership: the old contents of dst are freed, then src is emptied so that one array
// owns the buffer. The two must be different arrays, since the free comes first.
void MeshOps_move_int(IntArray* dst, IntArray* src) {
  PodArray_free(AsPod(dst));
  *dst = *src;
  *src = IntArray{};
}

void MeshOps_move_vectors(VectorArray* dst, VectorArray* src) {
  VectorArray_free(dst);
  *dst = *src;
  // Without this reset both arrays would refer to the same storage and freeing each would release
  // it twice.
  VectorArray_init(src);
}

}  // namespace brim
