// The file helpers of the USD reader and the usdz package reader: a package
// is a zip archive mapped read-only whose central directory becomes a member
// list. Stored members are served straight from the mapping; deflated ones
// are inflated once into a buffer the package owns until it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/fileio/fileio.h"

namespace brim {

// True when the UTF-8 path leads to a file (a directory does not count).
bool BrimUsdFile_exists(const char* path);
// Maps the file read-only (an empty file gives no data and size 0); the map
// is cleared first. Release with BrimFileIO_unmap.
bool BrimUsdFile_map(const char* path, BrimFileMap* map);

enum BrimUsdZipMethod : uint16_t {
  kBrimUsdZipStored = 0,
  kBrimUsdZipDeflated = 8,
};

struct BrimUsdPackageEntry {
  std::string name;  // as stored in the archive, bytes as they are
  uint64_t data_offset;
  uint64_t uncompressed_size;
  uint64_t compressed_size;
  uint16_t method;  // other values than stored and deflated are refused on reading
};

// One package. Finding members and reading them may happen on many threads
// at once; opening and closing on one thread with no reader about.
struct BrimUsdPackage {
  std::string path;
  BrimFileMap map{};
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  std::vector<BrimUsdPackageEntry> entries;
  // Per member, its inflated bytes (engine heap, owned here), made on its
  // first read; null until then. Read and written under inflate_mutex.
  std::vector<uint8_t*> inflated;
  std::mutex inflate_mutex;
};

// DEFLATE expands at most about 1032:1; a member claiming more than this
// for its compressed size is corrupt and is refused before any allocation.
inline constexpr uint64_t kBrimUsdInflateRatio = 1032;
inline constexpr uint64_t kBrimUsdInflateSlack = 64;

// Reads the member list of the package at path (mapped here when bytes is
// null; given bytes must outlive the package). Error lines, each ending in
// "\n", are appended to error_text when given. A failed package keeps what it
// mapped: close it either way.
bool BrimUsdPackage_open(BrimUsdPackage* package, const char* path, const uint8_t* bytes, uint64_t size,
                         std::string* error_text);
// The first member of exactly this name, else of the name with '\' made '/'
// and leading "./" pairs removed; null when neither exists.
const BrimUsdPackageEntry* BrimUsdPackage_find_entry(const BrimUsdPackage* package, const char* name, size_t length);
// The member's bytes, valid until the package is closed; the same pointer on
// every read of one member. False for a member that runs past the package,
// an unknown method, a deflated member whose claimed size DEFLATE cannot
// reach, or an inflation that fails or yields another size.
bool BrimUsdPackage_read_entry(BrimUsdPackage* package, const BrimUsdPackageEntry* entry, const uint8_t** data,
                               uint64_t* size);
// Frees the inflated buffers, unmaps the file and empties the record.
void BrimUsdPackage_close(BrimUsdPackage* package);

}  // namespace brim
