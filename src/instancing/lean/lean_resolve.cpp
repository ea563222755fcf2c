// The lean's second stage: leaning instances, in index order, slide along
// their walls to the first spot where their box overlaps nothing already
// placed; the others are disabled.
#include <cmath>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/grid/instance_grid.h"
#include "instancing/lean/lean.h"
#include "instancing/projection/projection.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {
constexpr uint64_t kBoxGrain = 512;
// Just above the square root of 3. The cell search widens by the same slack as the quick reject in
// OrientedBox_overlap, so it does not miss pairs that test could report.
constexpr float kDiagonal = 1.733f;
// Keeps the cell size above zero when the boxes have no extent.
constexpr float kMinCellSlack = 0.001f;
// A wall whose normal is this close to up (|up x n|^2) gives no direction
// to slide along.
constexpr float kNoSlideSq = 0.01f;
constexpr float kFullStrength = 0.999999f;
// The square of the first stage's 0.1 limit, since it is compared with a squared length.
constexpr float kFlatWallSq = 0.01f;
// A box axis this close to parallel with the wall has no end that is nearer to it.
constexpr float kAxisTouch = 1e-6f;
constexpr float kWallProbe = 1e-4f;

struct BoxesCtx {
  const LeanJob* job;
  OrientedBox* boxes;
  VectorArray* centres;
};

Vec3 V3(const float v[3]) { return Vec3{v[0], v[1], v[2]}; }

void SetCentre(OrientedBox* b, Vec3 c) {
  b->centre[0] = c.x;
  b->centre[1] = c.y;
  b->centre[2] = c.z;
}

uint64_t CellOf(const InstanceGrid* g, Vec3 c) { return Instancing_grid_cell_of(g, c.x, c.y, c.z); }

// Frees the grid on every return path. The grid starts zeroed, so the destructor has a defined
// value even when the init fails.
struct GridScope {
  InstanceGrid grid{};
  ~GridScope() { Instancing_grid_free(&grid); }
};

struct Centres {
  VectorArray v;
  Centres() { VectorArray_init(&v); }
  ~Centres() { VectorArray_free(&v); }
};
}  // namespace

// Rebuilds the boxes from the stored positions and rotations, so it must run after the first stage
// has finished. Disabled instances get a box too, which keeps the arrays indexed by instance; the
// callers filter them out.
void Instancing_lean_boxes_body(void* ctx, uint32_t, uint64_t first, uint64_t end) {
  const BoxesCtx& x = *static_cast<const BoxesCtx*>(ctx);
  const LeanJob& j = *x.job;
  const Instancing* inst = j.instancing;
  const PointsRecord& p = inst->points;
  for (uint64_t i = first; i < end; ++i) {
    const Bounds B = Instancing_object_box(inst, i, j.bounds_table, j.bounds_table ? inst->object_count : 0);
    const Vec3 s = VectorArray_get(&p.scales, i);
    const Vec3 c = Vec3_mul(Vec3_scale(Vec3_add(B.min, B.max), 0.5f), s);
    const Vec3 e = Vec3_abs(Vec3_mul(Vec3_scale(Vec3_sub(B.max, B.min), 0.5f), s));
    Vec3 right, up, forward;
    Instancing_rotation_axes(VectorArray_get(&p.rotations, i), &right, &up, &forward);
    const Vec3 V[3] = {right, up, Vec3_scale(forward, -1.0f)};
    const Vec3 centre = Vec3_add(VectorArray_get(&p.positions, i),
                                 Vec3_add(Vec3_add(Vec3_scale(V[0], c.x), Vec3_scale(V[1], c.y)), Vec3_scale(V[2], c.z)));
    OrientedBox& b = x.boxes[i];
    SetCentre(&b, centre);
    const float ek[3] = {e.x, e.y, e.z};
    for (int a = 0; a < 3; ++a) {
      b.axes[a][0] = V[a].x;
      b.axes[a][1] = V[a].y;
      b.axes[a][2] = V[a].z;
      b.half[a] = ek[a];
    }
    // Half sizes of the world-aligned box around the turned one. Example: half sizes (1, 2, 0.5)
    // turned 90 degrees about z give (2, 1, 0.5).
    for (int k = 0; k < 3; ++k)
      b.world_half[k] = std::fabs(b.axes[0][k]) * ek[0] + std::fabs(b.axes[1][k]) * ek[1] + std::fabs(b.axes[2][k]) * ek[2];
    // The centres are kept a second time as a VectorArray because the grid is set up from one.
    VectorArray_set(x.centres, i, centre);
  }
}

// Returns 1 for an overlap or a spent budget. The budget and the exhausted flag belong to the
// caller and carry over between calls for one instance. The candidate never meets itself, because
// a leaning instance enters the grid only once it is placed.
int Instancing_lean_box_collides(const InstanceGrid* grid, const OrientedBox* boxes, const OrientedBox* candidate,
                                 const float E[3], float clearance, int32_t* budget, int32_t* exhausted) {
  if (!grid->heads) return 0;
  const float h = kDiagonal * clearance;
  int32_t lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    // The grid files a box under its centre alone, so the search must reach out by the largest
    // half size E as well. Example: E = 1, candidate half size 0.5 and no clearance search centres
    // within 1.5.
    const float r = h + E[k] + candidate->world_half[k];
    lo[k] = Instancing_grid_coord(grid, k, candidate->centre[k] - r);
    hi[k] = Instancing_grid_coord(grid, k, candidate->centre[k] + r);
  }
  for (int32_t z = lo[2]; z <= hi[2]; ++z)
    for (int32_t y = lo[1]; y <= hi[1]; ++y)
      for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (uint32_t o = grid->heads[Instancing_grid_cell_index(grid, x, y, z)]; o != kInstanceGridNone;
             o = grid->next[o]) {
          // A spent budget counts as a collision: crowded spots give up.
          if (--*budget < 0) {
            *exhausted = 1;
            return 1;
          }
          if (OrientedBox_overlap(candidate, &boxes[o], clearance)) return 1;
        }
  return 0;
}

// Serial on purpose: an instance is tested against the leaning ones placed before it, so lower
// indices win and the result does not depend on threads. It returns 0 only before it has moved or
// disabled anything, and then leaves stats alone.
int Instancing_lean_resolve(LeanJob* job, float slide_range, float clearance, int32_t tries, LeanStats* stats) {
  Instancing* inst = job->instancing;
  PointsRecord& p = inst->points;
  const uint64_t n = p.count;
  HeapScope scope;
  OrientedBox* boxes = scope.alloc_array<OrientedBox>(n);
  Centres centres;
  if (!boxes || !VectorArray_zeros(&centres.v, n)) return 0;
  BoxesCtx ctx{job, boxes, &centres.v};
  Parallel_for(0, n, kBoxGrain, Instancing_lean_boxes_body, &ctx);

  // Largest world half sizes among the enabled boxes. They stay valid throughout, because this
  // stage moves boxes but never turns them.
  float E[3] = {0.0f, 0.0f, 0.0f};
  for (uint64_t i = 0; i < n; ++i) {
    if (!BitArray_get(&p.enabled, i)) continue;
    for (int k = 0; k < 3; ++k) E[k] = boxes[i].world_half[k] > E[k] ? boxes[i].world_half[k] : E[k];
  }
  const float slack = clearance > kMinCellSlack ? clearance : kMinCellSlack;
  const float cell[3] = {2.0f * E[0] + slack, 2.0f * E[1] + slack, 2.0f * E[2] + slack};
  GridScope g;
  if (!Instancing_grid_init(&g.grid, &centres.v, cell, 1)) return 0;
  if (n == 0) return 1;  // the zeroed grid of an empty set has no cells
  // Enabled instances that do not lean are fixed obstacles, so they all go in before the first
  // leaning one is tried.
  for (uint64_t i = 0; i < n; ++i)
    if (BitArray_get(&p.enabled, i) && !job->leaning[i])
      Instancing_grid_insert(&g.grid, CellOf(&g.grid, VectorArray_get(&centres.v, i)), static_cast<uint32_t>(i));

  const Vec3 up = job->up;
  const bool by_id = p.placement_ids.data && p.placement_ids.count == n;
  // Dividing by this is fine for tries = 1, where it is 0, because the division is reached only
  // from t = 1 on.
  const int32_t half_tries = tries / 2;
  uint64_t leaned = 0, disabled = 0, exhausted_count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!job->leaning[i]) continue;
    ++leaned;
    int32_t budget = kLeanPairBudget, exhausted = 0;
    float off = job->offset;
    // The same key rule and draw number as in the first stage, so the contact check below aims at
    // the same offset.
    if (job->offset_jitter > 0.0f) {
      const uint64_t id = Points_placement_id_at(&p, i);
      off += Instancing_lean_jitter(by_id && id != 0 ? id : i + 1, job->seed, 2) * job->offset_jitter;
    }
    const Vec3 ni = V3(&job->contact_normals[3 * i]);
    // Horizontal and along the wall, being perpendicular to both up and the normal. Sliding along
    // it keeps the height.
    Vec3 s = Vec3_cross(up, ni);
    bool placed = false;
    Vec3 accepted{};
    if (Vec3_length_sq(s) > kNoSlideSq) {
      s = Vec3_scale(s, 1.0f / Vec3_length(s));
      const OrientedBox& own = boxes[i];
      const Vec3 centre = V3(own.centre);
      for (int32_t t = 0; t < tries && !placed; ++t) {
        if (budget <= 0) break;
        float slide = 0.0f;
        if (t >= 1) {
          if (slide_range <= 0.0f) break;
          // Tries go outward in pairs and end at slide_range. With tries = 5 and range 1 the
          // slides are 0, 0.5, -0.5, 1 and -1.
          const float step = static_cast<float>((t + 1) / 2) * slide_range / static_cast<float>(half_tries);
          slide = t % 2 == 1 ? step : -step;
        }
        OrientedBox cand = own;
        const Vec3 c = Vec3_add(centre, Vec3_scale(s, slide));
        SetCentre(&cand, c);
        if (Instancing_lean_box_collides(&g.grid, boxes, &cand, E, clearance, &budget, &exhausted)) continue;
        // At partial strength the first stage stopped short of contact, so a touch test would turn
        // good spots away.
        if (job->strength < kFullStrength) {
          accepted = c;
          placed = true;
          break;
        }
        // Full strength: the box must still touch its wall at the new spot.
        const float cq[3] = {c.x, c.y, c.z};
        const ClosestHit hit = Bvh_closest_point(job->tree, cq, -1.0f);
        if (!hit.found) continue;
        const Vec3 hp{hit.point[0], hit.point[1], hit.point[2]};
        Vec3 nn = Vec3_normalize(V3(hit.direction));
        if (Vec3_dot(Vec3_sub(c, hp), nn) < 0.0f) nn = Vec3_scale(nn, -1.0f);
        const Vec3 th = Vec3_sub(nn, Vec3_scale(up, Vec3_dot(nn, up)));
        const float th2 = Vec3_length_sq(th);
        if (th2 < kFlatWallSq) continue;
        float reach = 0.0f, ak[3];
        for (int k = 0; k < 3; ++k) {
          ak[k] = Vec3_dot(nn, V3(own.axes[k]));
          reach += std::fabs(ak[k]) * own.half[k];
        }
        const float dist = Vec3_dot(Vec3_sub(c, hp), nn);
        // th is not normalized, so the division is by its squared length. Example: a gap of 0.3
        // with th2 = 0.75 gives v = 0.4, and moving by -0.4 th closes 0.4 * 0.75 = 0.3.
        const float v = (dist - reach - off) / th2;
        const Vec3 c2 = Vec3_sub(c, Vec3_scale(th, v));
        // Walks from the centre to the part of the box nearest the wall: a corner, or the middle
        // of an edge or face when axes run parallel to the wall.
        Vec3 q = c2;
        for (int k = 0; k < 3; ++k)
          if (std::fabs(ak[k]) > kAxisTouch)
            q = Vec3_sub(q, Vec3_scale(V3(own.axes[k]), (ak[k] > 0.0f ? 1.0f : -1.0f) * own.half[k]));
        const float qq[3] = {q.x, q.y, q.z};
        const float e_len = Vec3_length(V3(own.half));
        // The tolerance grows with the box and adds the offset, by which the contact point may
        // stand off the wall. Half diagonal 2 and offset 0.05 give 0.0502.
        const float probe = (e_len > 1.0f ? e_len : 1.0f) * kWallProbe + std::fabs(off);
        if (!Bvh_closest_point(job->tree, qq, probe).found) continue;  // past the end of the wall
        SetCentre(&cand, c2);
        // Closing the gap moved the box from c to c2, so the earlier test no longer covers it.
        if (Instancing_lean_box_collides(&g.grid, boxes, &cand, E, clearance, &budget, &exhausted)) continue;
        accepted = c2;
        placed = true;
      }
    }
    if (placed) {
      const Vec3 old = V3(boxes[i].centre);
      // The box must hold its new centre before it enters the grid, since later candidates are
      // tested against boxes[i].
      SetCentre(&boxes[i], accepted);
      // Positions hold origins, so the shift of the centre is added rather than the centre itself.
      VectorArray_set(&p.positions, i, Vec3_add(VectorArray_get(&p.positions, i), Vec3_sub(accepted, old)));
      Instancing_grid_insert(&g.grid, CellOf(&g.grid, accepted), static_cast<uint32_t>(i));
    } else {
      // A disabled instance is not inserted, so it blocks no later one.
      BitArray_set(&p.enabled, i, 0);
      ++disabled;
      exhausted_count += exhausted ? 1 : 0;
    }
  }
  if (disabled) {
    p.mask_revision = Revision_next(p.mask_revision);
    inst->objects_revision = Revision_next(inst->objects_revision);
  }
  if (stats) *stats = LeanStats{leaned, disabled, exhausted_count};
  return 1;
}

}  // namespace brim
