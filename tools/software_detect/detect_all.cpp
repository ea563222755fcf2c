// The run of the detectors that answer to the requested tags.
#include "software_detect.h"

namespace software_detect {

std::vector<SoftwareInfo> detect_all(const DetectorList& detectors, const std::vector<std::string>& tags,
                                     std::vector<std::string>* errors) {
  std::vector<SoftwareInfo> found;
  for (const auto& d : detectors) {
    bool wanted = false;
    for (const std::string& t : tags) {
      if (d->has_tag(t)) {
        wanted = true;
        break;
      }
    }
    if (!wanted) continue;
    const bool hit = d->detect();
    if (errors) {
      for (std::string& e : d->scan_errors()) errors->push_back(std::move(e));
    }
    if (hit) found.push_back(d->info());
  }
  return found;
}

std::vector<std::string> every_tag(const DetectorList& detectors) {
  // Which tag of a detector matches first does not change the result, only
  // how many lookups it takes: with each detector's first tag up front, a
  // handful of shared tags ("ue 5", "py 3") answer for almost every detector.
  std::vector<std::string> firsts, rest;
  std::set<std::string> seen;
  for (const auto& d : detectors) {
    bool first = true;
    for (const std::string& t : d->tags()) {
      if (seen.insert(t).second) (first ? firsts : rest).push_back(t);
      first = false;
    }
  }
  firsts.insert(firsts.end(), rest.begin(), rest.end());
  return firsts;
}

std::vector<SoftwareInfo> detect_every(const DetectorList& detectors, std::vector<std::string>* errors) {
  std::vector<SoftwareInfo> found;
  for (const auto& d : detectors) {
    if (!d->tagged()) continue;
    const bool hit = d->detect();
    if (errors) {
      for (std::string& e : d->scan_errors()) errors->push_back(std::move(e));
    }
    if (hit) found.push_back(d->info());
  }
  return found;
}

}  // namespace software_detect
