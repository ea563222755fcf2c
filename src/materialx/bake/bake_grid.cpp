// Grid runs of a compiled program: rows over the pool, spans of one row,
// one register file per worker slot kept for the whole run.
#include <algorithm>
#include <vector>

#include "materialx/bake/bake_grid.h"
#include "runtime/parallel/parallel.h"

namespace brim_mtlx {

int32_t Program_grid_slot_count() { return static_cast<int32_t>(brim::Parallel_thread_count()) + 2; }

namespace {

// Evaluates rows lo to hi - 1 in one worker's register file. The file outlives the call, so later
// row ranges on the same slot reuse its memory and constants.
void Run_rows(const ProgramRun& run, std::vector<float>& regs, int32_t slot, uint64_t lo, uint64_t hi) {
  const Program& p = *run.program;
  const std::vector<ProgramInstr>& instrs = *run.instrs;
  // At least one register is allocated so that base is valid for a program with none. Three
  // registers take 3 * 1024 floats.
  const size_t need = static_cast<size_t>(std::max(p.register_count, 1)) * kGridRegisterFloats;
  if (regs.size() < need) {
    regs.resize(need, 0.0f);
    // Constant registers are never written by steps: filled once per file.
    for (size_t k = 0; k < p.const_registers.size(); ++k) {
      const ProgramInstr& c = instrs[p.const_values[k]];
      float* r = regs.data() + static_cast<size_t>(p.const_registers[k]) * kGridRegisterFloats;
      for (int32_t plane = 0; plane < 4; ++plane) {
        // A constant with fewer than four channels repeats its last one in the remaining planes.
        const float v = c.params[std::min<int32_t>(plane, c.channels - 1)];
        std::fill(r + plane * kGridSpan, r + (plane + 1) * kGridSpan, v);
      }
    }
  }
  float* base = regs.data();
  const float W = static_cast<float>(run.width), H = static_cast<float>(run.height);
  const float* m = run.uv_transform;
  for (uint64_t y = lo; y < hi; ++y) {
    // Samples sit at texel centres with v pointing up: for H = 4 and no offset, row 0 gets 0.875
    // and row 3 gets 0.125.
    const float v = run.offset_v + 1.0f - (static_cast<float>(y) + 0.5f) / H;
    // A width of 600 is handled as spans of 256, 256 and 88 texels.
    for (uint32_t x0 = 0; x0 < run.width; x0 += kGridSpan) {
      const int32_t count = static_cast<int32_t>(std::min<uint32_t>(kGridSpan, run.width - x0));
      // Refilled for each span, and skipped when the program doesn't read coordinates. The
      // transform acts on u and v after the tile offset has been added.
      if (p.texcoord_register >= 0) {
        float* tu = base + static_cast<size_t>(p.texcoord_register) * kGridRegisterFloats;
        float* tv = tu + kGridSpan;
        for (int32_t i = 0; i < count; ++i) {
          const float u = run.offset_u + (static_cast<float>(x0 + i) + 0.5f) / W;
          if (run.has_uv_transform) {
            tu[i] = m[0] * u + m[1] * v + m[2];
            tv[i] = m[3] * u + m[4] * v + m[5];
          } else {
            tu[i] = u;
            tv[i] = v;
          }
        }
      }
      // Steps must run in list order, since a step may read registers that earlier ones wrote.
      for (const ProgramStep& s : p.steps) {
        const ProgramInstr& in = instrs[s.value];
        float* out = base + static_cast<size_t>(s.out) * kGridRegisterFloats;
        const float* src[4];
        for (int k = 0; k < 4; ++k)
          src[k] = s.src[k] >= 0 ? base + static_cast<size_t>(s.src[k]) * kGridRegisterFloats : nullptr;
        if (in.op == OP_IMAGE) {
          if (run.images && src[0])
            ImgData_sample_span(*run.images, in, out, src[0], s.src_channels[0], count,
                                run.footprint ? 1.0f / W : -1.0f);
          continue;
        }
        Program_eval_instr(in, count, out, src[0], s.src_channels[0], src[1], s.src_channels[1], src[2],
                           s.src_channels[2], src[3], s.src_channels[3], kGridSpan);
      }
      // The callback has to take its values now: the next span overwrites the same registers.
      if (run.output) run.output(slot, p, base, x0, static_cast<uint32_t>(y), count);
    }
  }
}

}  // namespace

void Program_run_grid(const ProgramRun& run) {
  // An incomplete or empty run returns without calling the output callback.
  if (!run.program || !run.instrs || run.width == 0 || run.height == 0) return;
  const int32_t slots = Program_grid_slot_count();
  // One file per worker slot, left empty here; Run_rows allocates it on first use, so idle slots
  // cost almost nothing.
  std::vector<std::vector<float>> files(static_cast<size_t>(slots));
  brim::Parallel_for(0, run.height, kGridRowGrain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    const int32_t slot = std::min<int32_t>(static_cast<int32_t>(worker), slots - 1);
    Run_rows(run, files[static_cast<size_t>(slot)], slot, lo, hi);
  });
}

}  // namespace brim_mtlx
