// The tag matching of the install detector: each detector's cached tag set
// against rebuilding the set on every lookup, over the request that the
// interpreter search makes (every tag of the catalogue), over the same tags
// in catalogue order, and over a three-tag request. Single thread.
#include <benchmark/benchmark.h>

#include <set>

#include "ratio_report.h"
#include "software_detect.h"

namespace {

using software_detect::DetectorList;

struct Request {
  DetectorList detectors = software_detect::make_detectors();
  // The request the interpreter search makes.
  std::vector<std::string> tags = software_detect::every_tag(detectors);
  // The same tags in the order they first appear in the catalogue: most
  // detectors then match late (about 10^5 lookups).
  std::vector<std::string> catalogue_order;
  Request() {
    std::set<std::string> seen;
    for (const auto& d : detectors) {
      for (const std::string& t : d->tags()) {
        if (seen.insert(t).second) catalogue_order.push_back(t);
      }
    }
  }
};

const Request& request() {
  static const Request r;
  return r;
}

// How many detectors answer, walking the tags as detect_all does.
template <typename Lookup>
int matches(const DetectorList& detectors, const std::vector<std::string>& tags, Lookup&& has) {
  int n = 0;
  for (const auto& d : detectors) {
    for (const std::string& t : tags) {
      if (has(*d, t)) {
        ++n;
        break;
      }
    }
  }
  return n;
}

bool rebuilt(const software_detect::ISoftwareDetector& d, const std::string& t) {
  return software_detect::TagSet_contains(d.tags(), t);
}

bool cached(const software_detect::ISoftwareDetector& d, const std::string& t) { return d.has_tag(t); }

template <bool Cached, bool CatalogueOrder>
void BM_FindPythonRequest(benchmark::State& state) {
  const Request& r = request();
  const std::vector<std::string>& tags = CatalogueOrder ? r.catalogue_order : r.tags;
  int64_t lookups = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(matches(r.detectors, tags, [&](const software_detect::ISoftwareDetector& d,
                                                            const std::string& t) {
      ++lookups;
      return Cached ? cached(d, t) : rebuilt(d, t);
    }));
  }
  state.counters["lookups"] = benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kAvgIterations);
}

// "--tag py3 --tag ue5 --tag brim".
template <bool Cached>
void BM_ShortRequest(benchmark::State& state) {
  const Request& r = request();
  const std::vector<std::string> tags = {"py3", "ue5", "brim"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(matches(r.detectors, tags, Cached ? cached : rebuilt));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_FindPython/rebuilt", BM_FindPythonRequest<false, false>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_FindPython/cached", BM_FindPythonRequest<true, false>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_CatalogueOrder/rebuilt", BM_FindPythonRequest<false, true>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_CatalogueOrder/cached", BM_FindPythonRequest<true, true>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ShortRequest/rebuilt", BM_ShortRequest<false>)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ShortRequest/cached", BM_ShortRequest<true>)->Unit(benchmark::kMicrosecond);
  std::vector<bench_ratio::Ratio> rows = {
      {"cached has_tag over rebuilt tag set, find-python request (1 thread each)", "BM_FindPython/cached",
       "BM_FindPython/rebuilt", false},
      {"cached has_tag over rebuilt tag set, tags in catalogue order (1 thread each)", "BM_CatalogueOrder/cached",
       "BM_CatalogueOrder/rebuilt", false},
      {"cached has_tag over rebuilt tag set, --tag py3 --tag ue5 --tag brim (1 thread each)",
       "BM_ShortRequest/cached", "BM_ShortRequest/rebuilt", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
