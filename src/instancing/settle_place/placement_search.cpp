// The placement search of one instance, its corner key and the Euler angles
// written back.
#include <cmath>
#include <cstring>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_overlap/settle_overlap.h"
#include "instancing/settle_place/settle_place.h"

namespace brim {

namespace {
// Tries poses for one body in a fixed order and keeps the first that passes. StackSolve_settle
// collects supports, ranks their resting planes and the body's own faces, then numbers the
// combinations with one counter. Prepare builds the turned pose once per face, plane and turn; the
// lateral variants shift copies of it, and StackSolve_drop_onto_supports sets the height. The
// blocked test comes last because it spends a candidate budget shared by all attempts. Body and
// instance arrays are written only after every test has passed.
constexpr float kMinShadow = 1e-12f;
// Weight bias of the face ranking: faces already pointing down rank first.
constexpr float kDownBias = 1.1f;
// A placement must lift the instance at least this far, and must rest on
// its chosen plane within this slack.
constexpr float kMinRise = 1e-4f;
constexpr float kPlaneSlack = 1e-4f;
// Below this horizontal length of axis_z the body lies on its side.
constexpr float kOnSide = 1e-6f;

// Hull point v under the body's axes and scale, without its position.
Vec3 Posed(const StackBody* b, Vec3 v) {
  return Vec3_add(Vec3_add(Vec3_scale(b->axis_x, b->scale.x * v.x), Vec3_scale(b->axis_y, b->scale.y * v.y)),
                  Vec3_scale(b->axis_z, b->scale.z * v.z));
}

// The trial pose of one (face, plane, turn) combination, shared by its
// lateral variants.
struct Trial {
  StackBody body;
  Vec3 world[kStackHullMaxVertices];
  Vec2 polygon[2 * kStackHullMaxVertices];
  int32_t n;
  float shadow;
  float min_x, min_y, max_x, max_y;
};

// Poses the trial; false when the combination cannot carry the instance.
bool Prepare(const StackSolve* ctx, const StackBody* b0, int32_t face, Vec3 plane_normal, bool quarter, Trial* t) {
  t->body = *b0;
  // The copy still points at the live body's vertices; redirecting it keeps the trial's vertex
  // writes out of ctx.
  t->body.world = t->world;
  // Posed leaves the position out, so a zero position keeps the body and its 2D polygon in one
  // frame and the same tx, ty can shift both.
  t->body.position = Vec3{0.0f, 0.0f, 0.0f};
  StackBody_orient_face(&t->body, face, plane_normal, quarter);
  float face_area = 0.0f;
  StackBody_projected_areas(&t->body, ctx->up, face, &t->shadow, &face_area);
  // With a ratio of 0.35 and a shadow of 2, a face area below 0.7 fails here, before any hull is
  // built. The negated comparison also turns away a NaN shadow.
  if (!(t->shadow > kMinShadow) || face_area < ctx->min_contact_ratio * t->shadow) return false;
  const StackHull* hull = b0->hull;
  const uint64_t mask = hull->planes[face].vertex_mask;
  Vec2 pts[kStackHullMaxVertices];
  int32_t m = 0;
  for (int32_t v = 0; v < hull->vertex_count; ++v)
    if ((mask >> v) & 1u) pts[m++] = StackSolve_to_plane(ctx, Posed(&t->body, hull->vertices[v]));
  t->n = Polygon2_convex_hull(pts, m, t->polygon);
  // The centroid must lie inside the face polygon by a margin that grows with the shadow's side: a
  // shadow of 4 and a stability margin of 0.015 ask for 0.03.
  const Vec2 g = StackSolve_to_plane(ctx, Posed(&t->body, hull->centroid));
  if (t->n < 3 || !Polygon2_contains_with_margin(t->polygon, t->n, g, std::sqrt(t->shadow) * ctx->stability_margin))
    return false;
  StackBody_update_world(&t->body);
  t->min_x = t->max_x = t->polygon[0].x;
  t->min_y = t->max_y = t->polygon[0].y;
  for (int32_t i = 1; i < t->n; ++i) {
    t->min_x = std::fmin(t->min_x, t->polygon[i].x), t->max_x = std::fmax(t->max_x, t->polygon[i].x);
    t->min_y = std::fmin(t->min_y, t->polygon[i].y), t->max_y = std::fmax(t->max_y, t->polygon[i].y);
  }
  return true;
}
}  // namespace

// Successive variants give successive keys, so the two low bits run through all four corners
// whatever the base is: keys 6, 7, 8, 9 end in 10, 11, 00, 01. Without ids, i = 4, seed 1337 and
// variant 2 give 5 + 1337 + 2 = 1344.
uint32_t StackSolve_corner_key(const StackSolve* ctx, uint32_t i, int32_t variant) {
  const PointsRecord* p = &ctx->instancing->points;
  const bool by_id = p->placement_ids.data != nullptr && p->placement_ids.count == p->count;
  const uint64_t id = by_id ? Points_placement_id_at(p, i) : 0;
  // Unsigned, so that the sum wraps instead of overflowing a signed int.
  const uint32_t base = id != 0 ? static_cast<uint32_t>(id) : i + 1u;
  return base + static_cast<uint32_t>(ctx->seed) + static_cast<uint32_t>(variant);
}

Vec3 StackBody_euler_degrees(const StackBody* body) {
  const Vec3 X = body->axis_x, Y = body->axis_y, Z = body->axis_z;
  const float rho = std::sqrt(Z.x * Z.x + Z.z * Z.z);
  // Under this convention axis_z.y is -sin(x). As rho is not negative, x stays within -90 to 90
  // degrees.
  const float rx = std::atan2(-Z.y, rho);
  float ry, rz;
  if (std::fabs(rho) > kOnSide) {
    ry = std::atan2(Z.x, Z.z);
    rz = std::atan2(X.y, Y.y);
  } else {
    // Here cos(x) is nearly 0, so X.y and Y.y, which both carry it as a factor, no longer define
    // z. With z fixed at 0, axis_x is (cos y, 0, -sin y), which yields y.
    ry = std::atan2(-X.z, X.x);
    rz = 0.0f;
  }
  return Vec3{rx * kRadToDeg, ry * kRadToDeg, rz * kRadToDeg};
}

bool StackSolve_settle(StackSolve* ctx, uint32_t i) {
  StackBody* body = &ctx->bodies[i];
  const StackHull* hull = body->hull;
  if (hull == nullptr || hull->plane_count <= 0) return false;
  // The copy shares the body's world vertices, which stay untouched until a pose is accepted, so
  // b0 describes the starting pose throughout.
  const StackBody b0 = *body;
  const Vec3 up = ctx->up;
  const float bottom0 = Vec3_dot(up, StackBody_support(&b0, Vec3_scale(up, -1.0f)));
  int32_t budget = kStackBlockedCandidateBudget;

  // Quick test: can any face be large enough against the body's volume?
  float r0 = 0.0f;
  // No pose is taller than 2 * r0, so the shadow is at least volume / (2 * r0). A face whose area
  // times 2 * r0 stays below ratio * volume can therefore never reach the contact ratio. The
  // scale's determinant is a factor of both sides and is left out.
  for (int32_t v = 0; v < hull->vertex_count; ++v) r0 = std::fmax(r0, Vec3_distance(b0.centre, b0.world[v]));
  bool can_carry = false;
  for (int32_t p = 0; p < hull->plane_count && !can_carry; ++p) {
    const StackHullPlane& pl = hull->planes[p];
    const Vec3 s = b0.scale;
    const Vec3 m{pl.normal.x / s.x, pl.normal.y / s.y, pl.normal.z / s.z};
    can_carry = Vec3_length(m) * pl.area * 2.0f * r0 >= ctx->min_contact_ratio * hull->volume;
  }
  if (!can_carry) return false;

  uint32_t supports[kStackMaxSupports];
  const int32_t n_supports = StackSolve_find_supports(ctx, &b0, supports);
  if (n_supports == 0) return false;
  StackSupportFace faces[kStackMaxSupportFaces];
  const int32_t n_faces = StackSolve_collect_support_faces(ctx, supports, n_supports, faces);
  StackRestPlane planes[kStackMaxRestPlanes];
  const int32_t n_planes = StackSolve_rest_planes(ctx, faces, n_faces, planes);
  if (n_planes == 0) return false;

  // Highest plane above the centre first; equal heights keep their order.
  float height[kStackMaxRestPlanes];
  // Signed distance along up from the centre to the plane: normal (0, 1, 0), offset 3 and a centre
  // at y = 1 give 2; planes below the centre give negative values.
  for (int32_t p = 0; p < n_planes; ++p)
    height[p] = (planes[p].offset - Vec3_dot(planes[p].normal, b0.centre)) / Vec3_dot(up, planes[p].normal);
  for (int32_t p = 1; p < n_planes; ++p) {
    const StackRestPlane pl = planes[p];
    const float h = height[p];
    int32_t q = p;
    while (q > 0 && height[q - 1] < h) {
      planes[q] = planes[q - 1];
      height[q] = height[q - 1];
      --q;
    }
    planes[q] = pl;
    height[q] = h;
  }

  // Own faces by projected size, favouring those already facing down.
  int32_t candidates[kStackCandidateFaces];
  float weight[kStackCandidateFaces];
  int32_t n_candidates = 0;
  for (int32_t p = 0; p < hull->plane_count; ++p) {
    // The factor is 2.1 for a face pointing straight down, 1.1 for a vertical one and 0.1 for one
    // pointing up, so a downward face of area 1 outranks a vertical one of area 1.9.
    const float w = StackBody_scaled_plane_area(&b0, p) * (kDownBias - Vec3_dot(up, StackBody_face_normal(&b0, p)));
    Stack_rank_insert(weight, candidates, &n_candidates, kStackCandidateFaces, w, p,
                      [](float a, float b) { return a > b; });
  }
  if (n_candidates == 0) return false;

  Trial trial;
  StackBody w_body;
  Vec3 w_world[kStackHullMaxVertices];
  Vec2 moved[2 * kStackHullMaxVertices];
  const size_t world_bytes = static_cast<size_t>(hull->vertex_count) * sizeof(Vec3);
  const int64_t per_cycle = static_cast<int64_t>(kStackPlaceVariants) * n_planes;
  // The variant changes fastest, then the plane, then the quarter turn, then the face. With two
  // planes a cycle is 10 attempts, so k = 27 means variant 2, plane 1, cycle 2: the second face
  // without the quarter turn.
  for (int64_t k = 0; k < ctx->max_attempts && budget > 0; ++k) {
    const int32_t variant = static_cast<int32_t>(k % kStackPlaceVariants);
    const StackRestPlane& plane = planes[(k / kStackPlaceVariants) % n_planes];
    const int64_t cycle = k / per_cycle;
    const int32_t face = candidates[(cycle / 2) % n_candidates];
    if (variant == 0 && !Prepare(ctx, &b0, face, plane.normal, (cycle & 1) != 0, &trial)) {
      // Variants 1 to 4 reuse the trial made at variant 0, so a failed one must skip them all. The
      // skipped attempts still count toward max_attempts.
      k += kStackPlaceVariants - 1;  // the whole combination is abandoned
      continue;
    }
    w_body = trial.body;
    // The struct copy brought along a pointer to trial.world; without its own buffer, moving this
    // variant would spoil the trial for the next ones.
    w_body.world = w_world;
    std::memcpy(w_world, trial.world, world_bytes);
    float tx, ty;
    if (variant == kStackPlaceVariants - 1) {
      tx = (plane.min_x + plane.max_x - trial.min_x - trial.max_x) * 0.5f;
      ty = (plane.min_y + plane.max_y - trial.min_y - trial.max_y) * 0.5f;
    } else {
      // Aligns one corner of the two bounding boxes: for a plane spanning 0 to 4 and a trial
      // spanning -0.5 to 0.5, tx is 3.5 at the maximum side and 0.5 at the minimum side.
      const uint32_t key = StackSolve_corner_key(ctx, i, variant);
      tx = (key & 1u) ? plane.max_x - trial.max_x : plane.min_x - trial.min_x;
      ty = (key & 2u) ? plane.max_y - trial.max_y : plane.min_y - trial.min_y;
    }
    const float th = Vec3_dot(Vec3_sub(b0.centre, w_body.centre), up);
    StackBody_translate(&w_body, Vec3_add(Vec3_add(Vec3_scale(ctx->t1, tx), Vec3_scale(ctx->t2, ty)),
                                          Vec3_scale(up, th)));
    const Vec3 d = Vec3_sub(w_body.centre, b0.centre);
    const Vec3 side = Vec3_sub(d, Vec3_scale(up, Vec3_dot(d, up)));
    if (!(Vec3_length(side) <= ctx->max_shift)) continue;
    for (int32_t p = 0; p < trial.n; ++p) moved[p] = Vec2{trial.polygon[p].x + tx, trial.polygon[p].y + ty};
    if (!StackSolve_drop_onto_supports(ctx, &w_body, face, moved, trial.n, trial.shadow, faces, n_faces)) continue;
    const Vec3 q = StackBody_support(&w_body, Vec3_scale(plane.normal, -1.0f));
    // A higher support elsewhere under the face may have held the body up; it is then not resting
    // on the chosen plane. The gap was added along up, so only its share along the normal is
    // allowed for.
    if (Vec3_dot(plane.normal, q) > plane.offset + ctx->gap * Vec3_dot(up, plane.normal) + kPlaneSlack) continue;
    const float rise = Vec3_dot(up, StackBody_support(&w_body, Vec3_scale(up, -1.0f))) - bottom0;
    if (!(rise >= kMinRise) || rise > ctx->max_lift) continue;
    if (StackSolve_is_blocked(ctx, &w_body, &budget)) continue;

    // w_body.world points at a local buffer. The body's own pointer is put back and the vertices
    // copied into it, or the body would refer to stack memory after the return.
    Vec3* own = body->world;
    *body = w_body;
    body->world = own;
    std::memcpy(own, w_world, world_bytes);
    PointsRecord* pts = &ctx->instancing->points;
    VectorArray_set(&pts->positions, i, w_body.position);
    VectorArray_set(&pts->rotations, i, StackBody_euler_degrees(&w_body));
    return true;
  }
  return false;
}

}  // namespace brim
