// The flat table of output evaluations: linear probing over a power-of-two
// slot array kept at most half full.
#include "blend/shader/shader.h"

namespace brim_blend {

namespace {
// Maps an output key to a slot whose state is a marker (absent or pending) or an index into
// values_. Lookups and inserts probe from the hash in the same order, and nothing is removed, so a
// probe may stop at the first absent slot.
constexpr size_t kFirstSlots = 64;
}

const ShaderOutputTable::Slot* ShaderOutputTable::find(const ShaderOutputKey& key) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  // The loop has no bound of its own: it ends because at least half the slots are absent.
  for (size_t i = ShaderOutputKeyHash{}(key) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.state == kAbsent) return nullptr;
    if (s.key == key) return &s;
  }
}

int32_t ShaderOutputTable::state(const ShaderOutputKey& key) const {
  const Slot* s = find(key);
  return s ? s->state : kAbsent;
}

ShaderOutputTable::Slot* ShaderOutputTable::slot_for(const ShaderOutputKey& key) {
  // 64 slots take 32 keys; the next call doubles them. Growth moves the slots, so earlier Slot
  // pointers die.
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.state == kAbsent) continue;
      // The mask has changed, so positions are recomputed; used_ stays, as the keys are the same.
      size_t i = ShaderOutputKeyHash{}(s.key) & mask;
      while (slots_[i].state != kAbsent) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t i = ShaderOutputKeyHash{}(key) & mask;
  while (slots_[i].state != kAbsent && !(slots_[i].key == key)) i = (i + 1) & mask;
  if (slots_[i].state == kAbsent) {
    // The state is still absent here, so the caller must set it at once.
    slots_[i].key = key;
    ++used_;
  }
  return &slots_[i];
}

void ShaderOutputTable::mark_pending(const ShaderOutputKey& key) { slot_for(key)->state = kPending; }

void ShaderOutputTable::store(const ShaderOutputKey& key, const ShaderValue& value) {
  Slot* s = slot_for(key);
  // Taken before the push, the size is the new value's index.
  s->state = static_cast<int32_t>(values_.size());
  values_.push_back(value);
}

}  // namespace brim_blend
