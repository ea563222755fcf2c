// A target that refuses every byte with "no space left", for writers that
// must report a failed device instead of success. On Linux as root it is a
// private node of the same device made in the caller's folder, so a writer
// that wrongly replaces its target cannot touch the system's /dev/full; as
// another user it is /dev/full itself (its folder is not writable then).
// Under Wine it is the host's device through the root drive, used only when
// the system reports it as a device.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <string>

namespace brim {

// The path, or "" when this machine has no such device.
inline std::string FullDevicePath(const std::string& folder) {
#if defined(_WIN32)
  (void)folder;
  const char* path = "Z:\\dev\\full";
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  const bool device = GetFileType(h) == FILE_TYPE_CHAR;
  CloseHandle(h);
  return device ? path : "";
#else
  if (geteuid() == 0) {
    const std::string node = folder + "/full";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return node;
  }
  struct stat st;
  if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode) && geteuid() != 0) return "/dev/full";
  return "";
#endif
}

// True while the path still names a character device (it was not replaced).
inline bool IsCharacterDevice(const std::string& path) {
#if defined(_WIN32)
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(h) == FILE_TYPE_CHAR;
  CloseHandle(h);
  return device;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
#endif
}

}  // namespace brim
