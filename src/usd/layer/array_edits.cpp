/*
 * Applies a list of edits in order to an array held as a flat byte vector. Each edit works on the
 * result of those before it: the element count is taken anew, a value is prepared, then the
 * operation runs. Edits with an index or size out of range are skipped without failing the call.
 */
#include <cstring>
#include <new>

#include "usd/layer/layer.h"

namespace brim {

namespace {

// Whether an array of count elements stays within the array limit; a size
// argument from a file or a few bytes of text may be anything up to 2^63.
inline bool fits(uint64_t count, uint32_t element_size) {
  // Divides the limit because count * element_size could wrap for a huge count and pass.
  return element_size == 0 || count <= kBrimUsdMaxArrayBytes / element_size;
}

}  // namespace

bool BrimUsdArrayEdit_apply(const BrimUsdArrayEditList* edits, uint32_t element_size, std::vector<uint8_t>* elements) {
  if (!edits || !elements || element_size == 0) return true;
  try {
    std::vector<uint8_t> value(element_size);
    for (uint32_t e = 0; e < edits->count; ++e) {
      const BrimUsdArrayEdit& edit = edits->edits[e];
      const int64_t n = int64_t(elements->size() / element_size);
      std::fill(value.begin(), value.end(), 0);
      if (edit.has_value) {
        if (edit.value_is_index) {
          // Negative indexes count from the end: with 5 elements, -1 is element 4, while -6 gives
          // -1 and skips the edit.
          const int64_t s = edit.source_index < 0 ? edit.source_index + n : edit.source_index;
          if (s < 0 || s >= n) continue;
          // The element is copied out first, because an insert may move the vector's storage.
          std::memcpy(value.data(), elements->data() + uint64_t(s) * element_size, element_size);
        } else if (edits->literals) {
          std::memcpy(value.data(), edits->literals + edit.literal_offset, element_size);
        }
      }
      const int64_t i = edit.argument < 0 ? edit.argument + n : edit.argument;
      auto at = [&](int64_t k) { return elements->begin() + k * int64_t(element_size); };
      switch (edit.op) {
        case kBrimUsdEditWrite:
          if (i >= 0 && i < n) std::memcpy(elements->data() + uint64_t(i) * element_size, value.data(), element_size);
          break;
        case kBrimUsdEditInsert:
          // i may equal n, which inserts at the end.
          if (i >= 0 && i <= n && fits(uint64_t(n) + 1, element_size)) elements->insert(at(i), value.begin(), value.end());
          break;
        case kBrimUsdEditErase:
          if (i >= 0 && i < n) elements->erase(at(i), at(i + 1));
          break;
        case kBrimUsdEditAppend:
          if (fits(uint64_t(n) + 1, element_size)) elements->insert(elements->end(), value.begin(), value.end());
          break;
        case kBrimUsdEditPrepend:
          if (fits(uint64_t(n) + 1, element_size)) elements->insert(elements->begin(), value.begin(), value.end());
          break;
        case kBrimUsdEditMinSize:
          // Sizes never count from the end; one past the limit skips the edit.
          if (edit.argument > n && fits(uint64_t(edit.argument), element_size)) {
            // n is still the count from before the edit, so exactly argument - n elements are
            // added.
            for (int64_t k = n; k < edit.argument; ++k) elements->insert(elements->end(), value.begin(), value.end());
          }
          break;
        case kBrimUsdEditMaxSize:
          if (edit.argument >= 0 && edit.argument < n) elements->resize(uint64_t(edit.argument) * element_size);
          break;
        case kBrimUsdEditResize:
          if (edit.argument >= 0 && fits(uint64_t(edit.argument), element_size)) {
            if (edit.argument < n) elements->resize(uint64_t(edit.argument) * element_size);
            // Adds nothing after a shrink, since k already starts beyond the new size.
            for (int64_t k = n; k < edit.argument; ++k) elements->insert(elements->end(), value.begin(), value.end());
          }
          break;
        default: break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Edits applied before memory ran out remain in the vector.
    return false;
  }
  return true;
}

}  // namespace brim
