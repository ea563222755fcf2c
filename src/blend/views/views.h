// Following old memory addresses between blocks, byte windows into blocks,
// and typed value readers that check every bound. Every function reads
// immutable data and may run on any number of threads; readers never fail,
// they give their default ("no value") instead.
#pragma once

#include <cstdint>
#include <string_view>

#include "blend/records/blend_records.h"

namespace brim_blend {

// Builds the address index of a scanned file: block groups (an ID block with
// the "DATA" blocks that follow it), the ID-block list and the list of all
// blocks by address. The result does not depend on the number of workers.
void BlendFile_build_index(BlendFile* file);

// The whole data of a block; empty for an index out of range.
View BlendFile_block_view(const BlendFile* file, uint32_t block);
// The block holding an old address, searched first in the hint's group, and
// the offset inside it; kBlendNoBlock for 0 or an address in no block.
uint32_t BlendFile_find_block(const BlendFile* file, uint64_t address, uint32_t hint, uint64_t* offset_out);
// From the pointed-to byte to the end of its block; `from` gives the hint.
View BlendFile_resolve(const BlendFile* file, const View& from, uint64_t address);
// Bytes [i*n, (i+1)*n) of the view; empty when they do not fit.
View BlendView_element(const View& view, uint64_t n, uint64_t i);
// Up to the first NUL or the end of the view.
std::string_view BlendView_text(const View& view);
// Element i of a member, as a window of its element size.
View BlendFile_field_view(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i);

int64_t BlendFile_read_int(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i,
                           int64_t fallback);
double BlendFile_read_float(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i,
                            double fallback);
// Element i of a data pointer member; 0 when missing.
uint64_t BlendFile_read_pointer(const BlendFile* file, const View& view, const DnaFieldRef& field, uint64_t i);
// The address stored at a byte offset; 0 when it does not fit.
uint64_t BlendFile_pointer_at(const BlendFile* file, const View& view, uint64_t offset);
// Element i of a view filled with addresses; 0 when it does not fit.
uint64_t BlendFile_pointer_element(const BlendFile* file, const View& view, uint64_t i);
// A char-array member up to its first NUL (all of it without one).
std::string_view BlendFile_read_string(const BlendFile* file, const View& view, const DnaFieldRef& field);
// Copies count elements of n bytes from offset into dst, each element
// byte-reversed in big-endian files; false when anything does not fit.
bool BlendFile_copy_array(const BlendFile* file, const View& view, uint64_t offset, void* dst, uint64_t n,
                          uint64_t count);
// The ID block of a full ID name (code letters included); kBlendNoBlock when
// absent. Placeholders of linked data-blocks are never returned.
uint32_t BlendFile_find_id(const BlendFile* file, std::string_view full_name);

}  // namespace brim_blend
