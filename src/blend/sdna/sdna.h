// The struct catalogue a .blend file carries in its "DNA1" block: struct and
// member names, type lengths, and the offsets, sizes and value kinds of every
// member, computed once at open. Lookups never fail; a missing struct gives
// -1 or size 0 and a missing member the missing descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "blend/records/blend_records.h"

namespace brim_blend {

// Members whose count, total size or offset pass this are never returned.
constexpr int64_t kDnaMaxExtent = 0x7FFFFFFF;

// Parses the catalogue of one "DNA1" block into the file's tables; false with
// a "blend: ..." message in error (when given) for a malformed catalogue.
bool BlendFile_parse_sdna(BlendFile* file, const BlendBlock& block, std::string* error);

// Struct index of a struct type name, -1 when absent.
int32_t BlendFile_struct_index(const BlendFile* file, std::string_view name);
// The struct's byte size; 0 for an index out of range.
uint32_t BlendFile_struct_size(const BlendFile* file, int32_t struct_index);
// The block's catalogue index when the block exists and names a struct, else -1.
int32_t BlendFile_block_struct(const BlendFile* file, uint32_t block);
// The member of a struct by name; the name may list alternatives separated
// by '|', tried left to right. The first member (declaration order) whose
// bare name matches and which lies inside the struct wins.
DnaFieldRef BlendFile_field(const BlendFile* file, int32_t struct_index, std::string_view name);
// The kind of a primitive type name; "long" and "ulong" are 64-bit kinds
// when their length is 8.
DnaKind Dna_kind_of_type(std::string_view type_name, uint32_t type_length);

}  // namespace brim_blend
