// The usdz package: a stored, 64-byte aligned zip of encoded layers,
// in-memory bytes and files.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brim_usdw {

struct LayerOutput;  // usd/writer/writer_output.h

// One member of a package, in the caller's order: an encoded layer, bytes
// held in memory, or else the file at `source`.
struct BrimUsdPackageItem {
  std::string name;  // written byte for byte
  const LayerOutput* layer = nullptr;
  const std::vector<uint8_t>* bytes = nullptr;
  std::string source;
};

struct BrimUsdZipEntry {
  std::string name;
  const LayerOutput* layer = nullptr;
  const uint8_t* data = nullptr;  // the mapped file or the in-memory bytes
  uint64_t size = 0;
  uint32_t crc = 0;
  uint64_t header_offset = 0;
  uint64_t data_offset = 0;
};

// Where the archive's parts go once every entry has its offsets.
struct BrimUsdZipLayout {
  uint64_t central_offset = 0;
  uint64_t central_size = 0;
  uint64_t archive_size = 0;
};

inline constexpr uint64_t kBrimUsdZipPieceBytes = 4194304;
inline constexpr uint64_t kBrimUsdZipMaxArchive = 0xFFFFFFFFu;  // no zip64
inline constexpr size_t kBrimUsdZipMaxMembers = 65535;          // 16-bit counts
inline constexpr size_t kBrimUsdZipMaxName = 65535;             // 16-bit length

// The length of the zero padding in the extra field that puts the data of
// a member with a name of `name_length` bytes, its header at `offset`, on a
// multiple of 64.
uint32_t BrimUsdZip_padding(uint64_t offset, uint64_t name_length);
// The local header of the entry at `offset` (its stored CRC and size as
// they stand); *padding gets the extra field's padding length when given.
std::vector<uint8_t> BrimUsdZip_local_header(const BrimUsdZipEntry& entry, uint64_t offset, uint32_t* padding);
// Gives every entry its header and data offsets. False with a message when
// the archive cannot be a plain zip: more than 65535 members, a name of
// 65536 bytes or more, or more than 0xFFFFFFFF bytes in all.
bool BrimUsdZip_layout(std::vector<BrimUsdZipEntry>* entries, BrimUsdZipLayout* layout);

struct BrimUsdZipCrcPiece {
  const uint8_t* data;
  uint64_t length;
  uint32_t crc;
};
struct BrimUsdZipCopyPiece {
  const uint8_t* source;
  uint8_t* destination;
  uint64_t length;
};
// Parallel bodies: the CRC-32 of each piece, and the copy of each piece.
void BrimUsdZip_crc32_range(BrimUsdZipCrcPiece* pieces, uint64_t first, uint64_t end);
void BrimUsdZip_copy_range(BrimUsdZipCopyPiece* pieces, uint64_t first, uint64_t end);

// Writes the stored, 64-byte aligned zip archive of the items at `path`
// (the old file stays as it was on failure). 1 on success, with the
// archive's size added to *bytes when given; 0 with the writer error set.
int32_t BrimUsdWriter_write_usdz(const char* path, const std::vector<BrimUsdPackageItem>& items, bool serial,
                                 uint64_t* bytes);

}  // namespace brim_usdw
