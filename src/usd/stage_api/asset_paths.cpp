/*
 * Turns an authored asset path token into a resolved one, and reads members out of packages.
 * Resolution tries the stage's cache, then the layer's resolver, and last builds a path by hand
 * for tile patterns; the answer goes back into the cache. Token 0 stands for no path throughout.
 */
#include <cstring>
#include <mutex>
#include <string>

#include "usd/open/open.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

bool names_udim_tile(const std::string& text) {
  return text.size() >= 6 && (text.find("<UDIM>") != std::string::npos || text.find("<udim>") != std::string::npos);
}

uint32_t intern(brimusd::Stage* stage, const std::string& text) {
  const uint32_t id = BrimUsdTokens_intern(&stage->tables->tokens, text.data(), text.size());
  return id == kBrimUsdTokenFailed ? 0 : id;
}

uint32_t resolve_uncached(brimusd::Stage* stage, uint32_t layer_index, uint32_t authored) {
  const BrimUsdLayer* layer = stage->layer(layer_index);
  if (!layer) return 0;
  uint32_t length = 0;
  const char* text = BrimUsdTokens_text(&stage->tables->tokens, authored, &length);
  const std::string asset(text, length);
  std::string resolved;
  if (BrimUsdLayer_resolve_asset(stage, layer, asset, &resolved)) return intern(stage, resolved);
  // Only patterns may go on without a file having been found. The length test in names_udim_tile
  // also means asset[1] exists below.
  if (!names_udim_tile(asset)) return 0;
  // A tile pattern names no single file: built beside the layer unchecked.
  if (asset[0] == '/' || asset[1] == ':') return intern(stage, asset);
  // No separator is added, so a non-empty directory has to end in one: "sub/" in package "p.usdz"
  // with "t.<UDIM>.png" gives "p.usdz[sub/t.<UDIM>.png]".
  if (!layer->package_path.empty()) return intern(stage, layer->package_path + "[" + layer->directory + asset + "]");
  return intern(stage, layer->directory + asset);
}

}  // namespace

uint32_t BrimUsdStage_resolve_asset_path(brimusd::Stage* stage, uint32_t layer, uint32_t authored) {
  if (authored == 0) return 0;
  // Layer in the high half, token in the low, so no two pairs share a key: layer 3, token 7 give
  // 0x300000007.
  const uint64_t key = (uint64_t(layer) << 32) | authored;
  {
    std::lock_guard<std::mutex> lock(stage->cache_mutex);
    auto it = stage->asset_path_cache.find(key);
    if (it != stage->asset_path_cache.end()) return it->second;
  }
  // Runs without the lock, so a resolve does not hold up other lookups. Two threads may miss on
  // the same pair and both resolve it; the later store overwrites the earlier.
  const uint32_t resolved = resolve_uncached(stage, layer, authored);
  std::lock_guard<std::mutex> lock(stage->cache_mutex);
  stage->asset_path_cache[key] = resolved;
  return resolved;
}

int BrimUsdStage_read_package_member(brimusd::Stage* stage, const char* text, const uint8_t** data, uint64_t* size) {
  if (!text) return 0;
  std::string outer, inner;
  if (!BrimUsdAsset_split_package_path(text, &outer, &inner)) return 0;
  BrimUsdPackage* package = BrimUsdPackage_get(stage, outer);
  if (!package) return 0;
  const BrimUsdPackageEntry* entry = BrimUsdPackage_find_entry(package, inner.data(), inner.size());
  const uint8_t* bytes = nullptr;
  uint64_t n = 0;
  if (!entry || !BrimUsdPackage_read_entry(package, entry, &bytes, &n)) return 0;
  if (data) *data = bytes;
  if (size) *size = n;
  return 1;
}

}  // namespace brim
