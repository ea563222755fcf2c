// Layer opening, asset resolution and prefetch: an asset path becomes a
// loaded layer of the stage exactly once (the stage's layer cache), read as a
// crate or as usda text by its content, from a plain file, a .usdz package or
// a package member written "package.usdz[member]". Prefetch loads every layer
// the root reaches through sublayers, references and payloads before
// composition, one parallel pass per level of depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usd/stage/stage.h"

namespace brim {

// The layer index of path in the stage, loading it on the first call; -1
// when it cannot be loaded (and for the stage's life after that). Any number
// of threads may ask at once; one path loads once. serial_read keeps the
// reader on the calling thread.
int32_t BrimUsdLayer_open(brimusd::Stage* stage, const std::string& path, uint8_t serial_read);

// The package of that exact path text, opened and kept on first use; null
// when it cannot be opened (its error goes to the stage's error text, and the
// next call tries again).
BrimUsdPackage* BrimUsdPackage_get(brimusd::Stage* stage, const std::string& path);

// The canonical path of an asset written in layer: cached per (layer, text),
// failures included. False when it does not resolve.
bool BrimUsdLayer_resolve_asset(brimusd::Stage* stage, const BrimUsdLayer* layer, const std::string& asset,
                                std::string* out);
// The same, uncached.
bool BrimUsdAsset_resolve(brimusd::Stage* stage, const BrimUsdLayer* layer, const std::string& asset,
                          std::string* out);
// "outer[inner]": false when the text is empty, does not end in ']' or holds no '['.
bool BrimUsdAsset_split_package_path(const std::string& text, std::string* outer, std::string* inner);

// Lexical clean-up with '/' separators: "." and empty segments dropped, ".."
// folded (kept at the front of a relative path), drive and "//" prefixes kept.
std::string BrimUsdPath_clean(const std::string& text);
// Up to and including the last '/' or '\'; "" without one.
std::string BrimUsdPath_dirname(const std::string& text);
// The text before the last '/' or '\'; "." without one (also for ""), and
// "" when the only separator is the first character.
std::string BrimUsdPath_parent_folder(const std::string& text);
// Lower-case text after the last '.' of the last segment (a trailing ']'
// removed), where a segment also starts after '['; "" without one.
std::string BrimUsdPath_extension(const std::string& text);
// First character '/' or '\', or second character ':'.
bool BrimUsdPath_is_absolute(const std::string& text);

struct BrimUsdAssetRef {
  uint32_t asset;  // token
  uint8_t is_payload;
  bool operator<(const BrimUsdAssetRef& o) const {
    return asset != o.asset ? asset < o.asset : is_payload < o.is_payload;
  }
  bool operator==(const BrimUsdAssetRef& o) const { return asset == o.asset && is_payload == o.is_payload; }
};
// The sublayers, references and (when asked) payloads the layer names, in
// field storage order.
void BrimUsdLayer_asset_refs(const BrimUsdLayer* layer, bool include_payloads, std::vector<BrimUsdAssetRef>* out);

// Loads every USD file the root layer reaches (payloads only when the stage
// loads them), one pass per level of depth, each pass's files in parallel;
// nothing with the skip-prefetch flag. Failures stay in the error text.
void BrimUsdStage_prefetch_layers(brimusd::Stage* stage, int32_t root_layer);

}  // namespace brim
