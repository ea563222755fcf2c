/*
 * Loads a layer once per path and appends it to the stage. An open finds or makes the path's slot
 * under the stage mutex, then loads under the slot's own mutex, so callers for one path wait while
 * other paths can load in parallel. The bytes come from a mapped file, a package's root layer or a
 * named member, and their first 8 bytes choose the reader. Package lookup locks the stage mutex
 * itself, so a load must not run with that mutex held.
 */
#include <cstring>
#include <memory>

#include "runtime/fileio/fileio.h"
#include "usd/crate/crate.h"
#include "usd/open/open.h"
#include "usd/usda/usda.h"

namespace brim {

namespace {

constexpr char kCrateMagic[8] = {'P', 'X', 'R', '-', 'U', 'S', 'D', 'C'};

bool is_layer_extension(const std::string& ext) { return ext == "usd" || ext == "usda" || ext == "usdc"; }

// Chooses the reader by content, whatever the name says.
bool read_layer_bytes(BrimUsdLayer* layer, const uint8_t* data, uint64_t size, std::string* messages) {
  // The size test comes first so that a shorter input is not read past its end.
  if (size > 7 && std::memcmp(data, kCrateMagic, 8) == 0) return BrimUsdCrate_read_layer(layer, data, size, messages);
  return BrimUsda_read_layer(layer, reinterpret_cast<const char*>(data), size_t(size), messages);
}

// Loads the layer at p into layer; messages collects the lines to report.
bool load_layer(brimusd::Stage* stage, const std::string& p, BrimUsdLayer* layer, std::string* messages) {
  std::string outer, inner;
  if (BrimUsdAsset_split_package_path(p, &outer, &inner)) {
    BrimUsdPackage* package = BrimUsdPackage_get(stage, outer);
    const BrimUsdPackageEntry* entry = package ? BrimUsdPackage_find_entry(package, inner.data(), inner.size()) : nullptr;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!entry || !BrimUsdPackage_read_entry(package, entry, &data, &size)) {
      messages->append("cannot find package member ").append(p).append("\n");
      return false;
    }
    // package_path names the file on disk, while directory is the member's folder inside it; asset
    // resolution relies on this split.
    layer->package_path = outer;
    layer->directory = BrimUsdPath_dirname(inner);
    if (BrimUsdPath_extension(inner) == "usdz") {
      messages->append(p).append(": nested usdz packages are not supported\n");
      return false;
    }
    return read_layer_bytes(layer, data, size, messages);
  }
  if (BrimUsdPath_extension(p) == "usdz") {
    BrimUsdPackage* package = BrimUsdPackage_get(stage, p);
    const BrimUsdPackageEntry* root = nullptr;
    if (package) {
      for (const BrimUsdPackageEntry& e : package->entries) {
        // The first entry in package order with a layer extension is the root; later ones are not
        // considered.
        if (is_layer_extension(BrimUsdPath_extension(e.name))) {
          root = &e;
          break;
        }
      }
    }
    if (!root) {
      // A package that did not open has said why already; its lack of a
      // root layer is no second cause.
      if (package) messages->append(p).append(": usdz package has no root layer\n");
      return false;
    }
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!BrimUsdPackage_read_entry(package, root, &data, &size)) return false;  // no line, as for any unreadable root
    layer->package_path = p;
    layer->directory = BrimUsdPath_dirname(root->name);
    // Replaces the plain path the caller set, for example "a.usdz" by "a.usdz[root.usda]". The
    // load slot stays keyed by the path as it was asked for.
    layer->identifier = p + "[" + root->name + "]";
    return read_layer_bytes(layer, data, size, messages);
  }
  if (!BrimUsdFile_map(p.c_str(), &layer->mapping)) {
    messages->append("cannot open layer ").append(p).append(": ").append(BrimFileIO_last_error()).append("\n");
    return false;
  }
  layer->directory = BrimUsdPath_dirname(p);
  // When the reader sets keeps_mapping, the mapping stays with the layer until BrimUsdLayer_close,
  // even if the read failed.
  const bool ok = read_layer_bytes(layer, reinterpret_cast<const uint8_t*>(layer->mapping.data), layer->mapping.size,
                                   messages);
  // A usda layer copied what it needs; only crate layers read the file later.
  if (!layer->keeps_mapping) BrimFileIO_unmap(&layer->mapping);
  return ok;
}

}  // namespace

BrimUsdPackage* BrimUsdPackage_get(brimusd::Stage* stage, const std::string& path) {
  std::string error;
  {
    // Held through the open, so two threads cannot open the same package twice; other users of
    // this mutex wait meanwhile.
    std::lock_guard<std::mutex> lock(stage->mutex);
    auto hit = stage->package_index.find(path);
    if (hit != stage->package_index.end()) return stage->packages[hit->second].get();
    auto package = std::make_unique<BrimUsdPackage>();
    if (BrimUsdPackage_open(package.get(), path.c_str(), nullptr, 0, &error)) {
      stage->package_index.emplace(path, uint32_t(stage->packages.size()));
      stage->packages.push_back(std::move(package));
      // The list holds owning pointers, so this address stays valid when the list grows.
      return stage->packages.back().get();
    }
    BrimUsdPackage_close(package.get());
  }
  // Not remembered: the next lookup opens it again. The log mutex is taken alone.
  BrimUsdStage_add_error_uncapped(stage, error);
  return nullptr;
}

int32_t BrimUsdLayer_open(brimusd::Stage* stage, const std::string& path, uint8_t serial_read) {
  std::shared_ptr<brimusd::Stage::LoadSlot> slot;
  {
    std::lock_guard<std::mutex> lock(stage->mutex);
    std::shared_ptr<brimusd::Stage::LoadSlot>& entry = stage->layer_cache[path];
    if (!entry) entry = brimusd::Stage::make_load_slot();
    // A shared copy, because the reference into the map may be used only under the stage mutex.
    slot = entry;
  }
  std::lock_guard<std::mutex> load(slot->mutex);
  // A thread that waited on the slot finds the load finished and takes its result, a failure
  // included.
  if (slot->started) return slot->layer_index;
  // Set before the cancel test, so a cancelled open is not tried again either.
  slot->started = 1;
  if (stage->is_cancelled()) return -1;

  auto layer = std::make_unique<BrimUsdLayer>();
  BrimUsdLayer_init(layer.get());
  layer->tables = stage->tables.get();
  layer->identifier = path;
  layer->serial_read = serial_read;
  std::string messages;
  const bool ok = load_layer(stage, path, layer.get(), &messages);
  if (!messages.empty()) {
    // Drops the newline that ends the last message line.
    messages.pop_back();
    BrimUsdStage_add_error(stage, messages);
  }
  int32_t index = -1;
  if (ok) {
    // The layer joins the stage's list only after its read has ended, and the stage mutex is not
    // held during the read.
    std::lock_guard<std::mutex> lock(stage->mutex);
    index = stage->append_layer_locked(layer.get());
  }
  // From index 0 up the stage holds the record, so the smart pointer lets go of it. Otherwise it
  // must be closed by hand: the record has no destructor of its own to free the pooled arenas.
  if (index >= 0) layer.release();
  else BrimUsdLayer_close(layer.get());
  slot->layer_index = index;
  return index;
}

}  // namespace brim
