// The core record's construction: both crossing tables and both winding
// arrays, the two directions at once for large operands.
#include <cstdint>

#include "foundation/geometry/boolean/boolean_core/boolean_core.h"

namespace brim_boolean {

namespace {

constexpr uint64_t kTableLimit = 2147483647;  // entries a table may hold

template <int kSignA>
void build_core(SolidBooleanCore& core) {
  const Solid::Impl& a = *core.a;
  const Solid::Impl& b = *core.b;
  const ExecutionContext::Impl* exec = core.exec;
  auto cancelled = [exec] { return exec && exec->cancel.load(std::memory_order_relaxed) != 0; };

  if (a.triangle_count() + b.triangle_count() >= kCoreConcurrentTriangles) {
    brim_parallel::invoke(
        [&] {
          core.crossings_ab = find_crossings<Form::kAOnB, kSignA>(a, b, exec);
          if (!cancelled()) core.winding_a = winding_numbers<Form::kAOnB, kSignA>(a, b, core.crossings_ab.pairs, exec);
        },
        [&] {
          core.crossings_ba = find_crossings<Form::kBOnA, kSignA>(b, a, exec);
          if (!cancelled()) core.winding_b = winding_numbers<Form::kBOnA, kSignA>(b, a, core.crossings_ba.pairs, exec);
        });
    core.valid = core.crossings_ab.size() <= kTableLimit && core.crossings_ba.size() <= kTableLimit;
    return;
  }

  if (cancelled()) return;
  core.crossings_ab = find_crossings<Form::kAOnB, kSignA>(a, b, exec);
  if (cancelled()) return;
  core.crossings_ba = find_crossings<Form::kBOnA, kSignA>(b, a, exec);
  if (core.crossings_ab.size() > kTableLimit || core.crossings_ba.size() > kTableLimit) {
    core.valid = false;
    return;
  }
  if (cancelled()) return;
  core.winding_a = winding_numbers<Form::kAOnB, kSignA>(a, b, core.crossings_ab.pairs, exec);
  if (cancelled()) return;
  core.winding_b = winding_numbers<Form::kBOnA, kSignA>(b, a, core.crossings_ba.pairs, exec);
}

}  // namespace

SolidBooleanCore::SolidBooleanCore(const Solid::Impl& a_in, const Solid::Impl& b_in, uint8_t op,
                                   ExecutionContext::Impl* exec_in)
    : a(&a_in), b(&b_in), perturb_a_outward(op == 0), exec(exec_in) {
  // Disjoint operands (a NaN bound counts as disjoint) cross nothing, and
  // no vertex of one is inside the other.
  if (a->triangle_count() == 0 || b->triangle_count() == 0 || !b->bounds.overlaps(a->bounds)) {
    winding_a.resize(a->vertex_count(), 0);
    winding_b.resize(b->vertex_count(), 0);
    return;
  }
  if (perturb_a_outward) build_core<1>(*this);
  else build_core<-1>(*this);
}

}  // namespace brim_boolean
