// The exact kernel's run: prepare, arrange, label, emit one or three
// results, every failure of its own a return value; and the solidity test
// the front end's shortcuts ask.
#include <new>

#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

// Drives a boolean from input to result, and tests whether one mesh is a clean solid. Both entry
// points build an Adapter, call prepare, look at has_open, and then run arrange_and_label, which
// frees the arrays that only labelling needed. What remains, the output triangles, coverage and
// windings, feeds emit or the solidity checks. Failures, exceptions included, come back as -1.
void PointStore::release_labelling_inputs() {
  release(folded_triangles);
  release(fold_offsets);
  release(fold_members);
  release(fold_signs);
  release(triangle_boxes);
  release(box_tree.nodes);
  release(box_tree.order);
  release(out_axis);
  release(chain_offsets);
  release(chain_points);
}

bool Adapter::arrange_and_label() {
  if (arrange() < 0) return false;
  const double start = brim::Clock_now_ms();
  // A patch left unlabelled keeps windings 0; the run goes on with them.
  (void)label_patches(mesh, arrangement, operand_open.empty() ? nullptr : operand_open.data(),
                      static_cast<uint32_t>(operand_count), windings, winding_steps, &label_stats);
  label_ms = brim::Clock_now_ms() - start;
  dump();
  arrangement.release_labelling_inputs();
  return true;
}

// Returns 0 when an operand is open and repair is off, and -1 on failure. With all_three set,
// results must have room for three entries, and one arrangement serves operations 0, 1 and 2 in
// turn; if a later emit fails, earlier results have already been handed to emit.
int32_t exact_boolean(const brim::Geometry* const* operands, const int32_t* operations, uint32_t count,
                      int32_t all_three, const brim::BooleanOptions* options, brim::BooleanResult* results) {
  if (!operands || !operations || !options || !results || count == 0) return -1;
  try {
    const bool cutter = all_three == 0 && count == 2 && operations[1] == 1;
    Adapter adapter(operands, count, *options, cutter);
    if (!adapter.prepare()) return -1;
    if (options->repair_open_inputs == 0 && adapter.has_open) return 0;
    if (!adapter.arrange_and_label()) return -1;
    Selection sel;
    sel.ops.assign(operations, operations + count);
    sel.reverse_difference = options->swap_operands != 0;
    if (all_three == 0) return adapter.emit(sel, &results[0]);
    if (count != 2) return -1;
    for (int32_t k = 0; k < 3; ++k) {
      sel.ops[1] = k;
      if (adapter.emit(sel, &results[k]) < 0) return -1;
    }
    return 1;
  } catch (...) {
    return -1;
  }
}

int32_t is_solid(const brim::Geometry* g, const brim::BooleanOptions* options) {
  if (!g || !options) return -1;
  try {
    brim::BooleanOptions opts = *options;
    // Repair is switched off on a copy, so an open mesh is reported as such and the caller's
    // options stay untouched.
    opts.repair_open_inputs = 0;
    const brim::Geometry* list[1] = {g};
    Adapter a(list, 1, opts, false);
    if (!a.prepare()) return -1;
    if (a.has_open) return 0;
    if (!a.arrange_and_label()) return -1;
    const PointStore& st = a.arrangement;
    const uint64_t T = st.out_triangles.size() / 3;
    if (a.operands.size() != 1 || a.has_open || a.generated != 0) return 0;
    // An equal triangle count rules out a net gain or loss of triangles in the arrangement.
    if (T != a.mesh.triangle_count()) return 0;
    for (uint64_t t = 0; t < T; ++t) {
      if (st.coverage_offsets[t + 1] - st.coverage_offsets[t] != 1) return 0;
      const double w = a.windings[t];
      const double back = w + a.winding_steps[t];
      const bool same = st.coverage_signs[st.coverage_offsets[t]] > 0;
      // Crossing a triangle must lead between winding 0 and 1, in the direction its sign gives. A
      // positive one with w 0 and step 1 passes; w 1 and step 1 reaches 2, as in nested shells,
      // and fails.
      if (same ? !(w == 0.0 && back == 1.0) : !(w == 1.0 && back == 0.0)) return 0;
    }
    return 1;
  } catch (...) {
    return -1;
  }
}

}  // namespace gbx
