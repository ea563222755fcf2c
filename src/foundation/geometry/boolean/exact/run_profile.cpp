// The run's two diagnostic outputs: the GBX_PROFILE line at the end of a
// successful emission and the text dump of the labelled arrangement.
#include <cstdio>
#include <cstring>

#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"

namespace gbx {

namespace {

// The longest path accepted is one character shorter than this, 511, because dump() rejects a scan
// that reaches the full length.
constexpr size_t kDumpPathBuffer = 512;

}  // namespace

// Logically a read of the finished run, yet it also resets the shared exact counters at the end,
// so calling it twice prints zero counts the second time unless exact work ran in between.
void Adapter::print_profile(const LapList& emit_laps, uint64_t faces, uint64_t nonmanifold) const {
  const ArrangementStats& a = arrangement_stats;
  const LabelStats& l = label_stats;
  int32_t open = 0;
  // Only the value 1 counts as open; an operand holding another nonzero state is left out of the
  // number.
  for (const uint8_t o : operand_open) open += o == 1 ? 1 : 0;
  ExactCounters& c = exact_counters();
  // The strings must stay in named locals: fprintf below receives bare c_str() pointers into them.
  // Each lap is formatted with a leading space, and an empty list prints as [].
  const std::string prep = laps.format(), arr = a.laps.format(), lab = l.laps.format(), em = emit_laps.format();
  // Variadic arguments are not converted to match the format, so every counter is cast to the
  // exact type its %zu or %llu expects. The argument order must follow the text; per_stage slots 1
  // to 5 print as cdt, label, pair, sort and asm, and slot 0 is not printed.
  std::fprintf(stderr,
               "GBX_PROFILE prepare=%.2f [%s] arrangement=%.2f [%s] label=%.2f [%s] emit [%s] ms | tris=%zu geo=%zu "
               "pairs=%zu hit=%zu coplanar=%zu split=%zu multi=%zu implicit=%zu tpi=%zu merges=%zu anomalies=%zu "
               "out=%zu patches=%zu rays=%zu retries=%zu failed=%zu faces=%zu open=%d nonmanifold=%zu "
               "generated=%zu exact3=%llu exact2=%llu homog=%llu [cdt %llu label %llu pair %llu sort %llu asm "
               "%llu]\n",
               prepare_ms, prep.c_str(), arrangement_ms, arr.c_str(), label_ms, lab.c_str(), em.c_str(),
               static_cast<size_t>(a.tris), static_cast<size_t>(a.geo), static_cast<size_t>(a.pairs),
               static_cast<size_t>(a.hit), static_cast<size_t>(a.coplanar), static_cast<size_t>(a.split),
               static_cast<size_t>(a.multi), static_cast<size_t>(a.implicit), static_cast<size_t>(a.tpi),
               static_cast<size_t>(a.merges), static_cast<size_t>(a.anomalies), static_cast<size_t>(a.out),
               static_cast<size_t>(l.patches), static_cast<size_t>(l.rays), static_cast<size_t>(l.retries),
               static_cast<size_t>(l.failed), static_cast<size_t>(faces), open, static_cast<size_t>(nonmanifold),
               static_cast<size_t>(generated), static_cast<unsigned long long>(c.exact3.load()),
               static_cast<unsigned long long>(c.exact2.load()), static_cast<unsigned long long>(c.homogeneous.load()),
               static_cast<unsigned long long>(c.per_stage[1].load()),
               static_cast<unsigned long long>(c.per_stage[2].load()),
               static_cast<unsigned long long>(c.per_stage[3].load()),
               static_cast<unsigned long long>(c.per_stage[4].load()),
               static_cast<unsigned long long>(c.per_stage[5].load()));
  exact_counters_reset();
}

// Layout: a header with point, triangle and operand counts, one line per point, then one line per
// triangle with its three point indices, its source and a winding and step pair for each operand.
// An unset variable or a file that cannot be opened ends the call silently.
void Adapter::dump() const {
  const char* path = brim::Os_getenv("GBX_DUMP");
  if (!path) return;
  const size_t n = strnlen(path, kDumpPathBuffer);
  if (n == 0 || n >= kDumpPathBuffer) return;
  FILE* f = brim::BrimFileIO_fopen(path, "w");
  if (!f) return;
  const PointStore& st = arrangement;
  const uint64_t V = st.points.size(), T = st.out_triangles.size() / 3;
  const uint32_t N = static_cast<uint32_t>(operand_count);
  const uint32_t L = N > 0 ? N : 1;
  std::fprintf(f, "%zu %zu %u\n", static_cast<size_t>(V), static_cast<size_t>(T), N);
  // Seventeen significant digits let a double be read back to the same value.
  for (const PointRecord& p : st.points) std::fprintf(f, "%.17g %.17g %.17g\n", p.x, p.y, p.z);
  for (uint64_t t = 0; t < T; ++t) {
    std::fprintf(f, "%u %u %u %u", st.out_triangles[3 * t], st.out_triangles[3 * t + 1], st.out_triangles[3 * t + 2],
                 t < st.out_source.size() ? st.out_source[t] : 0u);
    // Windings are stored per triangle with stride L: with 3 operands, triangle 2 owns entries 6
    // to 8.
    for (uint32_t i = 0; i < N; ++i)
      std::fprintf(f, " %g %d", windings[t * L + i], winding_steps[t * L + i]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

}  // namespace gbx
