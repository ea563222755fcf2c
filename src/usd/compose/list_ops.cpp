/*
 * Applies list edits to a working list of items, where an item is either a 32-bit id or a whole
 * reference. Each op edits the result of the ops applied before it, so callers go from the weakest
 * layer to the strongest. Items carry the source number of the op that placed them, which later
 * leads back to the authoring layer. The id variants wrap plain ids as items, run the same code
 * and copy the ids back.
 */
#include <algorithm>

#include "usd/compose/compose.h"

namespace brim {

namespace {

// Indexes into the op's items and counts arrays.
enum : int { kExplicit = 0, kAdded = 1, kPrepended = 2, kAppended = 3, kDeleted = 4, kOrdered = 5 };

bool is_reference_kind(uint8_t kind) { return kind == kBrimUsdItemReference || kind == kBrimUsdItemPayload; }

// Floating fields compare numerically, so a NaN offset never matches.
bool equal(const BrimUsdListOpItem& a, const BrimUsdListOpItem& b, bool references) {
  if (!references) return a.id == b.id;
  return a.reference.asset_path == b.reference.asset_path && a.reference.prim_path == b.reference.prim_path &&
         a.reference.layer_offset == b.reference.layer_offset && a.reference.layer_scale == b.reference.layer_scale;
}

bool contains(const std::vector<BrimUsdListOpItem>& list, const BrimUsdListOpItem& item, bool references) {
  for (const BrimUsdListOpItem& x : list)
    if (equal(x, item, references)) return true;
  return false;
}

void remove_equal(std::vector<BrimUsdListOpItem>* list, const BrimUsdListOpItem& item, bool references) {
  list->erase(std::remove_if(list->begin(), list->end(),
                             [&](const BrimUsdListOpItem& x) { return equal(x, item, references); }),
              list->end());
}

// Items of one of the op's lists as work items; 32-bit ids for every kind
// but references and payloads.
std::vector<BrimUsdListOpItem> items_of(const BrimUsdListOp* op, int which, uint32_t source) {
  std::vector<BrimUsdListOpItem> out;
  // A null list counts as empty whatever its count says.
  const uint32_t n = op->items[which] ? op->counts[which] : 0;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    BrimUsdListOpItem item{};
    if (is_reference_kind(op->item_kind)) {
      item.reference = static_cast<const BrimUsdReference*>(op->items[which])[i];
    } else {
      item.id = static_cast<const uint32_t*>(op->items[which])[i];
    }
    item.source = source;
    out.push_back(item);
  }
  return out;
}

}  // namespace

// Each named item moves together with the unnamed items that follow it, up to the next named one.
// Items before the first named item end up last: [a b c d e] ordered by [d b] gives [d e b c a].
void BrimUsdListOp_reorder(std::vector<BrimUsdListOpItem>* list, const std::vector<BrimUsdListOpItem>& order_in,
                           uint8_t item_kind) {
  const bool refs = is_reference_kind(item_kind);
  std::vector<BrimUsdListOpItem> order;
  // Repeats in the order are dropped, so the first mention decides.
  for (const BrimUsdListOpItem& o : order_in)
    if (!contains(order, o, refs)) order.push_back(o);
  const size_t n = list->size();
  std::vector<uint8_t> used(n, 0);
  std::vector<uint8_t> named(n, 0);
  for (size_t k = 0; k < n; ++k) named[k] = contains(order, (*list)[k], refs) ? 1 : 0;
  std::vector<BrimUsdListOpItem> result;
  result.reserve(n);
  for (const BrimUsdListOpItem& o : order) {
    size_t k = 0;
    while (k < n && (used[k] || !equal((*list)[k], o, refs))) ++k;
    // Names that are not in the list are ignored; reordering never adds items.
    if (k == n) continue;
    result.push_back((*list)[k]);
    used[k] = 1;
    for (++k; k < n && !used[k] && !named[k]; ++k) {
      result.push_back((*list)[k]);
      used[k] = 1;
    }
  }
  for (size_t k = 0; k < n; ++k)
    if (!used[k]) result.push_back((*list)[k]);
  list->swap(result);
}

void BrimUsdListOp_reorder_ids(std::vector<uint32_t>* ids, const std::vector<uint32_t>& order) {
  std::vector<BrimUsdListOpItem> list(ids->size()), by(order.size());
  for (size_t i = 0; i < ids->size(); ++i) list[i].id = (*ids)[i];
  for (size_t i = 0; i < order.size(); ++i) by[i].id = order[i];
  BrimUsdListOp_reorder(&list, by, kBrimUsdItemToken);
  // Reordering keeps the length, so the ids can be written back in place.
  for (size_t i = 0; i < ids->size(); ++i) (*ids)[i] = list[i].id;
}

// Non-explicit edits run as delete, add, prepend, append, reorder. From [1 2 3], deleting 2,
// adding 4, prepending 3 and appending 1 gives [1 3], [1 3 4], [3 1 4], then [3 4 1].
void BrimUsdListOp_apply(const BrimUsdListOp* op, uint32_t source, std::vector<BrimUsdListOpItem>* list) {
  if (!op || !list) return;
  const bool refs = is_reference_kind(op->item_kind);
  if (op->is_explicit) {
    // An explicit op discards all weaker items, even when its own list is empty.
    list->clear();
    for (const BrimUsdListOpItem& item : items_of(op, kExplicit, source))
      if (!contains(*list, item, refs)) list->push_back(item);
    return;
  }
  for (const BrimUsdListOpItem& item : items_of(op, kDeleted, source)) remove_equal(list, item, refs);
  // An item already present keeps its place and its old source; prepending or appending it
  // replaces both.
  for (const BrimUsdListOpItem& item : items_of(op, kAdded, source))
    if (!contains(*list, item, refs)) list->push_back(item);
  std::vector<BrimUsdListOpItem> front;
  for (const BrimUsdListOpItem& item : items_of(op, kPrepended, source)) {
    // Among repeated prepends the first wins; among repeated appends the last does, as each one
    // removes the earlier copy.
    if (contains(front, item, refs)) continue;
    remove_equal(list, item, refs);
    front.push_back(item);
  }
  list->insert(list->begin(), front.begin(), front.end());
  for (const BrimUsdListOpItem& item : items_of(op, kAppended, source)) {
    remove_equal(list, item, refs);
    list->push_back(item);
  }
  const std::vector<BrimUsdListOpItem> order = items_of(op, kOrdered, source);
  if (!order.empty()) BrimUsdListOp_reorder(list, order, op->item_kind);
}

void BrimUsdListOp_apply_ids(const BrimUsdListOp* op, std::vector<uint32_t>* ids) {
  // Reference items do not fit in an id, so such ops leave the list untouched.
  if (!op || !ids || is_reference_kind(op->item_kind)) return;
  std::vector<BrimUsdListOpItem> list(ids->size());
  for (size_t i = 0; i < ids->size(); ++i) list[i].id = (*ids)[i];
  BrimUsdListOp_apply(op, 0, &list);
  ids->resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) (*ids)[i] = list[i].id;
}

void BrimUsdListOp_apply_ids_entry(const BrimUsdListOp* op, std::vector<uint32_t>* ids) {
  BrimUsdListOp_apply_ids(op, ids);
}

}  // namespace brim
