// The program: command line, the one mode it runs, and its output.
#include "platform/argparse/argparse.h"
#include "software_detect.h"

namespace software_detect {

namespace {

std::string tag_mode(const DetectorList& detectors, const std::vector<std::string>& tags,
                     std::vector<std::string>& errors) {
  std::string text = "[\n";
  bool first = true;
  for (const SoftwareInfo& record : detect_all(detectors, tags, &errors)) {
    if (!first) text += ",\n";
    first = false;
    text += to_json(record, 4);
  }
  return text + "\n]";
}

std::string find_python_mode(const DetectorList& detectors, std::vector<std::string>& errors) {
  const std::vector<SoftwareInfo> records = detect_every(detectors, &errors);
  // Every interpreter is started at once; the choice then reads the answers
  // in record order, as if they had been asked one by one.
  const std::vector<std::string> paths = python_candidates(records);
  const std::vector<std::optional<std::string>> answers = probe_versions(paths);
  size_t next = 0;
  return choose_python(records, [&](const std::string& path) -> std::optional<std::string> {
    // choose_python asks for the candidates in the same order.
    return next < paths.size() && paths[next] == path ? answers[next++] : run_command({path, "--version"});
  });
}

}  // namespace

int Cli_run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  platform::ArgParser parser("software_detect", "1.0.0");
  const DetectorList detectors = make_detectors();
  parser.set_epilog([&detectors] {
    std::string epilog = "Available detectors: \n";
    for (const auto& d : detectors) epilog += d->description() + "\n\n";
    return epilog;
  });
  parser.add_list("--tag", "A tag that represents specific version of software");
  parser.add_flag("--find-python", "Returns full path to latest python interpreter found in this system");
  parser.add_flag("--clean-brim-registry", "Finds and cleans dangling Brim registry entries");

  switch (parser.parse(argc, argv, out)) {
    case platform::ArgParser::Outcome::help_printed:
    case platform::ArgParser::Outcome::version_printed: return 0;
    case platform::ArgParser::Outcome::error:
      err << parser.error() << "\n" << parser.help();
      return 1;
    case platform::ArgParser::Outcome::run: break;
  }

  // The whole output is built before any of it is written, so a failure
  // never leaves half a JSON document on standard output.
  std::vector<std::string> errors;
  std::string text;
  try {
    const std::vector<std::string>& tags = parser.list("--tag");
    if (!tags.empty()) {
      text = tag_mode(detectors, tags, errors);
    } else if (parser.flag("--find-python")) {
      text = find_python_mode(detectors, errors);
    } else if (parser.flag("--clean-brim-registry")) {
      CleanResult cleaned = clean_dangling_uninstall_entries();
      errors = std::move(cleaned.errors);
      text = "Removed " + std::to_string(cleaned.deleted) + " dangling Brim uninstall entries from registry\n";
    } else {
      text = parser.help();
    }
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 3;
  }
  for (const std::string& e : errors) err << e << "\n";
  out << text;
  out.flush();
  return errors.empty() ? 0 : 2;
}

}  // namespace software_detect
