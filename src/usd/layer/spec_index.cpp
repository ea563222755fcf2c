/*
 * Builds the lookup from path id to path record, answers it, and finds a field within a record.
 * The table uses linear probing over pairs in one flat array and is rebuilt from scratch by each
 * build. The same build then groups property-like records under their parents by counting, summing
 * and filling. That step calls the lookup, so the table must be complete before it starts.
 */
#include "usd/layer/layer.h"

namespace brim {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMinSlots = 16;

// mask must be a power of two minus 1. The product wraps at 32 bits, and the shift drops its
// lowest 7 bits.
inline uint32_t home_slot(uint32_t path, uint32_t mask) { return ((path * 0x9E3779B1u) >> 7) & mask; }

bool is_property_like(uint8_t type) {
  return type == kBrimUsdSpecAttribute || type == kBrimUsdSpecRelationship || type == kBrimUsdSpecVariantSet;
}

}  // namespace

void BrimUsdLayer_build_spec_index(BrimUsdLayer* layer) {
  const uint64_t n = layer->recs.size();
  // At least 2n + 2 slots keep the table under half full, so a probe always meets an empty slot
  // and ends. For n = 10 that is 22, and 16 doubles to 32.
  uint64_t slots = kMinSlots;
  while (slots < 2 * n + 2) slots *= 2;
  layer->spec_slots.assign(2 * slots, kNone);
  layer->spec_mask = uint32_t(slots - 1);
  layer->pseudo_root = kNone;
  uint32_t* table = layer->spec_slots.data();
  for (uint32_t j = 0; j < n; ++j) {
    const BrimUsdSpec& rec = layer->recs[j];
    if (rec.type == kBrimUsdSpecPseudoRoot) layer->pseudo_root = j;
    if (rec.path == kNone) continue;  // -1 marks empty slots
    uint32_t slot = home_slot(rec.path, layer->spec_mask);
    while (table[2 * slot] != kNone && table[2 * slot] != rec.path) slot = (slot + 1) & layer->spec_mask;
    // A repeated path stops at its own slot and overwrites the index, so the last record wins.
    table[2 * slot] = rec.path;
    table[2 * slot + 1] = j;
  }

  // Children: each property-like path record joins the path record of its parent path, in
  // path record order, through counts turned into running starts.
  std::vector<uint32_t> parent_of(n, kNone);
  for (BrimUsdSpec& rec : layer->recs) rec.child_count = 0;
  if (layer->tables) {
    for (uint32_t j = 0; j < n; ++j) {
      const BrimUsdSpec& rec = layer->recs[j];
      if (!is_property_like(rec.type) || rec.path == kNone) continue;
      const uint32_t parent_path = BrimUsdPaths_node(&layer->tables->paths, rec.path)->parent;
      const uint32_t parent = BrimUsdLayer_spec_of_path(layer, parent_path);
      // A property whose parent path has no record joins no run.
      if (parent == kNone || parent == j) continue;
      parent_of[j] = parent;
      ++layer->recs[parent].child_count;
    }
  }
  // child_count drops to 0 here and serves as the fill cursor below, which counts it up again.
  // Counts 2, 0, 3 give starts 0, 2, 2 and 5 children in all.
  uint32_t start = 0;
  for (BrimUsdSpec& rec : layer->recs) {
    rec.first_child = start;
    start += rec.child_count;
    rec.child_count = 0;
  }
  layer->children.assign(start, 0);
  for (uint32_t j = 0; j < n; ++j) {
    if (parent_of[j] == kNone) continue;
    BrimUsdSpec& parent = layer->recs[parent_of[j]];
    layer->children[parent.first_child + parent.child_count++] = j;
  }
}

uint32_t BrimUsdLayer_spec_of_path(const BrimUsdLayer* layer, uint32_t path) {
  if (path == kNone || layer->spec_slots.empty()) return kNone;
  const uint32_t* table = layer->spec_slots.data();
  for (uint32_t slot = home_slot(path, layer->spec_mask);; slot = (slot + 1) & layer->spec_mask) {
    if (table[2 * slot] == path) return table[2 * slot + 1];
    if (table[2 * slot] == kNone) return kNone;
  }
}

const BrimUsdFieldValue* BrimUsdLayer_find_field(const BrimUsdLayer* layer, uint32_t rec, uint32_t field_id) {
  if (rec == kNone) return nullptr;
  const BrimUsdSpec& s = layer->recs[rec];
  for (uint32_t i = 0; i < s.field_count; ++i) {
    // Widened to 64 bits so the sum cannot wrap.
    const uint32_t f = layer->field_indexes[uint64_t(s.first_field) + i];
    if (f < layer->fields.size() && layer->fields[f].id == field_id) return &layer->fields[f].value;
  }
  return nullptr;
}

}  // namespace brim
