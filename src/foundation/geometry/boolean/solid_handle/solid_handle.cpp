// The solid handle's operations: booleans through the core record and its
// result, simplification and transforms on private copies.
#include <memory>
#include <utility>

#include "foundation/geometry/boolean/boolean_core/boolean_core.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

// Runs each operation on a handle by building a separate Impl and wrapping it, so the record this
// handle points to is not edited. An operand whose status is not kSolidOk is handed back as it is,
// which carries the first error through a chain of calls. Only transform can set a new failure
// here, through transform_vertices on its private copy.
Solid::Solid() : impl_(std::make_shared<Impl>()) {}

Solid::Solid(const SolidMesh& mesh) : impl_(Impl::make_shared(mesh)) {}

Solid Solid::boolean(const Solid& other, uint8_t op) const {
  // When both operands have failed, the left one's status is the one passed on.
  if (impl_->status != kSolidOk) return *this;
  if (other.impl_->status != kSolidOk) return other;
  std::shared_ptr<Impl> out;
  {
    // The inner scope destroys the core as soon as its result has been built.
    const SolidBooleanCore core(*impl_, *other.impl_, op);
    out = std::make_shared<Impl>(core.result(op));
  }
  return Solid(std::move(out));
}

SolidMesh Solid::get_mesh() const { return impl_->get_mesh(); }

int32_t Solid::status() const { return impl_->status; }

bool Solid::is_empty() const { return impl_->halfedges.size() < 3; }

int32_t Solid::degenerate_count() const { return static_cast<int32_t>(impl_->check_face_data()); }

int32_t Solid::reserve_ids(int32_t n) {
  // A negative n would turn into a huge count in the unsigned cast: -2 would become 4294967294.
  if (n < 0) return -1;
  return static_cast<int32_t>(Impl::reserve_ids(static_cast<uint32_t>(n)));
}

Solid Solid::simplify(double tolerance) const {
  if (impl_->status != kSolidOk) return *this;
  auto copy = std::make_shared<Impl>(*impl_);
  const double t0 = copy->tolerance;
  // A tolerance at or below the solid's own is ignored: asking for 0.001 on a solid with 0.01
  // still works at 0.01.
  if (tolerance > t0) {
    copy->tolerance = tolerance;
    copy->build_triangle_records();
  }
  copy->simplify_topology(0);
  copy->compact();
  // The raised tolerance serves this call only; the result carries the original value.
  copy->tolerance = t0;
  return Solid(std::move(copy));
}

Solid Solid::transform(std::function<void(linalg::double3&)> f) const {
  if (impl_->status != kSolidOk) return *this;
  auto copy = std::make_shared<Impl>(*impl_);
  copy->transform_vertices(f);
  return Solid(std::move(copy));
}

void Solid::Impl::transform_vertices(const std::function<void(linalg::double3&)>& f) {
  std::function<void(linalg::double3&)> g = f;
  for (linalg::double3& p : positions) g(p);
  // Before the bounds: their update empties a solid with non-finite
  // bounds under status 0, which would hide the cause.
  if (!positions_finite()) {
    make_empty(kSolidNonFinite);
    return;
  }
  update_bounds();
  set_epsilon(-1);
  compact();
  build_triangle_records();
  provenance.source_id = -1;
}

}  // namespace brim_boolean
