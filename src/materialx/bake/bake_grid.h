// Runs a compiled program over every texel of a W x H tile. Rows go to the
// pool, each row is cut into runs of at most 256 texels, and each worker has
// its own registers. The span callback runs on many workers at once, so it
// may only touch memory owned by its texels or its worker.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "materialx/bake/bake_sampling.h"
#include "materialx/program/program.h"

namespace brim_mtlx {

inline constexpr int32_t kGridSpan = kGridSpanStride;
inline constexpr int32_t kGridRegisterFloats = 4 * kGridSpan;  // channel c of register r at r * 1024 + c * 256
inline constexpr uint64_t kGridRowGrain = 4;

// (worker slot, program, register file, x0, y, count): texels x0 .. x0 +
// count - 1 of row y are in the program's output registers.
using ProgramOutputFn =
    std::function<void(int32_t slot, const Program& program, const float* registers, uint32_t x0, uint32_t y,
                       int32_t count)>;

struct ProgramRun {
  const std::vector<ProgramInstr>* instrs = nullptr;
  const Program* program = nullptr;
  const std::vector<ImgTableEntry>* images = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  float offset_u = 0.0f;
  float offset_v = 0.0f;
  uint8_t footprint = 0;
  ProgramOutputFn output;
  bool has_uv_transform = false;
  float uv_transform[6] = {1, 0, 0, 0, 1, 0};  // (M0 u + M1 v + M2, M3 u + M4 v + M5)
};

// Runs every row; returns when all are done. Row 0 is the top of the tile:
// v = offset_v + 1 - (y + 0.5) / H, u = offset_u + (x + 0.5) / W.
void Program_run_grid(const ProgramRun& run);

// Worker slots of a run: Parallel_thread_count() + 2 (a worker index past
// them takes the last).
int32_t Program_grid_slot_count();

}  // namespace brim_mtlx
