// The .blend file object: open (map, or inflate zstd and gzip), header,
// block scan, then the struct catalogue and the address index. Failures come
// back as false with a "blend: ", "zstd: " or "gzip: " text in the caller's
// error string. After a successful open the file is read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blend/records/blend_records.h"

namespace brim_blend {

// Default largest inflated size: 64 GiB, or the machine's physical memory
// when that is smaller.
constexpr uint64_t kBlendInflateCeiling = uint64_t{64} << 30;
uint64_t BlendReadOptions_default_limit();
// parallel 1, allow_mapping 1, max_inflated_bytes the default limit.
void BlendReadOptions_init(BlendReadOptions* options);

// Empties the file (tables, header facts, buffer and mapping).
void BlendFile_init(BlendFile* file);
// Opens a NUL-terminated UTF-8 path once per object; a relative path is
// stored in its absolute, normalised form.
bool BlendFile_open(BlendFile* file, const char* path, const BlendReadOptions& options, std::string* error);
// Header, block scan, catalogue of the last "DNA1" block, address index, on
// the bytes in file->data.
bool BlendFile_parse(BlendFile* file, std::string* error);
bool BlendFile_read_header(BlendFile* file, std::string* error);
// Blocks up to "ENDB" or the first one that would run past the end.
bool BlendFile_scan_blocks(BlendFile* file, std::string* error);
// Frees everything the file holds; the file is empty afterwards.
void BlendFile_release(BlendFile* file);

// A byte buffer from malloc that grows without throwing.
struct BlendBuffer {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  BlendBuffer() = default;
  BlendBuffer(const BlendBuffer&) = delete;
  BlendBuffer& operator=(const BlendBuffer&) = delete;
  ~BlendBuffer();
  bool resize(uint64_t n);  // false (contents kept) when memory runs out
  uint8_t* release();       // hands the block to the caller
};

// Inflated buffers from this size on come from the OS layer with a
// large-page hint: faulting in a fresh buffer of hundreds of megabytes 4 KiB
// at a time costs about as much as decoding into it.
constexpr uint64_t kBlendLargeBuffer = uint64_t{32} << 20;
// n bytes (at least 1), null when they cannot be had; *vm says how they
// must be freed.
uint8_t* BlendBytes_alloc(uint64_t n, uint32_t* vm);
void BlendBytes_free(uint8_t* bytes, uint64_t n, uint32_t vm);

// One data frame of a zstd file.
struct BlendZstdFrame {
  uint64_t source_offset;
  uint64_t compressed_size;
  uint64_t target_offset;
  uint64_t content_size;
};

// Text of the frame-table failure that asks for streaming instead.
constexpr const char* kBlendZstdUnknownSize = "unknown";

// The frame table and its total content size; stops with "zstd: inflated
// size exceeds limit" as soon as the running total passes limit.
bool BlendInflate_zstd_frames(const uint8_t* bytes, uint64_t size, uint64_t limit, std::vector<BlendZstdFrame>* frames,
                              uint64_t* total, std::string* error);
// Inflates a zstd file into *target (*target_size bytes, freed with
// BlendBytes_free and *target_vm); frame count written only when the frame
// table was used.
bool BlendInflate_zstd(const uint8_t* bytes, uint64_t size, const BlendReadOptions& options, uint8_t** target,
                       uint64_t* target_size, uint32_t* target_vm, uint32_t* frame_count, std::string* error);
bool BlendInflate_zstd_stream(const uint8_t* bytes, uint64_t size, uint64_t limit, BlendBuffer* output,
                              std::string* error);
// Every gzip member, concatenated; the CRC is not checked.
bool BlendInflate_gzip(const uint8_t* bytes, uint64_t size, uint64_t limit, BlendBuffer* output, std::string* error);

}  // namespace brim_blend
