// The output file every written layer goes through: a temporary beside the
// target, given its whole size up front and mapped, filled by copy jobs on
// the pool, then renamed over the target. The old file stays whole until
// the new one is complete. A device is filled in memory and written in
// place.
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_output.h"

namespace brim_usdw {

namespace {

// Moves a finished layer into its file and holds the helpers that spread work over the pool.
// BrimUsdWriter_write_output opens the file, fills f->destination and closes it, in that order.
// Open decides whether the destination is a mapping or a heap buffer, and the fill step need not
// know which. Close finishes the bytes and publishes them; until then a failure or the destructor
// abandons the output. BrimUsdWriter_parallel_range is a separate entry for passes over a plain
// index range.
constexpr uint64_t kCopyJobGrain = 2;
constexpr double kMiB = 1048576.0;

// The flag is written inside the once call and read after it, so on must be reached through
// BrimUsdWriter_profile_enabled.
struct ProfileSwitch {
  brim::OsOnce once;
  bool on;
};
ProfileSwitch g_profile{};

void ReadProfileSwitch(void*) {
  const char* v = brim::Os_getenv("BRIM_USD_WRITE_PROFILE");
  // Only the first character counts: "1" and "10" turn profiling on, while an unset variable or
  // "0" leaves it off.
  g_profile.on = v && v[0] == '1';
}

// Closes the handles without publishing: the temporary goes, the target
// stays as it was.
void Abandon(BrimUsdOutputFile* f) {
  // The destination may also point into the heap buffer, so mapped decides whether there is a view
  // to unmap. The view is released before the handle under it, and the flags are cleared so that a
  // second call does nothing.
  if (f->mapped && f->destination) brim::Os_file_unmap_writable(f->destination, f->size);
  f->mapped = false;
  f->destination = nullptr;
  f->buffer.reset();
  if (f->open) brim::BrimFileOutput_abandon(&f->out);
  f->open = false;
}

}  // namespace

BrimUsdOutputFile::~BrimUsdOutputFile() {
  // After a close both flags are false and nothing happens here. A file that was opened but never
  // closed is abandoned.
  if (open || mapped) Abandon(this);
}

// On success destination has room for size bytes, either mapped or in the buffer. On failure the
// error text is set and the file is no longer open.
bool BrimUsdOutputFile_open(BrimUsdOutputFile* f, const char* path, uint64_t size) {
  f->path = path ? path : "";
  f->size = size;
  if (!brim::BrimFileOutput_open(&f->out, path, 1, nullptr)) {
    // The number is followed by the system's words for it.
    const int error = brim::Os_last_error();
    char reason[128];
    BrimUsdWriter_set_error("BrimUsdWriter: cannot create %s (error %lu): %s", f->path.c_str(),
                            static_cast<unsigned long>(error), brim::Os_error_text(error, reason, sizeof reason));
    return false;
  }
  f->open = true;
  // A device is filled from memory: it cannot be sized or mapped.
  if (size > 0 && !f->out.in_place) {
    // Space is set aside before the mapping: a store into a page the disk
    // cannot back would stop the process with a bus error.
    const brim::OsReserveResult reserved = brim::Os_file_reserve(f->out.handle, size);
    if (reserved == brim::OsReserveResult::kFailed) {
      BrimUsdWriter_set_error("BrimUsdWriter: write failed: %s", f->path.c_str());
      Abandon(f);
      return false;
    }
    // A reserve result that is neither failed nor reserved, and a mapping that returns null, both
    // fall through to the buffer, so neither ends the write.
    if (reserved == brim::OsReserveResult::kReserved) {
      void* view = brim::Os_file_map_readwrite(f->out.handle, size);
      if (view) {
        f->destination = static_cast<uint8_t*>(view);
        f->mapped = true;
        return true;
      }
    }
  }
  // The nothrow form turns lack of memory into a reported error. An empty output still gets one
  // byte, so destination is never null after success.
  f->buffer.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!f->buffer) {
    BrimUsdWriter_set_error("BrimUsdWriter: out of memory (%.1f MB)", static_cast<double>(size) / kMiB);
    Abandon(f);
    return false;
  }
  f->destination = f->buffer.get();
  return true;
}

// The order matters: the bytes are flushed from the view or buffer, the handle is closed, and only
// then may the file be published. A second call finds open false and returns false.
bool BrimUsdOutputFile_close(BrimUsdOutputFile* f) {
  if (!f->open) return false;
  bool ok = true;
  if (f->mapped) {
    ok = brim::Os_file_unmap_writable(f->destination, f->size);
    f->mapped = false;
  } else {
    ok = brim::BrimFileOutput_write(&f->out, f->buffer.get(), f->size) != 0;
  }
  f->destination = nullptr;
  f->buffer.reset();
  // The handle is closed even when the step before failed, but publishing needs both to have
  // worked.
  if (!brim::BrimFileOutput_close(&f->out)) ok = false;
  if (ok && !brim::BrimFileOutput_publish(&f->out)) ok = false;
  if (!ok) {
    brim::BrimFileOutput_abandon(&f->out);
    BrimUsdWriter_set_error("BrimUsdWriter: write failed: %s", f->path.c_str());
  }
  f->open = false;
  return ok;
}

bool BrimUsdWriter_write_output(const char* path, const LayerOutput& output, bool serial) {
  const bool profile = BrimUsdWriter_profile_enabled();
  const double t0 = profile ? brim::Clock_now_ms() : 0;
  // This size fixes the mapping, so the fill below must write no more than this many bytes.
  const uint64_t size = output.crate ? output.crate->size() : output.pieces.total;
  BrimUsdOutputFile file;
  if (!BrimUsdOutputFile_open(&file, path, size)) return false;
  const double t1 = profile ? brim::Clock_now_ms() : 0;
  BrimUsdWriter_fill_output(file.destination, output, serial);
  const double t2 = profile ? brim::Clock_now_ms() : 0;
  const bool ok = BrimUsdOutputFile_close(&file);
  if (profile) {
    const double t3 = brim::Clock_now_ms();
    std::fprintf(stderr, "[brimusd write] %s: %.1f MB, open+map %.1f ms, fill %.1f ms, unmap+close %.1f ms\n", path,
                 static_cast<double>(size) / kMiB, t1 - t0, t2 - t1, t3 - t2);
  }
  return ok;
}

void BrimUsdWriter_fill_output(uint8_t* destination, const LayerOutput& output, bool serial) {
  if (output.crate) {
    output.crate->write(destination, serial);
  } else {
    BrimUsdWriter_copy_pieces(destination, output.pieces, serial);
  }
}

// Makes two kinds of job. A length above zero copies part of one large span; a length of zero
// copies a run of whole small spans. If the job size were 100, spans of 40, 50, 30 and 250 would
// give one run of 120 bytes at 0, then pieces of 100, 100 and 50 at 120, 220 and 320.
std::vector<CopyJob> BrimUsdWriter_copy_jobs(const PieceList& pieces) {
  std::vector<CopyJob> jobs;
  const auto& spans = pieces.spans;
  uint64_t at = 0;
  for (uint64_t s = 0; s < spans.size();) {
    const uint64_t len = spans[s].second;
    if (len == 0) {
      ++s;
      continue;
    }
    if (len >= kBrimUsdCopyJobBytes) {
      for (uint64_t off = 0; off < len; off += kBrimUsdCopyJobBytes) {
        const uint64_t piece = len - off < kBrimUsdCopyJobBytes ? len - off : kBrimUsdCopyJobBytes;
        jobs.push_back({s, s + 1, off, piece, at + off});
      }
      at += len;
      ++s;
      continue;
    }
    const uint64_t first = s;
    uint64_t group = len;
    ++s;
    // The total is tested before a span is added, so a run may pass the job size but stays below
    // twice that size.
    while (s < spans.size() && spans[s].second < kBrimUsdCopyJobBytes && group < kBrimUsdCopyJobBytes) {
      group += spans[s].second;
      ++s;
    }
    jobs.push_back({first, s, 0, 0, at});
    at += group;
  }
  return jobs;
}

void BrimUsdWriter_copy_pieces(uint8_t* destination, const PieceList& pieces, bool serial) {
  const std::vector<CopyJob> jobs = BrimUsdWriter_copy_jobs(pieces);
  // Jobs cover separate parts of the destination, so they can run in any order without a lock.
  auto run = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t j = lo; j < hi; ++j) {
      const CopyJob& job = jobs[j];
      uint8_t* out = destination + job.destination;
      if (job.length > 0) {
        std::memcpy(out, pieces.spans[job.first_span].first + job.offset, job.length);
        continue;
      }
      for (uint64_t s = job.first_span; s < job.end_span; ++s) {
        const auto& span = pieces.spans[s];
        // Empty spans are skipped because memcpy must not be given a null pointer, even for zero
        // bytes.
        if (span.second) std::memcpy(out, span.first, span.second);
        out += span.second;
      }
    }
  };
  if (serial || jobs.size() <= 1) {
    run(0, 0, jobs.size());
    return;
  }
  brim::Parallel_for(0, jobs.size(), kCopyJobGrain, run);
}

bool BrimUsdWriter_profile_enabled() {
  brim::OsOnce_run(&g_profile.once, ReadProfileSwitch, nullptr);
  return g_profile.on;
}

// The body gets half-open ranges and may run on several threads with the same context, so it must
// write to separate places per index. A count of zero never calls it; a count of one or a serial
// request calls it once on the calling thread.
void BrimUsdWriter_parallel_range(uint64_t count, uint64_t grain, bool serial, void* context, BrimUsdRangeBody body) {
  if (count == 0) return;
  if (serial || count == 1) {
    body(context, 0, count);
    return;
  }
  // Lives on this stack frame and is shared by the workers, so the pool calls below must finish
  // before returning.
  struct Call {
    void* context;
    BrimUsdRangeBody body;
  } call{context, body};
  auto trampoline = [](void* c, uint32_t, uint64_t lo, uint64_t hi) {
    const Call* k = static_cast<const Call*>(c);
    k->body(k->context, lo, hi);
  };
  if (grain > 1) {
    brim::Parallel_for(0, count, grain, trampoline, &call);
  } else {
    brim::Parallel_for_each(0, count, trampoline, &call);
  }
}

}  // namespace brim_usdw
