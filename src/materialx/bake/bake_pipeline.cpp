// The tile pipeline: the map and statistics programs, the decode of the
// image inputs, and per UDIM tile a decode, a statistics pass on a small
// grid, the full-size evaluation into 8-bit texels and the PNG encode.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "image/syscodec/syscodec.h"
#include "materialx/bake/bake_context.h"
#include "materialx/bake/bake_grid.h"
#include "materialx/bake/bake_png.h"
#include "materialx/bake/bake_sampling.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace brim_mtlx {

namespace {

// Bakes the output maps of every requested tile. MtlxBake_run_tiles compiles one program for the
// maps and one for the statistics, decodes the untiled images once, and spreads the tiles over a
// few tasks. Each task decodes its tile's own images, measures means and peaks on a coarse grid,
// and only then evaluates the maps, because the peaks set the factors that fit values into 8 bits.
// The context is shared by all tasks, so a tile's statistics are stored under its mutex.
constexpr uint32_t kStatsGrid = 128;
// Bounds how many tiles hold decoded images and full-size maps in memory together.
constexpr int32_t kMaxTilesAtOnce = 3;
// Headroom of 0.1 percent above the largest sampled value, as the coarse grid can miss the true
// peak.
constexpr float kScaleMargin = 1.001f;
constexpr uint64_t kFillRowGrain = 64;

// Everything one run shares between its tiles.
struct TileRun {
  MtlxBakeContext* ctx = nullptr;
  Program map;
  Program stats;
  std::vector<int32_t> used_images;  // ascending
  // Indexed by image number. Tiles work on copies, so this one stays unchanged while they run.
  std::vector<ImgTableEntry> table;  // shared images filled in
  // Guards error, which keeps the first failure recorded.
  std::mutex error_mutex;
  std::string error;
};

// Partial sums of one output in one grid slot. largest is the greatest magnitude over its
// channels, while count goes up once per texel, not per channel.
struct StatSlot {
  double sum[3] = {0, 0, 0};
  double count = 0;
  float largest = 0;
};

// Branch-free, so the texel loops vectorise: NaN and negatives give 0.
inline float Clamp01(float x) {
  const float lo = x > 0.0f ? x : 0.0f;
  return lo < 1.0f ? lo : 1.0f;
}

// Rounds to nearest: 0.5 gives 127.5 + 0.5, so 128. Clamping comes first because converting an
// out-of-range float to an integer is undefined.
inline uint8_t Byte_of(float x) { return static_cast<uint8_t>(static_cast<int32_t>(Clamp01(x) * 255.0f + 0.5f)); }

// Each image is loaded by one task; callers check its ok flag afterwards.
void Decode_all(const std::vector<std::shared_ptr<ImgData>>& list, std::atomic<double>* total) {
  if (list.empty()) return;
  brim::Parallel_tasks(list.size(), [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) ImgData_load(list[i].get(), total);
  });
}

// A run of one of the bake's programs over side x side texels of the tile
// at (offset_u, offset_v), mapped through the texture-space inverse when
// the bake has one; the caller sets the output.
ProgramRun Tile_run(const MtlxBakeContext* ctx, const Program* program, const std::vector<ImgTableEntry>& table,
                    uint32_t side, float offset_u, float offset_v, uint8_t footprint) {
  // The run stores pointers to the table and the instructions, so both must outlive the
  // Program_run_grid call.
  ProgramRun run;
  run.instrs = &ctx->builder.instrs;
  run.program = program;
  run.images = &table;
  run.width = side;
  run.height = side;
  run.offset_u = offset_u;
  run.offset_v = offset_v;
  run.footprint = footprint;
  if (ctx->texture_space) {
    run.has_uv_transform = true;
    std::copy(ctx->texture_uv_inverse, ctx->texture_uv_inverse + 6, run.uv_transform);
  }
  return run;
}

// The statistics pass of one tile into its means and range scales.
void Stats_pass(TileRun* r, int32_t tile, const std::vector<ImgTableEntry>& table, float offset_u, float offset_v,
                TileStats* out) {
  MtlxBakeContext* ctx = r->ctx;
  const size_t n = ctx->stats_outputs.size();
  // With no outputs to measure, the caller's TileStats keeps its initial values.
  if (n == 0) return;
  const int32_t slots = Program_grid_slot_count();
  // One block of n accumulators per grid slot, so concurrent callbacks add without locking; the
  // blocks are merged after the run.
  std::vector<StatSlot> acc(static_cast<size_t>(slots) * n);
  ProgramRun run = Tile_run(ctx, &r->stats, table, kStatsGrid, offset_u, offset_v, 0);
  run.output = [&](int32_t slot, const Program& p, const float* regs, uint32_t, uint32_t, int32_t count) {
    for (size_t i = 0; i < n; ++i) {
      const int32_t reg = p.output_registers[i];
      // An output without a register adds nothing; its count stays 0, which later gives mean 0 and
      // scale 1.
      if (reg < 0) continue;
      const int32_t c = p.output_channels[i];
      StatSlot& s = acc[static_cast<size_t>(slot) * n + i];
      for (int32_t j = 0; j < std::min(c, 3); ++j) {
        // Registers are planar: a channel's values lie together, and the next channel starts
        // kGridSpan floats later.
        const float* plane = regs + static_cast<size_t>(reg) * kGridRegisterFloats + static_cast<size_t>(j) * kGridSpan;
        for (int32_t k = 0; k < count; ++k) {
          const float v = plane[k];
          s.sum[j] += v;
          const float a = std::fabs(v);
          if (a > s.largest) s.largest = a;
        }
      }
      s.count += count;
    }
  };
  Program_run_grid(run);
  (void)tile;
  for (size_t i = 0; i < n; ++i) {
    const int32_t o = ctx->stats_outputs[i];
    // At least 1, so that c - 1 below is a valid channel index.
    const int32_t c = std::max<int32_t>(1, r->stats.output_channels[i]);
    StatSlot total;
    for (int32_t s = 0; s < slots; ++s) {
      const StatSlot& a = acc[static_cast<size_t>(s) * n + i];
      for (int32_t j = 0; j < 3; ++j) total.sum[j] += a.sum[j];
      total.count += a.count;
      total.largest = std::max(total.largest, a.largest);
    }
    for (int32_t j = 0; j < 3; ++j) {
      // Missing channels repeat the last one, so a scalar's mean fills all three components.
      out->mean[o][j] = total.count > 0 ? static_cast<float>(total.sum[std::min(j, c - 1)] / total.count) : 0.0f;
    }
    // Values are only ever scaled down: a peak of 2.0 gives a scale of 2.002, a peak of 0.8 gives
    // 1.
    if (ctx->stats_normalise[i]) out->scale[o] = total.largest > 1.0f ? total.largest * kScaleMargin : 1.0f;
  }
}

// The side of a tile's maps: the largest input image, else the default.
uint32_t Resolution(const TileRun* r, int32_t tile) {
  const MtlxBakeContext* ctx = r->ctx;
  uint32_t side = 0;
  for (int32_t i : r->used_images) {
    const MtlxImageInput& in = ctx->builder.images[i];
    uint32_t w = 0, h = 0;
    // Images whose size cannot be read are passed over and do not affect the result.
    if (brim::Image_probe_size(MtlxBake_input_path(in, in.tiled ? tile : 0).c_str(), &w, &h)) {
      side = std::max(side, std::max(w, h));
    }
  }
  const int32_t def = ctx->options.default_size > 0 ? ctx->options.default_size : brim::kMtlxBakeDefaultSize;
  const int32_t max = ctx->options.max_size > 0 ? ctx->options.max_size : brim::kMtlxBakeMaxSize;
  // The default applies when no image gave a size. The cap covers both cases: inputs of 4096 and
  // 1024 with a maximum of 2048 give 2048.
  if (side == 0) side = static_cast<uint32_t>(def);
  return std::min(side, static_cast<uint32_t>(max));
}

// Converts one span of evaluated texels for every job. Output k of the map program belongs to job
// k, an order set where the roots are listed in MtlxBake_run_tiles. Spans cover separate texels,
// so calls may overlap in time.
void Write_texels(const MtlxBakeContext* ctx, const std::vector<float>& factors, std::vector<std::unique_ptr<uint8_t[]>>* maps,
                  uint32_t side, const Program& p, const float* regs, uint32_t x0, uint32_t y, int32_t count) {
  const ColorLuts& luts = ColorLuts_get();
  for (size_t k = 0; k < ctx->jobs.size(); ++k) {
    const int32_t reg = p.output_registers[k];
    // The texels of such a job keep the 255 they were filled with.
    if (reg < 0) continue;
    const BakeChannelJob& job = ctx->jobs[k];
    const int32_t c = std::max<int32_t>(1, p.output_channels[k]);
    const float f = factors[k];
    const float* base = regs + static_cast<size_t>(reg) * kGridRegisterFloats;
    const float* ch[3];
    // Narrow values repeat their last channel, so a scalar writes grey.
    for (int32_t j = 0; j < 3; ++j) ch[j] = base + static_cast<size_t>(std::min(j, c - 1)) * kGridSpan;
    uint8_t* out = (*maps)[job.image].get() + (static_cast<size_t>(y) * side + x0) * 4;
    // One loop per kind of job, so the texel loops carry no branches.
    if (job.channel >= 0 && job.channel <= 3) {
      // Touches one byte per texel, so several jobs can pack their channels into the same image.
      uint8_t* o = out + job.channel;
      for (int32_t i = 0; i < count; ++i) o[size_t(i) * 4] = Byte_of(f * base[i]);
    } else if (job.encoding == kBakeVector) {
      // Negates green around the midpoint: a value of 1 is stored as 255 normally and as 0 when
      // flipped, while 0 stays at 128 either way.
      const float gs = job.flip_green ? -0.5f : 0.5f;
      for (int32_t i = 0; i < count; ++i, out += 4) {
        out[0] = Byte_of(f * ch[0][i] * 0.5f + 0.5f);
        out[1] = Byte_of(f * ch[1][i] * gs + 0.5f);
        out[2] = Byte_of(f * ch[2][i] * 0.5f + 0.5f);
      }
    } else if (job.encoding == kBakeSrgb) {
      for (int32_t i = 0; i < count; ++i, out += 4) {
        // The clamped value is rounded to an index from 0 to 16384, so the table needs 16385
        // entries. Alpha is left at its fill value.
        for (int32_t j = 0; j < 3; ++j) out[j] = luts.encode_srgb[static_cast<int32_t>(Clamp01(f * ch[j][i]) * 16384.0f + 0.5f)];
      }
    } else {
      for (int32_t i = 0; i < count; ++i, out += 4) {
        for (int32_t j = 0; j < 3; ++j) out[j] = Byte_of(f * ch[j][i]);
      }
    }
  }
}

// Bakes one tile from decode to files. False means a map could not be written, and the tile's
// statistics are then not stored.
bool Bake_tile(TileRun* r, int32_t tile, std::string* error) {
  MtlxBakeContext* ctx = r->ctx;
  const bool profile = Mtlx_profile_enabled();

  // A private copy: this tile's images are added to it without disturbing tiles that run at the
  // same time, while untiled images stay shared through their pointers.
  std::vector<ImgTableEntry> table = r->table;
  std::vector<std::shared_ptr<ImgData>> decode;
  for (int32_t i : r->used_images) {
    const MtlxImageInput& in = ctx->builder.images[i];
    if (!in.tiled) continue;
    std::shared_ptr<ImgData> d = ImgData_create(in, tile);
    table[i].tiles[tile] = d;
    decode.push_back(d);
  }
  const double decode_start = Mtlx_now_ms();
  Decode_all(decode, &ctx->decode_ms);
  if (profile) {
    std::fprintf(stderr, "[mtlx] tile %d decode %.0f ms (%zu images)\n", tile, Mtlx_now_ms() - decode_start,
                 decode.size());
  }
  for (const auto& d : decode) {
    // A tile without a file falls back silently; a file that would not decode warns.
    if (!d->ok && brim::BrimPath_is_file(d->path.c_str())) {
      Mtlx_bake_note(ctx, "warning: could not decode " + d->path + " (fallback value used)");
    }
  }

  float offset_u = 0, offset_v = 0;
  if (tile > 0) {
    // UDIM numbers count ten tiles per row from 1001: 1012 is 11 past the start, so u is 1 and v
    // is 1. Tile 0 keeps the origin.
    offset_u = static_cast<float>((tile - 1001) % 10);
    offset_v = static_cast<float>((tile - 1001) / 10);
  }

  TileStats stats;
  // Must precede the map evaluation, which divides by the scales found here.
  Stats_pass(r, tile, table, offset_u, offset_v, &stats);

  // A bake that only needs means skips resolution, evaluation and encoding.
  if (!ctx->jobs.empty()) {
    const uint32_t side = Resolution(r, tile);
    // Filled on the pool: at 8192 texels a side each map is 256 MiB.
    const size_t bytes = static_cast<size_t>(side) * side * 4;
    std::vector<std::unique_ptr<uint8_t[]>> maps(ctx->images.size());
    // new without an initialiser leaves the texels unset; the parallel fill below gives them their
    // first values.
    for (auto& m : maps) m.reset(new uint8_t[bytes]);
    brim::Parallel_for(0, side, kFillRowGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      // 255 is what remains in channels no job writes, which makes alpha opaque by default.
      for (auto& m : maps) std::memset(m.get() + lo * side * 4, 255, (hi - lo) * side * 4);
    });
    std::vector<float> factors(ctx->jobs.size(), 1.0f);
    for (size_t k = 0; k < ctx->jobs.size(); ++k) {
      const int32_t s = ctx->jobs[k].slot;
      // A scale of 2.002 gives a factor of about 0.4995, so a peak of 2.0 lands at 0.999 and is
      // stored as 255 rather than clipped. Jobs with a negative slot stay unscaled.
      if (s >= 0) factors[k] = 1.0f / stats.scale[s];
    }
    ProgramRun run = Tile_run(ctx, &r->map, table, side, offset_u, offset_v, 1);
    run.output = [&](int32_t, const Program& p, const float* regs, uint32_t x0, uint32_t y, int32_t count) {
      Write_texels(ctx, factors, &maps, side, p, regs, x0, y, count);
    };
    const double eval_start = Mtlx_now_ms();
    Program_run_grid(run);
    ctx->texel_count.fetch_add(static_cast<uint64_t>(side) * side);
    if (profile) {
      std::fprintf(stderr, "[mtlx] tile %d eval %.0f ms (%ux%u, %zu instr)\n", tile, Mtlx_now_ms() - eval_start, side,
                   side, r->map.steps.size());
    }

    const double encode_start = Mtlx_now_ms();
    int32_t failures = 0;
    for (size_t i = 0; i < ctx->images.size(); ++i) {
      int32_t channels = 3;
      for (const BakeChannelJob& j : ctx->jobs) {
        // Alpha is written to the file only if some job fills it; otherwise the constant 255 is
        // dropped.
        if (j.image == static_cast<int32_t>(i) && j.channel == 3) channels = 4;
      }
      // Written to a temporary beside the map and moved over it in one
      // step: a concurrent reader sees the old map or the new one, never
      // a missing or partial file.
      const std::string path = MtlxBake_map_path(ctx, tile, static_cast<int32_t>(i));
      // A failed map does not stop the loop, so the tile's remaining maps are still written.
      if (!Png_write_bake(path.c_str(), side, side, maps[i].get(), channels)) ++failures;
    }
    const double encode = Mtlx_now_ms() - encode_start;
    Mtlx_atomic_add(&ctx->encode_ms, encode);
    if (profile) std::fprintf(stderr, "[mtlx] tile %d encode %.0f ms (%zu maps)\n", tile, encode, ctx->images.size());
    if (failures) {
      *error = "failed to write baked textures into " + ctx->cache_folder;
      return false;
    }
  }
  // Other tiles may be storing their statistics in the same context at this moment.
  std::lock_guard<std::mutex> lock(ctx->mutex);
  *MtlxBake_tile_stats(ctx, tile) = stats;
  return true;
}

}  // namespace

// Runs the whole bake and returns false with the first recorded error if any tile failed; the
// remaining tiles are still processed.
bool MtlxBake_run_tiles(MtlxBakeContext* ctx, std::string* error) {
  auto r = std::make_unique<TileRun>();
  r->ctx = ctx;
  ProgramBuilder* b = &ctx->builder;

  // Statistics roots first: widening may add instructions.
  std::vector<int32_t> stats_roots;
  // stats_roots, stats_outputs and stats_normalise grow in step: entry i of each describes output
  // i of the statistics program. A push to one without the others would assign means and scales to
  // the wrong slot.
  ctx->stats_outputs.clear();
  ctx->stats_normalise.clear();
  for (int32_t s : ctx->means) {
    float def[3];
    const int32_t n = MtlxOutput_default(s, def);
    // Widened to the channel count of the slot's default, so the mean has as many components as
    // the output expects.
    stats_roots.push_back(ProgramBuilder_widen(b, ctx->outputs.slots[s].value, n));
    ctx->stats_outputs.push_back(s);
    ctx->stats_normalise.push_back(0);
  }
  for (const BakeChannelJob& j : ctx->jobs) {
    if (!j.normalise) continue;
    stats_roots.push_back(j.value);
    ctx->stats_outputs.push_back(j.slot);
    ctx->stats_normalise.push_back(1);
  }
  std::vector<int32_t> map_roots;
  // One root per job in job order; Write_texels depends on this to match outputs to jobs.
  for (const BakeChannelJob& j : ctx->jobs) map_roots.push_back(j.value);
  r->map = Program_compile(b, map_roots.data(), static_cast<int32_t>(map_roots.size()));
  r->stats = Program_compile(b, stats_roots.data(), static_cast<int32_t>(stats_roots.size()));
  ctx->program_steps = static_cast<int32_t>(r->map.steps.size());

  // Sized only now, because widening can lengthen the instruction list. Sharing it between both
  // root lists scans common subgraphs once.
  std::vector<uint8_t> visited(b->instrs.size(), 0);
  std::vector<int32_t> images;
  for (int32_t v : map_roots) Program_collect_images(b, v, &visited, &images);
  for (int32_t v : stats_roots) Program_collect_images(b, v, &visited, &images);
  // The set removes duplicates and yields the ascending order used_images promises.
  const std::set<int32_t> used(images.begin(), images.end());
  r->used_images.assign(used.begin(), used.end());

  r->table.resize(b->images.size());
  // Points into the builder's image list, which must not grow while the table is in use.
  for (size_t i = 0; i < b->images.size(); ++i) r->table[i].input = &b->images[i];
  std::vector<std::shared_ptr<ImgData>> shared;
  for (int32_t i : r->used_images) {
    if (b->images[i].tiled) continue;
    r->table[i].shared = ImgData_create(b->images[i], 0);
    shared.push_back(r->table[i].shared);
  }
  Decode_all(shared, &ctx->decode_ms);
  for (const auto& d : shared) {
    // Reported once per bake, and also for a missing file, unlike the tiled images.
    if (!d->ok) Mtlx_bake_note(ctx, "warning: could not decode " + d->path + " (fallback value used)");
  }
  // Keeps the untiled images alive in the context after this run's table is gone.
  ctx->shared_images = shared;

  const int32_t tile_count = static_cast<int32_t>(ctx->tiles.size());
  const int32_t tasks = std::min(tile_count, kMaxTilesAtOnce);
  brim::Parallel_tasks(static_cast<uint64_t>(tasks), [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      // Tiles are dealt out in strides: with 5 tiles and 3 tasks, the tasks take tiles 0 and 3, 1
      // and 4, and 2. With no tiles there are no tasks, so the zero stride is not reached.
      for (int32_t t = static_cast<int32_t>(k); t < tile_count; t += tasks) {
        std::string local;
        if (!Bake_tile(r.get(), ctx->tiles[t], &local)) {
          std::lock_guard<std::mutex> lock(r->error_mutex);
          if (r->error.empty()) r->error = local;
        }
      }
    }
  });
  if (!r->error.empty()) {
    *error = r->error;
    return false;
  }
  return true;
}

}  // namespace brim_mtlx
