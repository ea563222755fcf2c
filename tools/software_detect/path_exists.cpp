// The existence test shared by the detectors and the cleaning.
#include "platform/files/files.h"
#include "software_detect.h"

namespace software_detect {

// The code is kept beside the message so that a handler can read it through code() without parsing
// what().
FsError::FsError(const std::string& path, uint32_t code)
    : std::runtime_error("exists: " + platform::Files_error_text(code) + " [" + std::to_string(code) + "]: \"" + path +
                         "\""),
      code_(code) {}

bool path_exists(const std::string& path) {
  const uint32_t code = platform::Files_status(path);
  switch (code) {
    case 0: return true;
    case platform::kWinFileNotFound:
    case platform::kWinPathNotFound:
    case platform::kWinBadNetPath:
    case platform::kWinInvalidName: return false;
    // Access denied, for one, proves neither presence nor absence; answering false here would let
    // the cleaning take an unreadable location for a dangling one.
    default: throw FsError(path, code);
  }
}

}  // namespace software_detect
