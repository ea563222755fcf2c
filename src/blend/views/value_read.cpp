/*
 * Gives bounded views of a file's blocks and reads typed members, pointers, strings and arrays out
 * of them. A pointer value read from one view goes to BlendFile_resolve, whose new view carries
 * its block index as the hint for the next lookup. Reads are checked against the view's size, and
 * a failed one gives an empty view, zero, false or the caller's fallback. Views and returned text
 * point into the block's bytes and own nothing. Lookup by ID name builds its index on the first
 * call, which may come from several threads at once.
 */
#include <algorithm>
#include <cmath>

#include "blend/sdna/sdna.h"
#include "blend/views/views.h"
#include "runtime/os/os.h"

namespace brim_blend {

View BlendFile_block_view(const BlendFile* file, uint32_t block) {
  if (!file || block >= file->blocks.size()) return View{};
  const BlendBlock& b = file->blocks[block];
  return View{file, b.data, b.length, block};
}

// The block of `from` is the hint, so an address that occurs twice resolves within the same group
// first. The view runs from the address to the block's end: 20 bytes into a block of 100 leaves
// 80.
View BlendFile_resolve(const BlendFile* file, const View& from, uint64_t address) {
  if (!file || address == 0) return View{};
  uint64_t offset = 0;
  const uint32_t block = BlendFile_find_block(file, address, from.block, &offset);
  if (block == kBlendNoBlock) return View{};
  const BlendBlock& b = file->blocks[block];
  return View{file, b.data + offset, b.length - offset, block};
}

// Sees the view as an array of n-byte elements. Dividing the size avoids an overflow in i * n and
// leaves out a partial last element: 20 bytes with n = 8 hold two.
View BlendView_element(const View& view, uint64_t n, uint64_t i) {
  if (n == 0 || !view.valid()) return View{};
  if (i >= view.size / n) return View{};
  return View{view.file, view.data + i * n, n, view.block};
}

// Without a terminating zero the text is the whole view.
std::string_view BlendView_text(const View& view) {
  if (!view.valid()) return {};
  const void* nul = std::memchr(view.data, 0, view.size);
  const uint64_t len = nul ? static_cast<const uint8_t*>(nul) - view.data : view.size;
  return std::string_view(reinterpret_cast<const char*>(view.data), len);
}

namespace {

// Where element i of the member starts, or null when it is missing.
const uint8_t* element_at(const View& view, const DnaFieldRef& f, uint64_t i) {
  // A negative count is taken as zero, so no index passes.
  if (!view.valid() || f.offset < 0 || i >= static_cast<uint64_t>(std::max(f.count, 0))) return nullptr;
  const uint64_t start = static_cast<uint64_t>(f.offset) + i * static_cast<uint64_t>(f.element_size);
  const uint64_t size = static_cast<uint64_t>(f.element_size);
  // Compared by subtraction because start + size could wrap. With 10 bytes, a start of 8 and a
  // size of 4, only 2 remain and the element is refused.
  if (start > view.size || size > view.size - start) return nullptr;
  return view.data + start;
}

}  // namespace

View BlendFile_field_view(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i) {
  const uint8_t* p = element_at(view, field, i);
  if (!p) return View{};
  return View{view.file, p, static_cast<uint64_t>(field.element_size), view.block};
}

int64_t BlendFile_read_int(const BlendFile* file, const View& view, const DnaFieldRef& f, uint64_t i,
                           int64_t fallback) {
  const uint8_t* p = element_at(view, f, i);
  if (!p || !file) return fallback;
  const bool big = file->big_endian != 0;
  const uint64_t size = static_cast<uint64_t>(f.element_size);
  switch (f.kind) {
    case kDnaInt8:
      return size >= 1 ? static_cast<int8_t>(p[0]) : fallback;
    case kDnaUInt8:
      return size >= 1 ? p[0] : fallback;
    case kDnaInt16:
      // The cast brings the sign back: the bits 0xFFFF give -1.
      return size >= 2 ? static_cast<int16_t>(Blend_load_u16(p, big)) : fallback;
    case kDnaUInt16:
      return size >= 2 ? Blend_load_u16(p, big) : fallback;
    case kDnaInt32:
      return size >= 4 ? static_cast<int32_t>(Blend_load_u32(p, big)) : fallback;
    case kDnaUInt32:
      return size >= 4 ? Blend_load_u32(p, big) : fallback;
    // An unsigned value of 2^63 or more comes back negative with its bits intact;
    // BlendFile_read_float relies on that.
    case kDnaInt64:
    case kDnaUInt64:
      return size >= 8 ? static_cast<int64_t>(Blend_load_u64(p, big)) : fallback;
    case kDnaFloat: {
      if (size < 4) return fallback;
      const uint32_t bits = Blend_load_u32(p, big);
      float v;
      std::memcpy(&v, &bits, 4);
      // Out-of-range and NaN values have no integer; the default stands in.
      if (!(std::fabs(v) < 9.2e18f)) return fallback;
      return static_cast<int64_t>(v);
    }
    case kDnaDouble: {
      if (size < 8) return fallback;
      const uint64_t bits = Blend_load_u64(p, big);
      double v;
      std::memcpy(&v, &bits, 8);
      // The limit lies just under 2^63, beyond which the cast is undefined. The negated test also
      // catches NaN, which fails every comparison.
      if (!(std::fabs(v) < 9.2e18)) return fallback;
      return static_cast<int64_t>(v);
    }
    default:
      return fallback;
  }
}

// Floating-point members are returned as stored, including NaN and infinity; integer kinds go
// through BlendFile_read_int.
double BlendFile_read_float(const BlendFile* file, const View& view, const DnaFieldRef& f, uint64_t i,
                            double fallback) {
  const uint8_t* p = element_at(view, f, i);
  if (!p || !file) return fallback;
  const bool big = file->big_endian != 0;
  if (f.kind == kDnaFloat) {
    if (f.element_size < 4) return fallback;
    const uint32_t bits = Blend_load_u32(p, big);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  if (f.kind == kDnaDouble) {
    if (f.element_size < 8) return fallback;
    const uint64_t bits = Blend_load_u64(p, big);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  // This range test depends on the integer kinds standing together in the enum, from kDnaInt8 to
  // kDnaUInt64.
  if (f.kind >= kDnaInt8 && f.kind <= kDnaUInt64) {
    // Casting back to unsigned first undoes the negative result for values of 2^63 and above.
    if (f.kind == kDnaUInt64) return static_cast<double>(static_cast<uint64_t>(BlendFile_read_int(file, view, f, i, 0)));
    return static_cast<double>(BlendFile_read_int(file, view, f, i, 0));
  }
  return fallback;
}

// The width comes from the file, not from this machine. Zero serves for both a null pointer and a
// failed read, and BlendFile_resolve turns either into an empty view.
uint64_t BlendFile_pointer_at(const BlendFile* file, const View& view, uint64_t offset) {
  if (!file || !view.valid()) return 0;
  const uint64_t size = static_cast<uint64_t>(file->pointer_size);
  if (size != 4 && size != 8) return 0;
  if (offset > view.size || size > view.size - offset) return 0;
  const bool big = file->big_endian != 0;
  return size == 8 ? Blend_load_u64(view.data + offset, big) : Blend_load_u32(view.data + offset, big);
}

// element_at checks the index against the member's count, which BlendFile_pointer_at does not
// know.
uint64_t BlendFile_read_pointer(const BlendFile* file, const View& view, const DnaFieldRef& f, uint64_t i) {
  if (f.kind != kDnaPointer || !element_at(view, f, i)) return 0;
  return BlendFile_pointer_at(file, view, static_cast<uint64_t>(f.offset) + i * static_cast<uint64_t>(f.element_size));
}

// For a block that is itself an array of pointers, without a member description.
uint64_t BlendFile_pointer_element(const BlendFile* file, const View& view, uint64_t i) {
  if (!file || !view.valid()) return 0;
  const uint64_t size = static_cast<uint64_t>(file->pointer_size);
  if (size == 0 || i >= view.size / size) return 0;
  return BlendFile_pointer_at(file, view, i * size);
}

std::string_view BlendFile_read_string(const BlendFile* file, const View& view, const DnaFieldRef& f) {
  if (!view.valid() || f.offset < 0 || (f.kind != kDnaInt8 && f.kind != kDnaUInt8)) return {};
  const uint64_t offset = static_cast<uint64_t>(f.offset);
  if (offset >= view.size) return {};
  // The text ends at the member's size or the view's end, whichever comes first, so a name that
  // fills its array without a zero does not run into the next member.
  const uint64_t span = std::min<uint64_t>(view.size - offset, static_cast<uint64_t>(f.total_size));
  const uint8_t* p = view.data + offset;
  const void* nul = std::memchr(p, 0, span);
  const uint64_t len = nul ? static_cast<const uint8_t*>(nul) - p : span;
  return std::string_view(reinterpret_cast<const char*>(p), len);
}

bool BlendFile_copy_array(const BlendFile* file, const View& view, uint64_t offset, void* dst, uint64_t n,
                          uint64_t count) {
  if (!file || !view.valid() || !dst || n == 0) return false;
  uint64_t bytes = 0;
  // A count taken from a file may be huge; a wrapped product would pass the bounds check below.
  if (__builtin_mul_overflow(n, count, &bytes)) return false;
  if (offset > view.size || bytes > view.size - offset) return false;
  std::memcpy(dst, view.data + offset, bytes);
  // Each element's bytes are reversed to little-endian order: 00 00 01 02 with n = 4 becomes 02 01
  // 00 00. So n must be the size of one scalar; a whole struct would have its members reversed as
  // well.
  if (file->big_endian && n > 1) {
    uint8_t* out = static_cast<uint8_t*>(dst);
    for (uint64_t e = 0; e < count; ++e) std::reverse(out + e * n, out + (e + 1) * n);
  }
  return true;
}

namespace {

void build_id_index(BlendFile* file) {
  const int32_t id = BlendFile_struct_index(file, "ID");
  const DnaFieldRef name = BlendFile_field(file, id, "name");
  // Without a usable name member the index stays empty, and lookups find nothing.
  if (id < 0 || name.offset < 0 || (name.kind != kDnaInt8 && name.kind != kDnaUInt8)) return;
  file->id_by_name.reserve(file->blocks.size() / 4 + 1);
  for (uint32_t i = 0; i < file->blocks.size(); ++i) {
    const BlendBlock& b = file->blocks[i];
    // Only blocks that head their own group are indexed; data blocks and kBlendCodeID blocks are
    // passed over.
    if (b.code == kBlendCodeDATA || b.owner != i || b.code == kBlendCodeID) continue;
    const std::string_view text = BlendFile_read_string(file, BlendFile_block_view(file, i), name);
    if (text.size() < 2) continue;
    file->id_by_name.emplace(text, i);
  }
}

}  // namespace

uint32_t BlendFile_find_id(const BlendFile* file, std::string_view full_name) {
  if (!file) return kBlendNoBlock;
  // One-time build: 0 not built, 1 building, 2 ready. The index is part of
  // the file's lazily made state, so the const file is written here once.
  auto& state = const_cast<std::atomic<uint32_t>&>(file->id_index_state);
  // Acquire pairs with the release store below, so a thread that sees 2 also sees the finished
  // index.
  uint32_t seen = state.load(std::memory_order_acquire);
  if (seen != 2) {
    uint32_t expected = 0;
    // Only one thread can change 0 to 1, and that one builds; the others sleep until the state is
    // 2.
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      build_id_index(const_cast<BlendFile*>(file));
      // Stored before the wake, as a woken thread reads the state again and would go back to sleep
      // on 1.
      state.store(2, std::memory_order_release);
      brim::Os_wake_all(&state);
    } else {
      while ((seen = state.load(std::memory_order_acquire)) != 2) brim::Os_wait_on_address(&state, seen);
    }
  }
  // The index no longer changes once ready, so lookups need no lock.
  const auto it = file->id_by_name.find(full_name);
  return it == file->id_by_name.end() ? kBlendNoBlock : it->second;
}

}  // namespace brim_blend
