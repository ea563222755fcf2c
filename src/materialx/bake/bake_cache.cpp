// The bake cache on disk: a key folder per content key, its manifest, the
// hit test, and the lookup-and-bake step under a per-key lock.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "materialx/bake/bake_context.h"
#include "materialx/document/document.h"
#include "materialx/stdlib/stdlib.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim_mtlx {

namespace {

// Decides whether a bake can be reused and runs it when it cannot. MtlxBake_cache_step hashes the
// bake's inputs into a key, names a folder after it and, holding that folder's lock, tries
// MtlxBake_cache_lookup. A hit restores the per-tile statistics from the manifest; a miss bakes
// the tiles and writes the manifest last, so its presence marks a finished bake. The context's
// jobs, means, tiles and images must be settled before the step, as key and file names derive from
// them.
constexpr uint8_t kSep = 0x1F;
constexpr uint64_t kKeyStart = 0x14650fb0739d0383ull;

// Running hash: each call continues from h, so the order of calls is part of the key.
struct KeyHash {
  uint64_t h = kKeyStart;
  void bytes(const void* p, size_t n) { h = brim::Mtlx_fnv1a(p, n, h); }
  void sep() { bytes(&kSep, 1); }
  void text(const char* s, size_t n) {
    // The separator keeps neighbouring strings apart: without it "ab" then "c" would hash like "a"
    // then "bc".
    sep();
    bytes(s, n);
  }
  void i32(int32_t v) {
    uint8_t b[4];
    // Bytes go in lowest first, so the key does not depend on the machine's byte order.
    for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
    bytes(b, 8);
  }
  void f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    i32(static_cast<int32_t>(u));
  }
};

// One lock per key folder for the life of the process: two bakes of one
// key in this process run one after the other, so the second one finds
// the first one's maps instead of rewriting them under it.
std::mutex& Key_lock(const std::string& folder) {
  static std::mutex table_mutex;
  // Allocated once and never destroyed, so a returned reference stays valid even while the process
  // shuts down. The table mutex guards only the search; the caller locks the returned mutex
  // itself.
  static std::map<std::string, std::unique_ptr<std::mutex>>* table = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard<std::mutex> guard(table_mutex);
  std::unique_ptr<std::mutex>& m = (*table)[folder];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

void MtlxBake_file_stamp(const std::string& path, uint64_t* size, uint64_t* time) {
  *size = 0;
  *time = 0;
  brim::OsPathStatus st{};
  int64_t written = 0;
  if (!brim::Os_path_status(path.c_str(), &st) || !st.is_file) return;
  if (!brim::Os_path_write_time(path.c_str(), &written)) return;
  *size = st.size;
  *time = static_cast<uint64_t>(written);
}

std::string MtlxBake_cache_root(const MtlxBakeContext* ctx) {
  const char* dir = ctx->options.cache_dir;
  if (dir && dir[0]) return dir;
  return brim::MtlxPath_resolve(ctx->material->base_dir, ".objects_io_cache/mtlx");
}

std::string MtlxBake_manifest_path(const MtlxBakeContext* ctx) { return ctx->cache_folder + "/manifest.txt"; }

// Tile 1001 and an image named "base" give "1001_base.png" in the key folder. Lookup tests for
// these same paths.
std::string MtlxBake_map_path(const MtlxBakeContext* ctx, int32_t tile, int32_t image) {
  return ctx->cache_folder + "/" + std::to_string(tile) + "_" + ctx->images[image].name + ".png";
}

// Anything that changes the baked pixels has to be hashed here, or an outdated folder would count
// as a hit. The options cache_dir and force are left out, so a forced bake rewrites the same
// folder.
uint64_t MtlxBake_cache_key(MtlxBakeContext* ctx) {
  KeyHash k;
  k.text("brimmtlx-bake-v4", 16);
  k.u64(ctx->material->graph_hash);
  k.i32(ctx->options.max_size);
  k.i32(ctx->options.default_size);
  for (float v : ctx->options.view_direction) k.f32(v);
  bool flips = false;
  for (const BakeChannelJob& j : ctx->jobs) flips = flips || j.flip_green;
  if (flips) k.text("normal-y-down", 13);
  if (ctx->texture_space) {
    k.text("texture-space-bake", 18);
    for (float v : ctx->texture_uv) k.f32(v);
  }
  std::unordered_map<int32_t, uint64_t> memo;
  // Shared by all jobs and means, as is the memo, so program parts they have in common are walked
  // once.
  std::vector<uint8_t> visited(ctx->builder.instrs.size(), 0);
  std::vector<int32_t> images;
  for (const BakeChannelJob& j : ctx->jobs) {
    k.i32(j.slot);
    k.i32(j.image);
    k.i32(j.channel);
    // Each job's own flip: two bakes that differ only in which normal map
    // is flipped must not share a folder.
    k.bytes(&j.flip_green, 1);
    k.u64(Program_node_hash(&ctx->builder, j.value, &memo));
    Program_collect_images(&ctx->builder, j.value, &visited, &images);
  }
  for (int32_t s : ctx->means) {
    const int32_t v = ctx->outputs.slots[s].value;
    k.i32(s);
    k.u64(Program_node_hash(&ctx->builder, v, &memo));
    Program_collect_images(&ctx->builder, v, &visited, &images);
  }
  // Sorting by index and removing duplicates makes the file order independent of the order in
  // which the programs were walked.
  const std::set<int32_t> sorted(images.begin(), images.end());
  for (int32_t i : sorted) {
    const MtlxImageInput& in = ctx->builder.images[i];
    std::vector<std::string> files;
    if (in.tiled) {
      for (int32_t t : ctx->tiles) files.push_back(MtlxBake_input_path(in, t));
    } else {
      files.push_back(in.path);
    }
    for (const std::string& f : files) {
      uint64_t size = 0, time = 0;
      // Files are judged by path, size and write time, not by content. A file that cannot be read
      // stamps as 0 and 0, so the key changes once it appears.
      MtlxBake_file_stamp(f, &size, &time);
      k.text(f.data(), f.size());
      k.u64(size);
      k.u64(time);
    }
  }
  for (int32_t t : ctx->tiles) k.i32(t);
  return k.h;
}

void MtlxBake_write_manifest(MtlxBakeContext* ctx) {
  std::string text = "brimmtlx bake v4\n";
  text += "material " + ctx->material->name + "\n";
  for (int32_t t : ctx->tiles) text += "tile " + std::to_string(t) + "\n";
  for (const BakeImage& img : ctx->images) text += "map " + img.name + "\n";
  char line[160];
  for (const auto& [tile, stats] : ctx->tile_stats) {
    for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
      // Scales of 1 are not written, because lookup starts from a fresh TileStats, where they are
      // already 1. Nine significant digits bring a float back exactly.
      if (stats.scale[s] != 1.0f) {
        std::snprintf(line, sizeof line, "scale %d %d %.9g\n", tile, s, stats.scale[s]);
        text += line;
      }
      if (ctx->slots[s].mean) {
        std::snprintf(line, sizeof line, "mean %d %d %.9g %.9g %.9g\n", tile, s, stats.mean[s][0], stats.mean[s][1],
                      stats.mean[s][2]);
        text += line;
      }
    }
  }
  (void)brim::BrimFileIO_write_text(MtlxBake_manifest_path(ctx).c_str(), text.c_str());
}

// A hit needs the manifest and a map file for each tile and image. The context's statistics are
// touched only after all checks pass, so a miss leaves them as they were.
bool MtlxBake_cache_lookup(MtlxBakeContext* ctx) {
  char* text = nullptr;
  size_t length = 0;
  if (!brim::BrimFileIO_read_text(MtlxBake_manifest_path(ctx).c_str(), &text, &length)) return false;
  std::unique_ptr<char, void (*)(void*)> owned(text, &brim::Heap_free);
  for (int32_t t : ctx->tiles) {
    for (size_t i = 0; i < ctx->images.size(); ++i) {
      if (!brim::BrimPath_is_file(MtlxBake_map_path(ctx, t, static_cast<int32_t>(i)).c_str())) return false;
    }
  }
  std::map<int32_t, TileStats> stats;
  const std::string all(text, length);
  size_t pos = 0;
  // The bound includes the end so that a last line without a line feed is still read; after a
  // final line feed this yields one empty line, which matches nothing.
  while (pos <= all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    int tile = 0, slot = 0;
    float a = 0, b = 0, c = 0;
    if (std::sscanf(line.c_str(), "scale %d %d %f", &tile, &slot, &a) == 3) {
      // The slot comes from a text file and indexes fixed arrays, so lines outside the range are
      // ignored.
      if (slot >= 0 && slot < kMtlxOutputCount) stats[tile].scale[slot] = a;
    } else if (std::sscanf(line.c_str(), "mean %d %d %f %f %f", &tile, &slot, &a, &b, &c) == 5) {
      if (slot >= 0 && slot < kMtlxOutputCount) {
        float* m = stats[tile].mean[slot];
        m[0] = a;
        m[1] = b;
        m[2] = c;
      }
    }
  }
  for (auto& [tile, s] : stats) ctx->tile_stats[tile] = s;
  return true;
}

bool MtlxBake_cache_step(MtlxBakeContext* ctx, std::string* error) {
  ctx->cache_root = MtlxBake_cache_root(ctx);
  char name[32];
  // Sixteen hex digits padded with zeros: key 0x2a gives "000000000000002a".
  std::snprintf(name, sizeof name, "%016" PRIx64, MtlxBake_cache_key(ctx));
  ctx->cache_folder = brim::MtlxPath_resolve(ctx->cache_root, name);

  std::lock_guard<std::mutex> key_lock(Key_lock(ctx->cache_folder));
  // The lookup has to run under the lock: a caller that waited for another bake of this key then
  // finds its finished maps.
  if (!ctx->options.force && MtlxBake_cache_lookup(ctx)) {
    ctx->cache_hit = true;
    Mtlx_bake_note(ctx, "cache: hit " + ctx->cache_folder);
    return true;
  }
  if (!brim::BrimPath_create_directories(ctx->cache_folder.c_str()) &&
      !brim::BrimPath_is_directory(ctx->cache_folder.c_str())) {
    *error = "cannot create cache dir " + ctx->cache_folder;
    return false;
  }
  // The old manifest goes before any map is rewritten. If the bake then fails halfway, the next
  // lookup misses instead of accepting a mix of old and new maps.
  brim::BrimPath_remove_file(MtlxBake_manifest_path(ctx).c_str());
  if (!MtlxBake_run_tiles(ctx, error)) return false;
  MtlxBake_write_manifest(ctx);
  Mtlx_bake_note(ctx, "cache: baked into " + ctx->cache_folder);
  return true;
}

}  // namespace brim_mtlx
