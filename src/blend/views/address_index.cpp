/*
 * Sorts the old addresses of a file's blocks into three lists and finds the block that an address
 * points to. BlendFile_build_index needs the finished block list and must run before
 * BlendFile_find_block, which only reads the lists. One list is sorted within each run of blocks
 * that belong together, one holds the blocks that own themselves, and one holds all blocks. A
 * lookup goes from the narrowest list to the widest, because one address may occur in several
 * blocks and the nearest one is preferred.
 */
#include <algorithm>

#include "blend/views/views.h"
#include "runtime/parallel/parallel.h"

namespace brim_blend {
namespace {

// Fewer groups than this sort on the calling thread.
constexpr size_t kParallelGroupSort = 64;
// Lists shorter than this take a comparison sort instead of the radix passes.
constexpr size_t kRadixFrom = 256;

// The block index breaks ties, so duplicate addresses have a fixed order with the lowest block
// first.
bool by_address_then_block(const BlendAddress& a, const BlendAddress& b) {
  return a.address != b.address ? a.address < b.address : a.block < b.block;
}

// Stable byte-wise radix sort by address; equal addresses keep their order.
void radix_sort(std::vector<BlendAddress>* list) {
  const size_t n = list->size();
  // Ties sort by block here and keep their input order below. Both agree because the caller fills
  // the list in block order.
  if (n < kRadixFrom) {
    std::sort(list->begin(), list->end(), by_address_then_block);
    return;
  }
  std::vector<BlendAddress> other(n);
  BlendAddress* src = list->data();
  BlendAddress* dst = other.data();
  for (int pass = 0; pass < 8; ++pass) {
    const int shift = pass * 8;
    size_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[(src[i].address >> shift) & 0xFF];
    // A skipped pass must not swap the buffers, since nothing was written to dst.
    if (counts[(src[0].address >> shift) & 0xFF] == n) continue;  // every key shares this byte
    size_t sum = 0;
    // Turns counts into start positions: 3, 0, 2 becomes 0, 3, 3.
    for (size_t& c : counts) {
      const size_t here = c;
      c = sum;
      sum += here;
    }
    // Walking forward keeps equal bytes in order, which preserves the work of the earlier passes.
    for (size_t i = 0; i < n; ++i) dst[counts[(src[i].address >> shift) & 0xFF]++] = src[i];
    std::swap(src, dst);
  }
  // After an odd number of passes that moved data, the result lies in the helper buffer.
  if (src != list->data()) std::copy(src, src + n, list->data());
}

}  // namespace

void BlendFile_build_index(BlendFile* file) {
  const size_t n = file->blocks.size();
  file->group_addresses.resize(n);
  file->group_begin.resize(n);
  file->group_end.resize(n);
  for (size_t i = 0; i < n; ++i) file->group_addresses[i] = {file->blocks[i].old_address, static_cast<uint32_t>(i)};

  std::vector<uint32_t> starts;
  // A group is one block and the DATA blocks with the same owner directly after it. A header at 0
  // with data at 1 and 2 gives the range 0 to 3, end excluded.
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && file->blocks[j].owner == file->blocks[i].owner && file->blocks[j].code == kBlendCodeDATA) ++j;
    starts.push_back(static_cast<uint32_t>(i));
    // Each member stores the range, so any block of the group can serve as the lookup hint.
    for (size_t k = i; k < j; ++k) {
      file->group_begin[k] = static_cast<uint32_t>(i);
      file->group_end[k] = static_cast<uint32_t>(j);
    }
    i = j;
  }
  // Groups cover separate ranges of group_addresses, so they can be sorted at the same time
  // without locks.
  auto sort_group = [file](uint32_t first) {
    const uint32_t end = file->group_end[first];
    if (end - first > 1)
      std::sort(file->group_addresses.begin() + first, file->group_addresses.begin() + end, by_address_then_block);
  };
  if (starts.size() > kParallelGroupSort) {
    brim::Parallel_for(0, starts.size(), 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t g = lo; g < hi; ++g) sort_group(starts[g]);
    });
  } else {
    for (uint32_t s : starts) sort_group(s);
  }

  file->id_addresses.clear();
  for (size_t i = 0; i < n; ++i) {
    const BlendBlock& b = file->blocks[i];
    if (b.code != kBlendCodeDATA && b.owner == i) file->id_addresses.push_back({b.old_address, static_cast<uint32_t>(i)});
  }
  std::sort(file->id_addresses.begin(), file->id_addresses.end(), by_address_then_block);

  file->all_addresses.assign(file->group_addresses.size(), BlendAddress{});
  // Filled from the blocks again, because group_addresses has been reordered by now and the radix
  // sort needs ties in block order.
  for (size_t i = 0; i < n; ++i) file->all_addresses[i] = {file->blocks[i].old_address, static_cast<uint32_t>(i)};
  radix_sort(&file->all_addresses);
}

namespace {

// lower_bound stops at the first of equal addresses, which is the lowest block.
uint32_t exact(const BlendAddress* first, const BlendAddress* last, uint64_t address) {
  const BlendAddress* it =
      std::lower_bound(first, last, address, [](const BlendAddress& e, uint64_t a) { return e.address < a; });
  return (it != last && it->address == address) ? it->block : kBlendNoBlock;
}

// Tests only the last entry that starts at or below the address. For a block at 100 with length
// 50, address 120 gives offset 20, while 150 lies just past its end and misses.
uint32_t containing(const BlendFile* file, const BlendAddress* first, const BlendAddress* last, uint64_t address,
                    uint64_t* offset) {
  const BlendAddress* it =
      std::upper_bound(first, last, address, [](uint64_t a, const BlendAddress& e) { return a < e.address; });
  if (it == first) return kBlendNoBlock;
  --it;
  const uint64_t delta = address - it->address;
  if (delta >= file->blocks[it->block].length) return kBlendNoBlock;
  *offset = delta;
  return it->block;
}

}  // namespace

// Address 0 is the null pointer and finds nothing. A hint outside the block list only skips the
// group steps.
uint32_t BlendFile_find_block(const BlendFile* file, uint64_t address, uint32_t hint, uint64_t* offset_out) {
  uint64_t offset = 0;
  uint32_t found = kBlendNoBlock;
  if (address != 0 && !file->all_addresses.empty()) {
    const bool hinted = hint < file->blocks.size() && file->group_begin.size() == file->blocks.size();
    const BlendAddress* group_first = nullptr;
    const BlendAddress* group_last = nullptr;
    if (hinted) {
      group_first = file->group_addresses.data() + file->group_begin[hint];
      group_last = file->group_addresses.data() + file->group_end[hint];
      found = exact(group_first, group_last, address);
    }
    if (found == kBlendNoBlock)
      found = exact(file->id_addresses.data(), file->id_addresses.data() + file->id_addresses.size(), address);
    if (found == kBlendNoBlock)
      found = exact(file->all_addresses.data(), file->all_addresses.data() + file->all_addresses.size(), address);
    // Interior matches come after all exact ones, so a block that starts at the address beats one
    // that merely covers it.
    if (found == kBlendNoBlock && hinted) found = containing(file, group_first, group_last, address, &offset);
    if (found == kBlendNoBlock)
      found = containing(file, file->all_addresses.data(), file->all_addresses.data() + file->all_addresses.size(),
                         address, &offset);
    if (found == kBlendNoBlock) offset = 0;
  }
  if (offset_out) *offset_out = offset;
  return found;
}

}  // namespace brim_blend
