/*
 * Turns an asset path written in a layer into the path of a file or package member. A relative
 * path from a plain layer is tried beside the layer, then under the search paths in order; from a
 * packaged layer it is tried in the package, then beside it. The cached form wraps the uncached
 * one and holds its mutex only around the map, not during file checks.
 */
#include "usd/open/open.h"

namespace brim {

namespace {

bool file_exists(brimusd::Stage* stage, const std::string& path) {
  stage->resolve_file_checks.fetch_add(1, std::memory_order_relaxed);
  return BrimUsdFile_exists(path.c_str());
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

bool BrimUsdAsset_resolve(brimusd::Stage* stage, const BrimUsdLayer* layer, const std::string& asset,
                          std::string* out) {
  out->clear();
  if (asset.empty()) return false;
  std::string a = asset;
  for (char& c : a) {
    if (c == '\\') c = '/';
  }
  const bool in_package = !layer->package_path.empty();
  std::string outer, inner;
  // A path that names a member itself is only rebuilt; whether package and member exist is not
  // checked here. A relative outer part starts at the folder of the enclosing package file.
  if (BrimUsdAsset_split_package_path(a, &outer, &inner)) {
    std::string package;
    if (BrimUsdPath_is_absolute(outer)) package = BrimUsdPath_clean(outer);
    else if (in_package) package = BrimUsdPath_clean(BrimUsdPath_dirname(layer->package_path) + outer);
    else package = BrimUsdPath_clean(layer->directory + outer);
    *out = package + "[" + inner + "]";
    return true;
  }
  const bool absolute = BrimUsdPath_is_absolute(a);
  if (in_package && !absolute) {
    // Here directory is a folder inside the package: from member "a/b.usda", "../c.usda" looks up
    // "c.usda".
    const std::string member = BrimUsdPath_clean(layer->directory + a);
    BrimUsdPackage* package = BrimUsdPackage_get(stage, layer->package_path);
    if (package && BrimUsdPackage_find_entry(package, member.data(), member.size())) {
      *out = layer->package_path + "[" + member + "]";
      return true;
    }
    const std::string beside = BrimUsdPath_clean(BrimUsdPath_dirname(layer->package_path) + a);
    if (!file_exists(stage, beside)) return false;
    *out = beside;
    return true;
  }
  if (absolute) {
    const std::string clean = BrimUsdPath_clean(a);
    if (!file_exists(stage, clean)) return false;
    *out = clean;
    return true;
  }
  const std::string beside = BrimUsdPath_clean(layer->directory + a);
  if (file_exists(stage, beside)) {
    *out = beside;
    return true;
  }
  // Explicitly relative paths name the layer's own folder and nowhere else.
  if (starts_with(a, "./") || starts_with(a, "../")) return false;
  for (const std::string& root : stage->search_paths) {
    const std::string candidate = BrimUsdPath_clean(root + "/" + a);
    if (file_exists(stage, candidate)) {
      *out = candidate;
      return true;
    }
  }
  return false;
}

bool BrimUsdLayer_resolve_asset(brimusd::Stage* stage, const BrimUsdLayer* layer, const std::string& asset,
                                std::string* out) {
  // The zero byte ends the index, so layer 1 with "2a" and layer 12 with "a" get different keys.
  std::string key = std::to_string(layer->index);
  key.push_back('\0');
  key += asset;
  {
    std::lock_guard<std::mutex> lock(stage->resolve_mutex);
    auto hit = stage->resolve_cache.find(key);
    if (hit != stage->resolve_cache.end()) {
      *out = hit->second;
      return !out->empty();
    }
  }
  // Runs unlocked, so two threads may resolve the same key at once; the later store replaces the
  // earlier.
  const bool ok = BrimUsdAsset_resolve(stage, layer, asset, out);
  std::lock_guard<std::mutex> lock(stage->resolve_mutex);
  // A failure is stored as an empty path, which a later hit reports as false without new file
  // checks.
  stage->resolve_cache[key] = ok ? *out : std::string();
  return ok;
}

}  // namespace brim
