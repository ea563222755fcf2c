// The records of one bake inside the bake module: slots and their
// decisions, bake images and channel jobs, per-tile statistics, and the
// context that carries them from translation to the result. One context
// lives for one Mtlx_bake_material call; only its mutex-guarded fields are
// touched by more than one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "materialx/bake/mtlx_bake.h"
#include "materialx/program/program.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

using brim::BakeSlotKind;
using brim::SLOT_BAKED;
using brim::SLOT_CONSTANT;
using brim::SLOT_NONE;
using brim::SLOT_TEXTURE;

// Output slots the bake refers to by number.
enum MtlxBakeSlotId : int32_t {
  kSlotBaseWeight = 0,
  kSlotBaseColor = 1,
  kSlotBaseMetalness = 2,
  kSlotSpecularRoughness = 6,
  kSlotTransmissionDepth = 11,
  kSlotSubsurfaceRadius = 18,
  kSlotEmissionLuminance = 30,
  kSlotEmissionColor = 31,
  kSlotGeometryOpacity = 35,
  kSlotThinWalled = 36,
  kSlotNormal = 37,
  kSlotCoatNormal = 38,
  kSlotTangent = 39,
  kSlotDisplacement = 40,
  kSlotOcclusion = 41,
  kSlotCoatTangent = 42,
  kSlotDisplacementScale = 43,
  kSlotDisplacementMidlevel = 44,
};
inline constexpr int32_t kMtlxParamSlots = 42;

// A slot served straight from one of the material's textures: which input,
// which channel (-1 keeps RGB), the scale and offset on each sample, and the
// 2x3 affine matrix taking bake UVs into the texture's UVs.
struct TextureRef {
  int32_t image = -1;
  int32_t channel = -1;
  float scale[3] = {1, 1, 1};
  float offset[3] = {0, 0, 0};
  float uv[6] = {1, 0, 0, 0, 1, 0};
  uint8_t normal_map = 0;  // the sample goes through a normal-map decode
};

struct BakeSlot {
  BakeSlotKind kind = SLOT_NONE;
  float constant[4] = {0, 0, 0, 0};
  int32_t image = -1;
  int32_t channel = -1;
  float scale[3] = {1, 1, 1};
  float offset[3] = {0, 0, 0};
  float uv[6] = {1, 0, 0, 0, 1, 0};
  uint8_t normal_map = 0;
  int32_t bake_image = -1;
  int32_t bake_channel = -1;
  uint8_t mean = 0;            // the scalar value delivered is the texture's mean
  uint8_t consumer_flips = 0;  // an OpenGL normal map left for the consumer to convert
};

enum BakeEncoding : int32_t {
  kBakeLinear = 0,
  kBakeSrgb = 1,
  kBakeVector = 2,
};

struct BakeImage {
  std::string name;  // unique in a bake; part of the map file name
  int32_t encoding = kBakeLinear;
  uint8_t flag = 0;  // 1 for images made for one slot (base, normals, emission, colour slots)
};

struct BakeChannelJob {
  uint8_t flip_green = 0;
  int32_t slot = -1;   // -1 for a constant fill
  int32_t value = -1;  // program value widened to the job's channel count
  int32_t image = -1;
  int32_t channel = -1;  // 0..3 one channel, -1 red, green and blue
  int32_t encoding = kBakeLinear;
  uint8_t normalise = 0;  // written divided by the tile's range scale
};

struct TileStats {
  float mean[kMtlxOutputCount][3];
  float scale[kMtlxOutputCount];
  TileStats() {
    for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
      mean[s][0] = mean[s][1] = mean[s][2] = 0.0f;
      scale[s] = 1.0f;
    }
  }
};

// A decoded image input of the tile pipeline; defined by the sampling code.
struct ImgData;

struct MtlxBakeContext {
  const brim::MtlxMaterial* material = nullptr;
  brim::MtlxBakeOptions options{};
  ProgramBuilder builder;
  MtlxSurfaceOutputs outputs;
  BakeSlot slots[kMtlxOutputCount];
  std::vector<BakeImage> images;
  std::vector<BakeChannelJob> jobs;
  std::vector<int32_t> means;  // slots whose mean colour is wanted, ascending
  std::vector<int32_t> tiles;  // ascending; the single id 0 without UDIM tiles
  bool udim = false;

  std::string report;  // guarded by mutex while tiles bake
  std::mutex mutex;    // report and tile_stats

  std::string cache_root;
  std::string cache_folder;  // the key folder
  bool cache_hit = false;

  bool texture_space = false;
  float texture_uv[6] = {1, 0, 0, 0, 1, 0};
  float texture_uv_inverse[6] = {1, 0, 0, 0, 1, 0};

  // Statistics program outputs of the tile pipeline.
  std::vector<int32_t> stats_outputs;
  std::vector<uint8_t> stats_normalise;
  // Decoded shared (untiled) inputs, by image input index; null for none.
  std::vector<std::shared_ptr<ImgData>> shared_images;

  double plan_ms = 0;
  double bake_ms = 0;
  std::atomic<double> decode_ms{0};
  std::atomic<double> encode_ms{0};
  std::atomic<uint64_t> texel_count{0};
  int32_t program_steps = 0;

  std::map<int32_t, TileStats> tile_stats;  // guarded by mutex while tiles bake
};

// ---- entry helpers (bake_entry.cpp).

// Resets every slot, the outputs and the lists; copies the options.
void MtlxBakeContext_init(MtlxBakeContext* ctx, const brim::MtlxMaterial* material,
                          const brim::MtlxBakeOptions& options);
// Appends the text and a line feed to the report (takes the context mutex).
void Mtlx_bake_note(MtlxBakeContext* ctx, const std::string& text);
// Milliseconds of the monotonic counter.
double Mtlx_now_ms();
// True when BRIM_MTLX_PROFILE exists; read once per process.
bool Mtlx_profile_enabled();
// The tile's statistics, created with means 0 and scales 1; caller holds
// the mutex when tiles may be baking.
TileStats* MtlxBake_tile_stats(MtlxBakeContext* ctx, int32_t tile);
// Adds to an atomic double total.
void Mtlx_atomic_add(std::atomic<double>* total, double v);

// ---- slot decisions (bake_decide.cpp).

void MtlxBake_decide_slots(MtlxBakeContext* ctx);
bool MtlxBake_match_texture(const ProgramBuilder* b, int32_t value, int32_t channels, bool direction, TextureRef* out,
                            bool allow_remap);
// The affine map of a UV value, checked at three further points.
bool Mtlx_uv_affine(const ProgramBuilder* b, int32_t uv, float out[6]);
bool Mtlx_is_identity_uv(const float uv[6]);
// Channels 0-2 of a grey PNG (or of a file that cannot be opened) read 0.
int32_t MtlxBake_grey_channel(MtlxBakeContext* ctx, int32_t image, int32_t channel);
bool MtlxBake_input_exists(MtlxBakeContext* ctx, int32_t image);
void MtlxBake_detect_texture_space(MtlxBakeContext* ctx);

// ---- bake images and channel jobs (bake_jobs.cpp).

int32_t MtlxBake_add_image(MtlxBakeContext* ctx, const std::string& name, int32_t encoding, uint8_t flag);
void MtlxBake_add_channel_job(MtlxBakeContext* ctx, int32_t slot, int32_t value, int32_t image, int32_t channel,
                              int32_t encoding);
void MtlxBake_assign_jobs(MtlxBakeContext* ctx);

// ---- tile pipeline (bake_pipeline.cpp).

// Compiles, decodes and bakes every tile; false with the first tile's
// error text when a map could not be written.
bool MtlxBake_run_tiles(MtlxBakeContext* ctx, std::string* error);

// ---- cache (bake_cache.cpp).

uint64_t MtlxBake_cache_key(MtlxBakeContext* ctx);
bool MtlxBake_cache_lookup(MtlxBakeContext* ctx);
void MtlxBake_write_manifest(MtlxBakeContext* ctx);
std::string MtlxBake_manifest_path(const MtlxBakeContext* ctx);
std::string MtlxBake_map_path(const MtlxBakeContext* ctx, int32_t tile, int32_t image);
// cache_dir when given; otherwise ".objects_io_cache/mtlx" beside the
// material's document.
std::string MtlxBake_cache_root(const MtlxBakeContext* ctx);
// Lookup and bake under the key's process-wide lock; false with the error.
bool MtlxBake_cache_step(MtlxBakeContext* ctx, std::string* error);
// Size and last-write time (100-ns units) of a file; both 0 when unknown.
void MtlxBake_file_stamp(const std::string& path, uint64_t* size, uint64_t* time);

// ---- result records (bake_records.cpp).

void MtlxBake_fill_tile(MtlxBakeContext* ctx, int32_t tile, brim::MtlxBakeTile* out);
void MtlxBake_fill_simple(MtlxBakeContext* ctx, int32_t tile, brim::ObjectsIOAssetMaterial* out);
std::string MtlxBake_slot_path(MtlxBakeContext* ctx, int32_t slot, int32_t tile);
// Path (empty for none) and factor of a slot for the simple fields.
std::string MtlxBake_slot_result(MtlxBakeContext* ctx, int32_t slot, int32_t tile, float* factor);
float MtlxBake_slot_value(const MtlxBakeContext* ctx, int32_t slot, int32_t channel);

// ---- UDIM tiles and normal-map conventions of a context.

// The input's path with the tile substituted when tile > 0 and it fits
// (bake_sampling.h).
std::string MtlxBake_input_path(const MtlxImageInput& input, int32_t tile);
// The tile list and UDIM flag from the tiled inputs the slots read.
void MtlxBake_plan_tiles(MtlxBakeContext* ctx);
// 1 OpenGL, -1 DirectX, 0 undecided, for the input's (first tile's) file.
int32_t MtlxBake_normal_convention(MtlxBakeContext* ctx, int32_t image);
// Step 6 of a reference of geometry_normal or geometry_coat_normal when
// normal_mode is nonzero: reports its line, may set the slot's consumer
// flips flag, and says whether the reference may stay.
bool MtlxBake_normal_reference(MtlxBakeContext* ctx, int32_t slot, const TextureRef& ref);
// True when the map baked for this normal slot stores -G.
bool MtlxBake_flip_decision(MtlxBakeContext* ctx, int32_t slot, int32_t value);

}  // namespace brim_mtlx
