// Geometry handles: topology edits in place. Each export checks its
// pointers, copies caller buffers into an engine list where needed and runs
// the body; the hash is marked stale before the mesh changes.
#include "api/api_geometry_frame.h"
#include "meshops/topology_edits/topology_edits.h"

using brim::Api_geometry_in_place;
using brim::Api_int;
using brim::Api_mesh;

namespace {

// The caller's indices as an engine list; false when an append fails.
bool Copy_indices(const int32_t* data, uint64_t count, brim::IntArray* out) {
  // With count 0 the loop never runs, so data may then be null. Order and duplicates are kept as
  // given. A failed append leaves the entries already pushed in out, and the exports release them
  // through ScopedList.
  for (uint64_t i = 0; i < count; ++i)
    if (!brim::IntArray_push(out, data[i])) return false;
  return true;
}

// The listed faces, or every face when the list is NULL or empty.
bool Faces_or_all(const brim::Geometry* m, const int32_t* data, uint64_t count, brim::IntArray* out) {
  // Both tests matter: a null list with a nonzero count and a real pointer with count 0 both fall
  // through to the whole mesh. On a 12-face mesh, count 0 gives the list 0 to 11.
  if (data && count) return Copy_indices(data, count, out);
  const uint64_t nf = brim::Geometry_face_count(m);
  for (uint64_t f = 0; f < nf; ++f)
    if (!brim::IntArray_push(out, static_cast<int32_t>(f))) return false;
  return true;
}

// Owns the temporary index list of one export call. The destructor frees it on every way out,
// including a copy that fails halfway. The edit borrows the list's address, so the ScopedList must
// stay in scope until the edit has returned.
struct ScopedList {
  brim::IntArray a{};
  ~ScopedList() { brim::PodArray_free(brim::AsPod(&a)); }
};

// Delete by a caller list: nothing (0) without a list.
template <class Body>
int32_t Delete_listed(Geometry* g, const int32_t* data, uint64_t count, Body body) {
  // The opposite rule to Faces_or_all: an empty list here must not turn into "every element", or a
  // missing list would delete the whole mesh.
  if (!g || !data || count == 0) return 0;
  ScopedList list;
  // The copy is finished before the in-place edit begins, so a failed append returns 0 with the
  // mesh and its hash untouched.
  if (!Copy_indices(data, count, &list.a)) return 0;
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { body(m, &list.a); });
}

}  // namespace

int32_t Vevuvez_Geometry_delete_faces(Geometry* g, const int32_t* faces, uint64_t count, int32_t compact) {
  return Delete_listed(g, faces, count, [&](brim::Geometry* m, const brim::IntArray* l) {
    brim::MeshOps_delete_faces(m, l, compact != 0, 0);
  });
}

int32_t Vevuvez_Geometry_delete_vertices(Geometry* g, const int32_t* points, uint64_t count, int32_t compact) {
  return Delete_listed(g, points, count, [&](brim::Geometry* m, const brim::IntArray* l) {
    brim::MeshOps_delete_vertices(m, l, compact != 0);
  });
}

int32_t Vevuvez_Geometry_delete_edges(Geometry* g, const IntArray* pairs, int32_t compact) {
  if (!pairs) return 0;
  // The pairs already arrive as an array handle, so no ScopedList copy is needed, unlike the raw
  // pointer and count of the face and vertex deletes.
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_delete_edges(m, Api_int(pairs), compact != 0); });
}

int32_t Vevuvez_Geometry_compact_unused_vertices(Geometry* g) {
  return Api_geometry_in_place(g, brim::MeshOps_compact_unused_vertices);
}

int32_t Vevuvez_Geometry_edge_count(Geometry* g) {
  if (!g) return 0;
  // Counting is a read, so it does not go through Api_geometry_in_place and has to stop exceptions
  // itself. A result of 0 can therefore mean a null handle, a failure or a mesh without edges.
  try {
    return static_cast<int32_t>(brim::MeshOps_edge_count(Api_mesh(g)));
  } catch (...) {
    return 0;
  }
}

int32_t Vevuvez_Geometry_edges_collapse(Geometry* g, const IntArray* edges) {
  if (!edges) return 0;
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_edges_collapse(m, Api_int(edges)); });
}

int32_t Vevuvez_Geometry_edges_split(Geometry* g, const IntArray* edges, int32_t cuts) {
  if (!edges) return 0;
  // Zero and negative cuts count as one: -3 and 0 give 1, while 4 stays 4. The fit check and the
  // split both take n, so they judge the same amount of work.
  const int32_t n = cuts <= 0 ? 1 : cuts;
  // A split that would outgrow the index range is refused untouched.
  if (!brim::MeshOps_edges_split_fits(brim::Api_mesh(g), Api_int(edges), n)) return 0;
  return Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_edges_split(m, Api_int(edges), nullptr, n, nullptr); });
}

int32_t Vevuvez_Geometry_edges_flip(Geometry* g, const IntArray* edges) {
  if (!edges) return 0;
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_edges_flip(m, Api_int(edges)); });
}

int32_t Vevuvez_Geometry_flip(Geometry* g) { return Api_geometry_in_place(g, brim::MeshOps_flip); }

int32_t Vevuvez_Geometry_flip_faces(Geometry* g, const int32_t* faces, uint64_t count, int32_t detach) {
  // Checked here because Faces_or_all reads the face count from the mesh before
  // Api_geometry_in_place is reached.
  if (!g) return 0;
  ScopedList list;
  if (!Faces_or_all(Api_mesh(g), faces, count, &list.a)) return 0;
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_flip_faces(m, &list.a, detach != 0); });
}

int32_t Vevuvez_Geometry_inflate(Geometry* g, float distance) {
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_inflate(m, distance); });
}

int32_t Vevuvez_Geometry_inflate_faces(Geometry* g, const int32_t* faces, uint64_t count, float distance) {
  if (!g) return 0;
  ScopedList list;
  // The list is built from the mesh as it stands before the edit. Without a caller list it names
  // each face, and the work still goes through MeshOps_inflate_faces, not MeshOps_inflate.
  if (!Faces_or_all(Api_mesh(g), faces, count, &list.a)) return 0;
  return Api_geometry_in_place(g, [&](brim::Geometry* m) { brim::MeshOps_inflate_faces(m, &list.a, distance); });
}

int32_t Vevuvez_Geometry_quadrangulate(Geometry* g) { return Api_geometry_in_place(g, brim::MeshOps_quadrangulate); }
