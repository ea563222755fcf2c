/*
 * Builds the member list of a zip package from its central directory. The end record is searched
 * backwards from the end of the bytes, zip64 values replace its fields when present, and the
 * directory is then walked record by record, with each record checked against the bytes left.
 * Member data is not read: only its offset is noted, and BrimUsdPackage_read_entry checks that
 * range later. The slots for inflated bytes are sized last, once the list is final, so that they
 * match the entries one to one.
 */
#include <cstring>

#include "runtime/fileio/fileio.h"
#include "usd/package/package.h"

namespace brim {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// Sizes of the records' fixed parts; names, extra blocks and comments follow them and are counted
// separately.
constexpr uint64_t kEndRecordBytes = 22;
constexpr uint64_t kMaxCommentBytes = 65535;
constexpr uint64_t kLocatorBytes = 20;
constexpr uint64_t kZip64EndBytes = 56;
constexpr uint64_t kCentralBytes = 46;
constexpr uint64_t kLocalBytes = 30;
constexpr uint16_t kZip64ExtraTag = 1;
constexpr uint32_t kZip64Marker = 0xFFFFFFFFu;

// Zip fields can start at any address, so the bytes are copied rather than read through a cast
// pointer. Nothing is checked here: the caller must know that the bytes exist, and the host must
// be little-endian like the format.
template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Returns false so that a caller can report and leave in one statement.
bool fail(std::string* error_text, const std::string& line) {
  if (error_text) error_text->append(line).append("\n");
  return false;
}

// Replaces the 32-bit fields marked 0xFFFFFFFF with the zip64 extra block's
// values, which appear only for the marked fields and in this order.
void apply_zip64_extra(const uint8_t* extra, uint64_t length, uint64_t* uncompressed, uint64_t* compressed,
                       uint64_t* local_offset, bool big_uncompressed, bool big_compressed, bool big_offset) {
  uint64_t at = 0;
  while (at + 4 <= length) {
    const uint16_t tag = load<uint16_t>(extra + at);
    const uint16_t size = load<uint16_t>(extra + at + 2);
    const uint64_t body = at + 4;
    // A block claiming more bytes than the extra area holds is cut at its end, which keeps the
    // reads below inside it.
    const uint64_t body_end = body + size < length ? body + size : length;
    if (tag == kZip64ExtraTag) {
      uint64_t v = body;
      // The position moves on only for marked fields. With just the offset marked, it is read from
      // bytes 0 to 7 of the body; with the compressed size marked too, it comes from bytes 8 to
      // 15. A value cut short leaves its field at 0xFFFFFFFF.
      auto take = [&](bool wanted, uint64_t* out) {
        if (!wanted) return;
        if (v + 8 <= body_end) *out = load<uint64_t>(extra + v);
        v += 8;
      };
      take(big_uncompressed, uncompressed);
      take(big_compressed, compressed);
      take(big_offset, local_offset);
      return;
    }
    at = body + size;
  }
}

}  // namespace

// Expects a fresh or closed record, because entries are appended to the list and not replaced.
bool BrimUsdPackage_open(BrimUsdPackage* package, const char* path, const uint8_t* bytes, uint64_t size,
                         std::string* error_text) {
  package->path = path ? path : "";
  if (!bytes) {
    if (!BrimUsdFile_map(package->path.c_str(), &package->map))
      return fail(error_text, "cannot open usdz package " + package->path + ": " + BrimFileIO_last_error());
    bytes = reinterpret_cast<const uint8_t*>(package->map.data);
    size = package->map.size;
  }
  package->data = bytes;
  package->size = size;
  // Also keeps the subtraction that starts the search from wrapping below zero.
  if (size < kEndRecordBytes) return fail(error_text, package->path + ": not a zip archive");

  // The end record nearest the end of the file, behind at most a full comment.
  const uint64_t lowest = size > kEndRecordBytes + kMaxCommentBytes ? size - kEndRecordBytes - kMaxCommentBytes : 0;
  uint64_t end_at = UINT64_MAX;
  // The index drops before the body runs, so the start is one too high: for 100 bytes the first
  // position tested is 78 and the last is 0. At each of them a full end record fits.
  for (uint64_t at = size - kEndRecordBytes + 1; at-- > lowest;) {
    if (load<uint32_t>(bytes + at) == kEndSignature) {
      end_at = at;
      break;
    }
  }
  if (end_at == UINT64_MAX) return fail(error_text, package->path + ": zip end record not found");

  uint64_t total = load<uint16_t>(bytes + end_at + 10);
  uint64_t dir_size = load<uint32_t>(bytes + end_at + 12);
  uint64_t dir_offset = load<uint32_t>(bytes + end_at + 16);
  // The zip64 locator sits directly before the end record. If the record it points to is out of
  // range or has the wrong signature, the 16-bit and 32-bit values stay in force.
  if (end_at >= kLocatorBytes && load<uint32_t>(bytes + end_at - kLocatorBytes) == kZip64LocatorSignature) {
    const uint64_t z = load<uint64_t>(bytes + end_at - kLocatorBytes + 8);
    if (z <= size && size - z >= kZip64EndBytes && load<uint32_t>(bytes + z) == kZip64EndSignature) {
      total = load<uint64_t>(bytes + z + 32);
      dir_size = load<uint64_t>(bytes + z + 40);
      dir_offset = load<uint64_t>(bytes + z + 48);
    }
  }
  // Written as a subtraction because offset plus size could overflow with 64-bit values.
  if (dir_offset > size || dir_size > size - dir_offset)
    return fail(error_text, package->path + ": bad central directory");
  if (total == 0) return true;

  // No more entries fit than the directory's bytes allow; a larger count
  // only makes the walk below run out.
  const uint64_t fit = dir_size / kCentralBytes;
  package->entries.reserve(size_t(total < fit ? total : fit));
  uint64_t at = dir_offset;
  for (uint64_t n = 0; n < total; ++n) {
    if (at > size || size - at < kCentralBytes || load<uint32_t>(bytes + at) != kCentralSignature)
      return fail(error_text, package->path + ": bad central directory entry");
    const uint8_t* h = bytes + at;
    const uint16_t method = load<uint16_t>(h + 10);
    uint64_t compressed = load<uint32_t>(h + 20);
    uint64_t uncompressed = load<uint32_t>(h + 24);
    const uint64_t name_length = load<uint16_t>(h + 28);
    const uint64_t extra_length = load<uint16_t>(h + 30);
    const uint64_t comment_length = load<uint16_t>(h + 32);
    uint64_t local = load<uint32_t>(h + 42);
    const uint64_t record = kCentralBytes + name_length + extra_length + comment_length;
    if (size - at < record) return false;  // a name running past the end: no line
    // The marks are passed by value, so they keep their meaning while the call overwrites the
    // fields.
    apply_zip64_extra(h + kCentralBytes + name_length, extra_length, &uncompressed, &compressed, &local,
                      uncompressed == kZip64Marker, compressed == kZip64Marker, local == kZip64Marker);
    // A member without a valid local header is left out of the list; the open goes on.
    if (local <= size && size - local >= kLocalBytes && load<uint32_t>(bytes + local) == kLocalSignature) {
      // The local header has its own name and extra lengths, which may differ from the central
      // ones. A header at 0 with a 10-byte name and 20 extra bytes puts the data at 60.
      const uint64_t data_offset =
          local + kLocalBytes + load<uint16_t>(bytes + local + 26) + load<uint16_t>(bytes + local + 28);
      const char* name = reinterpret_cast<const char*>(h + kCentralBytes);
      // A name ending in '/' is a folder and has no data to serve.
      if (name_length > 0 && name[name_length - 1] != '/') {
        package->entries.push_back(
            BrimUsdPackageEntry{std::string(name, name_length), data_offset, uncompressed, compressed, method});
      }
    }
    at += record;
  }
  package->inflated.assign(package->entries.size(), nullptr);
  return true;
}

}  // namespace brim
