/*
 * Looks up members of an opened package and hands out their bytes. A stored member is a pointer
 * straight into the package's bytes and needs no lock. A deflated one is inflated under
 * inflate_mutex into a heap buffer kept in the slot with the entry's index, so later reads return
 * the same pointer. Closing releases the buffers and the mapping, which ends the life of the
 * pointers handed out.
 */
#include <zlib.h>

#include <climits>
#include <string>

#include "runtime/heap/heap.h"
#include "usd/package/package.h"

namespace brim {

namespace {

// Scans in archive order, so the first of several equal names wins. The name needs no NUL at its
// end.
const BrimUsdPackageEntry* find_exact(const BrimUsdPackage* package, const char* name, size_t length) {
  for (const BrimUsdPackageEntry& e : package->entries) {
    if (e.name.size() == length && e.name.compare(0, length, name, length) == 0) return &e;
  }
  return nullptr;
}

// Raw DEFLATE (no zlib header) of exactly `out_size` bytes, in pieces zlib's
// 32-bit counts can carry.
bool inflate_exact(const uint8_t* in, uint64_t in_size, uint8_t* out, uint64_t out_size) {
  z_stream z{};
  // Negative window bits select raw DEFLATE, the form zip members use, with a 32 KiB window.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  uint64_t in_left = in_size;
  uint64_t out_left = out_size;
  z.next_in = const_cast<Bytef*>(in);
  z.next_out = out;
  int status = Z_OK;
  while (status == Z_OK) {
    // Only the count is refilled, since zlib advances the pointer itself and the pieces adjoin. An
    // input of 5 GiB goes in as 4294967295 and then 1073741825 bytes.
    if (z.avail_in == 0 && in_left) {
      z.avail_in = uInt(in_left < UINT_MAX ? in_left : UINT_MAX);
      in_left -= z.avail_in;
    }
    if (z.avail_out == 0 && out_left) {
      z.avail_out = uInt(out_left < UINT_MAX ? out_left : UINT_MAX);
      out_left -= z.avail_out;
    }
    const uInt before_in = z.avail_in;
    const uInt before_out = z.avail_out;
    status = inflate(&z, Z_NO_FLUSH);
    // A call that moves neither count would repeat forever, for example when the input ends too
    // early.
    if (status == Z_BUF_ERROR || (status == Z_OK && before_in == z.avail_in && before_out == z.avail_out)) break;
  }
  // zlib's own total is 32 bits wide on Windows; a full buffer at the stream's end says the same.
  const bool whole = status == Z_STREAM_END && z.avail_out == 0 && out_left == 0;
  inflateEnd(&z);
  return whole;
}

}  // namespace

const BrimUsdPackageEntry* BrimUsdPackage_find_entry(const BrimUsdPackage* package, const char* name, size_t length) {
  if (!package || !name) return nullptr;
  if (const BrimUsdPackageEntry* e = find_exact(package, name, length)) return e;
  // Tried second, so a member stored with '\' or "./" in its name can still be found by that exact
  // name.
  std::string clean(name, length);
  for (char& c : clean) {
    if (c == '\\') c = '/';
  }
  // At least one character is always left: "././x" becomes "x", but "./" alone stays as it is.
  size_t skip = 0;
  while (clean.size() - skip > 2 && clean[skip] == '.' && clean[skip + 1] == '/') skip += 2;
  return find_exact(package, clean.data() + skip, clean.size() - skip);
}

bool BrimUsdPackage_read_entry(BrimUsdPackage* package, const BrimUsdPackageEntry* entry, const uint8_t** data,
                               uint64_t* size) {
  if (!package || !entry || !data || !size) return false;
  const uint64_t n = package->size;
  if (entry->data_offset > n || entry->compressed_size > n - entry->data_offset) return false;
  const uint8_t* at = package->data + entry->data_offset;
  if (entry->method == kBrimUsdZipStored) {
    // Stored bytes are served by their uncompressed size, so that size needs a range check of its
    // own.
    if (entry->uncompressed_size > n - entry->data_offset) return false;
    *data = at;
    *size = entry->uncompressed_size;
    return true;
  }
  if (entry->method != kBrimUsdZipDeflated) return false;
  // A claim no DEFLATE stream of this length can reach is refused before
  // allocating, so a forged 64-bit size cannot ask for terabytes.
  const uint64_t reachable = entry->compressed_size * kBrimUsdInflateRatio + kBrimUsdInflateSlack;
  // For 100 compressed bytes the limit is 100 * 1032 + 64 = 103264.
  if (entry->uncompressed_size > reachable) return false;
  // The entry must point into this package's own list; a copy of it would give a meaningless
  // index.
  const size_t index = size_t(entry - package->entries.data());
  // Held through the inflation, so two threads asking for one member never inflate it twice; reads
  // of other deflated members wait as well.
  std::lock_guard<std::mutex> lock(package->inflate_mutex);
  uint8_t*& kept = package->inflated[index];
  if (!kept) {
    // An empty member still gets one byte, so its slot becomes non-null and counts as done.
    const uint64_t bytes = entry->uncompressed_size ? entry->uncompressed_size : 1;
    if (bytes > SIZE_MAX) return false;
    auto* buffer = static_cast<uint8_t*>(Heap_alloc(size_t(bytes)));
    if (!buffer) return false;
    if (!inflate_exact(at, entry->compressed_size, buffer, entry->uncompressed_size)) {
      // The slot stays null after a failure, so a later read tries again.
      Heap_free(buffer);
      return false;
    }
    kept = buffer;
  }
  *data = kept;
  *size = entry->uncompressed_size;
  return true;
}

void BrimUsdPackage_close(BrimUsdPackage* package) {
  if (!package) return;
  for (uint8_t* buffer : package->inflated) Heap_free(buffer);
  // Swapping with an empty vector gives the storage back, which clear() need not do.
  std::vector<uint8_t*>().swap(package->inflated);
  // Bytes supplied by the caller leave the map empty, so they are not unmapped here.
  if (package->map.data || package->map.mapped) BrimFileIO_unmap(&package->map);
  package->map = BrimFileMap{};
  package->data = nullptr;
  package->size = 0;
  std::vector<BrimUsdPackageEntry>().swap(package->entries);
  std::string().swap(package->path);
}

}  // namespace brim
