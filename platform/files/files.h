// The file system as the install detector sees it: status queries and whole
// reads of Windows paths, and the system-wide program-data folder.
//
// On Windows these are the system calls on the UTF-16 form of the path.
// Elsewhere a drive map stands in for the machine's drives: the folder named
// by the test-only variable BRIM_SD_DRIVES holds one folder per drive letter
// ("C", "D", ...), and "X:\a\b" names <folder>/X/a/b. The map:
//   - is unset or empty: no drive exists;
//   - matches elements without regard to ASCII letter case, as Windows does,
//     and resolves "." and ".." without leaving the drive;
//   - a regular file "<folder>/X" in place of the drive's folder makes every
//     path on drive X answer "device not ready" (a drive without a medium);
//   - each line of a file "<folder>/X.denied" names a folder of drive X
//     ("Locked\Sub", no drive): every path below it answers "access denied"
//     (the folder itself still exists);
//   - a network path ("\\server\share\...") answers "bad network path".
// Names follow the host's rules apart from the separators, so a name may hold
// characters that Windows refuses (a double quote, for one).
// The map keeps, per process, its list of drives, each drive's entry and
// refused folders, the listings it made to match letter case, and its answer
// (status or content) to each path asked; a caller that changes the map's
// folders calls Files_drop_cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Windows error codes that callers tell apart.
constexpr uint32_t kWinFileNotFound = 2;
constexpr uint32_t kWinPathNotFound = 3;
constexpr uint32_t kWinAccessDenied = 5;
constexpr uint32_t kWinNotReady = 21;
constexpr uint32_t kWinBadNetPath = 53;
constexpr uint32_t kWinInvalidName = 123;

// Queries the status of the file or folder at `path` (UTF-8): 0 when it is
// there, else the Windows error code of the failed query. An empty path is
// not found.
uint32_t Files_status(std::string_view path);

// The whole content of the file at `path`, opened for reading while others
// may read and write it; nothing when it cannot be opened or read.
std::optional<std::string> Files_read(std::string_view path);

// The letters of the drives the system has now, in A-Z order ("CD"); a
// drive without a medium counts. Under the drive map: the one-letter
// entries of its folder.
std::string Files_drive_letters();

// The system-wide program-data folder (writable by administrators only), as
// the system reports it; "C:\ProgramData" under the drive map.
std::string Files_program_data();

// The path a host process call takes for `path`: the path itself on Windows,
// its place under the drive map elsewhere (empty when it maps to no drive).
std::string Files_host_path(std::string_view path);

// Forgets what the drive map has read (nothing to do on Windows).
void Files_drop_cache();

// The system's text for a Windows error code, without a trailing line break.
std::string Files_error_text(uint32_t code);

}  // namespace platform
