// The two questions a strand asks the scene: where the nearest surface
// pulls, and where a step ends once it meets one.
#include <cmath>

#include "ivygrow.h"

namespace ivygrow {
namespace {

constexpr float kReachSlack = 0.001f;   // added to the reach of the query
constexpr float kNoPullBelow2 = 0.001f;  // squared distance: already on the surface

// Whatever a query left in its scratch goes back to the shared mimalloc
// when the vector dies.
using Scratch = PodVector<uint32_t>;

}  // namespace

Vec3f IvyData::adhesion(const Vec3f& p) const {
  require_scene();
  Vec3f pull = Vec3f::Zero();
  const float reach = scale * adhesion_factor;
  Scratch scratch;
  const PosNormal hit = scene->getClosestPoint({p.x(), p.y(), p.z()}, reach + kReachSlack, false, scratch);
  if (hit.id != -1 && hit.distance < reach) {
    Vec3f v(hit.position[0] - p.x(), hit.position[1] - p.y(), hit.position[2] - p.z());
    if (v.squaredNorm() > kNoPullBelow2) pull = v.normalized() * (1.0f - hit.distance / reach);
  }
  return pull;
}

Collision IvyData::computeCollision(const Vec3f& from, const Vec3f& to) const {
  require_scene();
  Collision c{to, 0};
  const Vec3f d = to - from;
  const float len2 = d.squaredNorm();
  const float len = std::sqrt(len2);
  const Vec3f dir = len2 > 0.0f ? Vec3f(d / len) : d;
  const Scratch scratch;
  const PosNormal hit =
      scene->getClosestIntersection({from.x(), from.y(), from.z()}, {dir.x(), dir.y(), dir.z()}, len, true, scratch);
  if (hit.id == -1) return c;
  c.hit_flags |= kHitSegment;
  const Vec3f n(hit.normal[0], hit.normal[1], hit.normal[2]);
  if (n.dot(dir) < 0.0f) {
    const Vec3f over = to - Vec3f(hit.position[0], hit.position[1], hit.position[2]);
    c.position = to + over - 2.0f * over.dot(n) * n;
    c.hit_flags |= kHitSlid;
  }
  return c;
}

}  // namespace ivygrow
