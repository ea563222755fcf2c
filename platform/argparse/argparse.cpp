// The parser of argparse.h.
#include "argparse.h"

#include <algorithm>

namespace platform {

ArgParser::ArgParser(std::string program, std::string version)
    : program_(std::move(program)), version_(std::move(version)) {}

void ArgParser::add_flag(std::string name, std::string help) {
  // The name is used as a key before it is moved into options_ on the next line; the other order
  // could store the flag under an empty key.
  flags_[name] = false;
  options_.push_back({std::move(name), std::move(help), false});
}

void ArgParser::add_list(std::string name, std::string help) {
  // Creates an empty list, so that list() finds an entry even when the option is not given.
  lists_[name];
  options_.push_back({std::move(name), std::move(help), true});
}

// Stores the function only; it runs each time help() builds its text.
void ArgParser::set_epilog(std::function<std::string()> make_epilog) { make_epilog_ = std::move(make_epilog); }

std::string ArgParser::help() const {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"-h, --help", "shows help message and exits"},
      {"-v, --version", "prints version information and exits"}};
  std::string usage = "Usage: " + program_ + " [--help] [--version]";
  for (const Option& o : options_) {
    if (o.is_list) {
      usage += " [" + o.name + " VAR]...";
      rows.emplace_back(o.name + " VAR", o.help + " [may be repeated]");
    } else {
      usage += " [" + o.name + "]";
      rows.emplace_back(o.name, o.help);
    }
  }
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  std::string text = usage + "\n\nOptional arguments:\n";
  for (const auto& r : rows) {
    // Pads the first column to the widest entry plus two spaces. If "-v, --version" with 13
    // characters is widest, "-h, --help" with 10 gets 5.
    text += "  " + r.first + std::string(width + 2 - r.first.size(), ' ') + r.second + "\n";
  }
  // Calling an empty std::function would throw, so the epilog is optional.
  const std::string epilog = make_epilog_ ? make_epilog_() : std::string();
  if (!epilog.empty()) text += "\n" + epilog;
  return text;
}

// Works from left to right and stops at the first help, version or error. Options before that
// point are already recorded, and values of a repeated list option add up in order.
ArgParser::Outcome ArgParser::parse(int argc, const char* const* argv, std::ostream& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      out << help();
      return Outcome::help_printed;
    }
    if (arg == "-v" || arg == "--version") {
      out << version_ << "\n";
      return Outcome::version_printed;
    }
    const size_t eq = arg.find('=');
    // Without '=' eq is npos and the whole argument is the name. Only the first '=' splits, so
    // "--name=a=b" carries the value "a=b".
    const std::string name = arg.substr(0, eq);
    const auto opt = std::find_if(options_.begin(), options_.end(),
                                  [&](const Option& o) { return o.name == name; });
    // Both tests must pass, so positional arguments are refused as unknown.
    if (arg.rfind("--", 0) != 0 || opt == options_.end()) {
      error_ = "Unknown argument: " + arg;
      return Outcome::error;
    }
    if (!opt->is_list) {
      if (eq != std::string::npos) {
        error_ = "Flag " + name + " takes no value";
        return Outcome::error;
      }
      flags_[name] = true;
    } else if (eq != std::string::npos) {
      // An empty value, as in "--name=", is accepted but adds nothing.
      if (eq + 1 < arg.size()) lists_[name].push_back(arg.substr(eq + 1));
    } else if (i + 1 < argc && argv[i + 1][0] != '-') {
      // Consumes the next argument as the value. One starting with '-' is left to be parsed as an
      // option, so such a value needs the '=' form.
      lists_[name].push_back(argv[++i]);
    }
  }
  return Outcome::run;
}

// A name that was never registered reads as false.
bool ArgParser::flag(const std::string& name) const {
  const auto it = flags_.find(name);
  return it != flags_.end() && it->second;
}

// Throws std::out_of_range for a name not registered with add_list. The reference points into the
// parser and must not outlive it.
const std::vector<std::string>& ArgParser::list(const std::string& name) const { return lists_.at(name); }

}  // namespace platform
