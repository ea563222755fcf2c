// Geometry handles: inset, poke and shell in place.
#include "api/api_geometry_frame.h"
#include "meshops/offsets/offsets.h"

namespace {

// The caller's indices, or every face when none are given. 0 on memory.
int Face_list(const brim::Geometry* m, const int32_t* faces, uint64_t count, brim::IntArray* out) {
  // Initialised before anything can fail, so that With_faces can free the list on the failure path
  // too.
  brim::PodArray_init(brim::AsPod(out));
  // It takes both a pointer and a nonzero count to use the caller's list. On a mesh of 6 faces,
  // {2, 4} with count 2 gives those two, while a null pointer or a count of 0 gives all 6, not
  // none.
  if (faces && count != 0) return brim::PodArray_from_buffer(brim::AsPod(out), faces, count);
  return brim::IntArray_from_size(out, brim::Geometry_face_count(m));
}

template <class Op>
int32_t With_faces(Geometry* g, const int32_t* faces, uint64_t count, Op op) {
  // The lambda returns nothing to the frame, so ok carries a failed list out of it.
  int32_t ok = 1;
  const int32_t r = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::IntArray list;
    if (!Face_list(m, faces, count, &list)) {
      brim::PodArray_free(brim::AsPod(&list));
      ok = 0;
      return;
    }
    // op only borrows the list, which is freed right after it and must not be kept.
    op(m, &list);
    brim::PodArray_free(brim::AsPod(&list));
  });
  // r alone would report success after a failed list, because the lambda returns normally in that
  // case too.
  return r ? ok : 0;
}

}  // namespace

int32_t Vevuvez_Geometry_inset_faces(Geometry* g, const int32_t* faces, uint64_t count, float amount,
                                     int32_t individual) {
  return With_faces(g, faces, count, [&](brim::Geometry* m, const brim::IntArray* list) {
    brim::Offset_inset_faces(m, list, amount, individual);
  });
}

int32_t Vevuvez_Geometry_poke_faces_profile(Geometry* g, const int32_t* faces, uint64_t count, float depth,
                                            int32_t segments, const Vector2Array* profile) {
  return With_faces(g, faces, count, [&](brim::Geometry* m, const brim::IntArray* list) {
    brim::Offset_poke_faces_profile(m, list, depth, segments, brim::Api_vec2(profile));
  });
}

// The plain poke is the profile poke with a null profile, so both share one path.
int32_t Vevuvez_Geometry_poke_faces(Geometry* g, const int32_t* faces, uint64_t count, float depth,
                                    int32_t segments) {
  return Vevuvez_Geometry_poke_faces_profile(g, faces, count, depth, segments, nullptr);
}

// Takes no face list and therefore goes to the frame directly.
int32_t Vevuvez_Geometry_shell(Geometry* g, float thickness, float offset, int32_t even_thickness) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::Offset_shell(m, thickness, offset, even_thickness); });
}
