// The output file every written file goes through: a layer's encoded
// output (crate encoder or usda pieces), the temporary file that is
// published on close, and the copy of usda pieces into it.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fileio/fileio.h"

namespace brim_usdw {

// A serialised usda layer: spans in document order over storage it owns.
struct PieceList {
  std::vector<std::pair<const char*, uint64_t>> spans;
  std::deque<std::string> texts;
  std::vector<std::unique_ptr<char[]>> buffers;
  uint64_t total = 0;
};

// A crate encoder reports its size and writes every byte into a
// destination of that size.
class CrateEncoder {
 public:
  virtual ~CrateEncoder() = default;
  virtual uint64_t size() const = 0;
  virtual void write(uint8_t* destination, bool serial) const = 0;
};

struct LayerOutput {
  std::unique_ptr<CrateEncoder> crate;  // present: a crate file
  PieceList pieces;                     // else the usda text
};

// One file being written. The bytes go to "<path>.~<hex>" beside the target,
// reserved at the final size and mapped; closing publishes it under the
// target's name, so a failure anywhere leaves the old file as it was.
struct BrimUsdOutputFile {
  uint8_t* destination = nullptr;
  uint64_t size = 0;
  std::string path;  // as given, for messages
  // The save's output: a temporary beside the target, or a device written
  // in place (never mapped, so every write and the close are checked).
  brim::BrimFileOutput out{};
  bool open = false;
  bool mapped = false;
  std::unique_ptr<uint8_t[]> buffer;

  BrimUsdOutputFile() = default;
  BrimUsdOutputFile(const BrimUsdOutputFile&) = delete;
  BrimUsdOutputFile& operator=(const BrimUsdOutputFile&) = delete;
  // A record still open is closed without publishing: the target keeps its
  // old contents.
  ~BrimUsdOutputFile();
};

// True when a destination of `size` bytes is ready. Messages:
// "BrimUsdWriter: cannot create %s (error %lu): <system text>",
// "BrimUsdWriter: write failed: %s" when the size cannot be reserved,
// "BrimUsdWriter: out of memory (%.1f MB)".
bool BrimUsdOutputFile_open(BrimUsdOutputFile* file, const char* path, uint64_t size);
// True when every byte reached the file and it replaced the target; else
// "BrimUsdWriter: write failed: %s" and the temporary is removed.
bool BrimUsdOutputFile_close(BrimUsdOutputFile* file);

bool BrimUsdWriter_write_output(const char* path, const LayerOutput& output, bool serial);
void BrimUsdWriter_fill_output(uint8_t* destination, const LayerOutput& output, bool serial);

// One copy job: spans [first_span, end_span); with length 0 those spans
// whole one after another, else `length` bytes from `offset` in first_span.
struct CopyJob {
  uint64_t first_span;
  uint64_t end_span;
  uint64_t offset;
  uint64_t length;
  uint64_t destination;
};
inline constexpr uint64_t kBrimUsdCopyJobBytes = 0x100000;
// About 1 MiB per job: large spans sliced, runs of small ones grouped.
std::vector<CopyJob> BrimUsdWriter_copy_jobs(const PieceList& pieces);
void BrimUsdWriter_copy_pieces(uint8_t* destination, const PieceList& pieces, bool serial);

}  // namespace brim_usdw
