// Path texts and the few file-system questions the writer asks: where a
// layer or a texture goes and how one refers to the other.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brim_usdw {

// Paths with '/' separators ('\' turned into '/').
std::string BrimUsdWriter_absolute_path(const char* path);
// Text before the last '/': "." without one, "" when it is the first byte.
std::string BrimUsdWriter_path_parent(const std::string& path);
// The file name up to its last '.'.
std::string BrimUsdWriter_path_stem(const std::string& path);
// One level; true also when the directory is there already.
bool BrimUsdWriter_create_directory(const std::string& path);

// The text after the last '/'.
std::string BrimUsdWriter_path_file_name(const std::string& path);
// From the file name's last '.', ASCII lower-cased; "" without one.
std::string BrimUsdWriter_path_extension(const std::string& path);
bool BrimUsdWriter_file_exists(const std::string& path);
// Last-write time in 100-ns units; 0 when unreadable.
int64_t BrimUsdWriter_file_mtime(const std::string& path);

// `target` relative to the directory `base` ("./" or "../" in front), or ""
// when their first components differ. Components compare exactly on POSIX
// and without ASCII case on Windows.
std::string BrimUsdWriter_relative_path(const std::string& base, const std::string& target);
std::vector<std::string> BrimUsdWriter_split_path(const std::string& path);
bool BrimUsdWriter_equal_ignore_case(std::string_view a, std::string_view b);

}  // namespace brim_usdw
