// The JSON form of a detection record.
#include <nlohmann/json.hpp>

#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

std::string to_json(const SoftwareInfo& record, int indent) {
  // nlohmann::json keeps object members sorted by key, which is the order
  // the readers of this output expect.
  nlohmann::json object;
  object["display_name"] = record.display_name;
  object["folder_name"] = record.folder_name;
  object["main_executable"] = platform::Winpath_replace(record.main_executable, '\\', '/');
  object["python_interpreter"] = platform::Winpath_replace(record.python_interpreter, '\\', '/');
  object["root_path"] = platform::Winpath_replace(record.root_path, '\\', '/');
  object["version_name"] = record.version_name;
  return object.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace software_detect
