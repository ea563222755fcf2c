// Compilation of root values into a register program: a post-order walk,
// last uses, and registers handed back as soon as a value is dead.
#include <vector>

#include "materialx/program/program.h"

namespace brim_mtlx {

namespace {

// Turns root values into steps that read and write numbered registers. An iterative walk puts
// operands before their users, a second pass notes where each value is last read, and a third
// assigns registers and recycles those of dead values. Roots and constants keep their registers to
// the end. A separate walk gathers the image indices that a root depends on.
enum : uint8_t { kUnseen = 0, kOnWalk = 1, kPlaced = 2 };

struct Frame {
  int32_t value;
  int32_t next;  // next operand to visit
};

}  // namespace

// Output entries follow the order of roots, duplicates included. An invalid root yields register
// -1 and width 0.
Program Program_compile(const ProgramBuilder* b, const int32_t* roots, int32_t root_count) {
  Program prog;
  const int32_t count = static_cast<int32_t>(b->instrs.size());
  std::vector<uint8_t> state(static_cast<size_t>(count), kUnseen);
  std::vector<int32_t> order;
  std::vector<Frame> stack;
  for (int32_t r = 0; r < root_count; ++r) {
    const int32_t root = roots[r];
    if (root < 0 || root >= count || state[root] != kUnseen) continue;
    stack.push_back({root, 0});
    state[root] = kOnWalk;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < 4) {
        // The operand counter advances before the push, because push_back may move the stack's
        // storage and leave f dangling. The next round fetches f again.
        const int32_t s = b->instrs[f.value].src[f.next++];
        if (s >= 0 && state[s] == kUnseen) {
          state[s] = kOnWalk;
          stack.push_back({s, 0});
        }
        continue;
      }
      state[f.value] = kPlaced;
      order.push_back(f.value);
      stack.pop_back();
    }
  }

  constexpr int32_t kNoUse = -1;
  std::vector<int32_t> last_use(static_cast<size_t>(count), kNoUse);
  for (int32_t pos = 0; pos < static_cast<int32_t>(order.size()); ++pos)
    for (int32_t s : b->instrs[order[pos]].src)
      if (s >= 0) last_use[s] = pos;
  // Outputs are read after the last step, so a root's register must not be recycled even if later
  // steps no longer need it.
  std::vector<uint8_t> is_root(static_cast<size_t>(count), 0);
  for (int32_t r = 0; r < root_count; ++r)
    if (roots[r] >= 0 && roots[r] < count) is_root[roots[r]] = 1;

  std::vector<int32_t> reg(static_cast<size_t>(count), -1);
  std::vector<int32_t> free_list;
  int32_t fresh = 0;
  for (int32_t pos = 0; pos < static_cast<int32_t>(order.size()); ++pos) {
    const int32_t v = order[pos];
    const ProgramInstr& in = b->instrs[v];
    if (in.op == OP_CONST) {
      // A constant takes a fresh register that is not handed back, so no step overwrites it.
      reg[v] = fresh++;
      prog.const_values.push_back(v);
      prog.const_registers.push_back(reg[v]);
      continue;
    }
    // The output register is chosen before the operands are released, so a step does not write
    // over its own inputs.
    if (free_list.empty()) {
      reg[v] = fresh++;
    } else {
      reg[v] = free_list.back();
      free_list.pop_back();
    }
    if (in.op == OP_TEXCOORD) {
      prog.texcoord_register = reg[v];
      is_root[v] = 1;  // never handed back
      continue;
    }
    ProgramStep step;
    step.value = v;
    step.out = reg[v];
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t s = in.src[k];
      if (s < 0) continue;
      step.src[k] = reg[s];
      step.src_channels[k] = b->instrs[s].channels;
    }
    prog.steps.push_back(step);
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t s = in.src[k];
      if (s < 0 || b->instrs[s].op == OP_CONST || is_root[s] || last_use[s] != pos) continue;
      bool seen = false;
      // For x * x the register is released once. Listing it twice would later give it to two live
      // values.
      for (int32_t j = 0; j < k; ++j) seen = seen || in.src[j] == s;
      if (!seen) free_list.push_back(reg[s]);
    }
  }
  prog.register_count = fresh;
  for (int32_t r = 0; r < root_count; ++r) {
    const int32_t root = roots[r];
    const bool ok = root >= 0 && root < count;
    prog.output_registers.push_back(ok ? reg[root] : -1);
    prog.output_channels.push_back(ok ? b->instrs[root].channels : 0);
  }
  return prog;
}

// Sharing visited between calls skips values that earlier roots reached, so their images are not
// appended again.
void Program_collect_images(const ProgramBuilder* b, int32_t root, std::vector<uint8_t>* visited,
                            std::vector<int32_t>* images) {
  const int32_t count = static_cast<int32_t>(b->instrs.size());
  if (root < 0 || root >= count) return;
  if (visited->size() < static_cast<size_t>(count)) visited->resize(static_cast<size_t>(count), 0);
  std::vector<int32_t> stack{root};
  while (!stack.empty()) {
    const int32_t v = stack.back();
    stack.pop_back();
    // A value can be pushed twice before it is first visited, so it is tested again here.
    if ((*visited)[v]) continue;
    (*visited)[v] = 1;
    const ProgramInstr& in = b->instrs[v];
    if (in.op == OP_IMAGE) images->push_back(in.image);
    for (int32_t s : in.src)
      if (s >= 0 && !(*visited)[s]) stack.push_back(s);
  }
}

}  // namespace brim_mtlx
