// Pieces shared by the topology edits: channel layout, attribute snapshots
// and gathers, the collapse's union-find steps, the quad pairing score and
// order, the flip's corner snapshot and the profile clock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// How each optional channel is laid out, judged against the current counts.
struct ChannelLayout {
  bool uv_corner, color_corner, normal_corner;  // flag set and one value per corner
  bool uv_point, color_point, normal_point;     // flag set, not per corner, one per point
  bool flags_corner;                            // one corner flag per corner
};
ChannelLayout MeshOps_channel_layout(const Geometry* g);

// A temporary mesh holding positions, faces and the attribute table (and
// the normals when asked) of g, for carrying attributes over after an
// edit. Empty (has_data false) when g has nothing worth keeping or a copy
// failed; take() returns false only in the second case, and an edit then
// stops before it touches the mesh, since it could not carry the
// attributes.
struct EditSnapshot {
  Geometry g;
  bool has_data = false;
  bool has_attributes = false;
  bool has_normals = false;
  EditSnapshot() { Geometry_init(&g); }
  ~EditSnapshot() { Geometry_free(&g); }
  EditSnapshot(const EditSnapshot&) = delete;
  EditSnapshot& operator=(const EditSnapshot&) = delete;
  [[nodiscard]] bool take(const Geometry* src, bool with_normals);
};
// The snapshot's attributes transferred onto g as it stands now (its
// points and faces edited in place), into `out`, with g's own table left
// as it is; the edit installs `out` once nothing else can fail. Afterwards
// the snapshot has nothing left to transfer. 0 when memory ran out.
[[nodiscard]] int MeshOps_transfer_attributes_aside(Geometry* g, EditSnapshot* s, int32_t mode, AttributeTable* out);

struct Rebuild;
// The same transfer onto the new mesh a rebuild record holds, before its
// commit, so that running out of memory there leaves the mesh as it was:
// the attributes become the record's supplied table, the normals its
// normal channel. The transfer starts from g's table as it is, or, with
// `through_record`, from the table the record's own rules would carry
// (its edge rule must not need the new edge count). Afterwards the
// snapshot has nothing left to restore. 0 when memory ran out.
[[nodiscard]] int MeshOps_transfer_before_commit(Rebuild* b, const Geometry* g, EditSnapshot* s, int32_t mode,
                                                 bool through_record = false);

// Rebuilds the target's attribute table from the source's through index
// maps (null: no map). New element j takes old element map[j] when that is
// in range, else zero. All new storage is made before the table is
// replaced, so 0 leaves the target as it was.
[[nodiscard]] int Geometry_gather_attributes(Geometry* target, const Geometry* source, const uint32_t* point_map,
                                             uint64_t point_count, const uint32_t* face_map, uint64_t face_count,
                                             const uint32_t* corner_map, uint64_t corner_count);

// ------------------------------------------------------------ collapse

// Path-halving flatten of the union-find forest over points [lo, hi).
void MeshOps_flatten_parents_body(uint32_t* roots, uint64_t lo, uint64_t hi);
// Channel bits for the average.
inline constexpr uint32_t kCollapsePositions = 1, kCollapseNormals = 2, kCollapseUvs = 4, kCollapseColors = 8;
// Each root takes the mean of its group's per-point data. 0 on no memory.
[[nodiscard]] int MeshOps_collapse_average(Geometry* g, const uint32_t* roots, uint64_t n, uint32_t flags);
// Rewrites faces on roots, drops faces under 3 corners and unused points,
// and transfers the snapshot's attributes (when it holds any) onto the
// result before it is committed. 0 (mesh unchanged) on no memory.
[[nodiscard]] int MeshOps_collapse_rebuild(Geometry* g, const uint32_t* roots, uint64_t n, EditSnapshot* snap);

// ------------------------------------------------------------ quads

struct QuadCandidate {
  uint32_t triangle_a;
  uint32_t triangle_b;
  float score;
  uint64_t edge_key;
};
// Score of the quad made by triangles a and b over their shared edge
// (p, q); 0 when the pair is refused.
int MeshOps_quad_pair_score(const VectorArray* positions, const uint32_t* tri_points, const float* nx,
                            const float* ny, const float* nz, const float* inv_len, uint32_t a, uint32_t b,
                            uint32_t p, uint32_t q, float* score);
// Score descending, equal scores by edge key ascending, then input order.
// 0 on no memory.
[[nodiscard]] int MeshOps_sort_quad_candidates(QuadCandidate* c, uint64_t count);

// ------------------------------------------------------------ flip

struct CornerSnapshot {
  uint32_t corner[6];
  float uv[6][3];
  float color[6][3];
  float normal[6][3];
  uint32_t flag[6];
  uint32_t has_uv, has_color, has_normal, has_flags;
};
void MeshOps_corner_snapshot(const Geometry* g, const uint32_t* corners, uint32_t count, CornerSnapshot* out);

// ------------------------------------------------------------ misc

bool MeshOps_env_set(const char* name);
int MeshOps_compare_edge_pairs(const void* a, const void* b);
double MeshOps_now_ms();

// Profile lines to standard error while the named switch is set (read
// when the operation starts); each line reports the time since the last.
struct EditProfile {
  bool on;
  double start, last;
  explicit EditProfile(const char* name) : on(MeshOps_env_set(name)) {
    start = last = on ? MeshOps_now_ms() : 0.0;
  }
  void line(const char* fmt) {
    if (!on) return;
    const double now = MeshOps_now_ms();
    std::fprintf(stderr, fmt, now - last);
    last = now;
  }
  void line(const char* fmt, const char* tag) {
    if (!on) return;
    const double now = MeshOps_now_ms();
    std::fprintf(stderr, fmt, tag, now - last);
    last = now;
  }
  void total(const char* fmt) {
    if (on) std::fprintf(stderr, fmt, MeshOps_now_ms() - start);
  }
};


// Replaces dst's storage by src's, leaving src empty (for moving freshly
// built arrays into a mesh).
void MeshOps_move_int(IntArray* dst, IntArray* src);
void MeshOps_move_vectors(VectorArray* dst, VectorArray* src);

}  // namespace brim
