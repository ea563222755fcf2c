// The exact kernel's environment switches and its anomaly lines.
#include <cstdio>
#include <cstring>

#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "runtime/os/os.h"

namespace gbx {

namespace {

// Reads the kernel's environment switches and prints its diagnostic lines to stderr. The
// OnceSwitch objects and the cluster number are read once and kept, so later changes to the
// environment do not reach them, while the env_ helpers look again on every call. Anomaly lines
// appear only when the debug switch is on.
constinit OnceSwitch g_profile("GB_PROF", "BRIM_GEOM_BOOL_PROFILE");
constinit OnceSwitch g_debug("GBX_DEBUG");
constinit OnceSwitch g_trace_exact("GBX_TRACE_EXACT");
constinit OnceSwitch g_label_debug("GBX_LABEL_DEBUG");
constinit OnceSwitch g_skip_pairs("GBX_SKIP_PAIRS");

std::once_flag g_cluster_once;
int32_t g_cluster = -1;

}  // namespace

bool OnceSwitch::on() {
  std::call_once(once_, [this] {
    // Any non-null answer turns the switch on, whatever its text, and a null name is skipped.
    on_ = (names_[0] && brim::Os_getenv(names_[0])) || (names_[1] && brim::Os_getenv(names_[1]));
  });
  return on_;
}

bool env_flag(const char* name) {
  // As if read into an 8-byte buffer: a value that does not fit (8
  // characters or more) or is empty counts as unset.
  const char* s = brim::Os_getenv(name);
  if (!s) return false;
  const size_t n = strnlen(s, 8);
  return n >= 1 && n <= 7 && s[0] != '0';
}

bool env_nonempty(const char* name) {
  const char* s = brim::Os_getenv(name);
  return s && *s;
}

bool profile_enabled() { return g_profile.on(); }

bool profile_line_requested() { return env_flag("GB_PROF") || env_flag("BRIM_GEOM_BOOL_PROFILE"); }

// Looser than profile_line_requested: a value of 0, or one of eight or more characters, counts
// here but not there.
bool solid_profile_requested() { return env_nonempty("BRIM_GEOM_BOOL_PROFILE") || env_nonempty("GB_PROF"); }

bool debug_enabled() { return g_debug.on(); }

bool trace_exact_enabled() { return g_trace_exact.on(); }

bool label_debug_enabled() { return g_label_debug.on(); }

bool skip_pairs_enabled() {
  static std::once_flag warned;
  const bool on = g_skip_pairs.on();
  if (on)
    std::call_once(warned, [] {
      std::fprintf(stderr,
                   "GBX_SKIP_PAIRS is set: overlapping triangle pairs are not classified and every boolean "
                   "result is wrong (a switch for tests only)\n");
    });
  return on;
}

int32_t cluster_to_dump() {
  std::call_once(g_cluster_once, [] {
    const int64_t v = brim::Os_env_int("GBX_CLUSTER", -1);
    // A number outside the int32 range becomes -1, the same as the default above, instead of being
    // cut to 32 bits.
    g_cluster = v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : -1;
  });
  return g_cluster;
}

void report_anomaly(const char* source_path, int site) {
  if (debug_enabled()) std::fprintf(stderr, "GBX anomaly %s:%d\n", source_path, site);
}

}  // namespace gbx
