// Windows path texts and the UTF-16 / UTF-8 conversions, as pure string work.
//
// Paths are UTF-8 text in Windows form: an optional drive ("C:"), then
// elements separated by "\" or "/". Nothing here touches a file system, so
// the same answers hold on every host; platform/files maps such paths onto
// the host for existence tests.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD, as the system converter
// does without flags; never fails.
std::string Winpath_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16. Each byte that starts no well-formed sequence becomes
// U+FFFD.
std::u16string Winpath_to_utf16(std::string_view text);

// "\" and "/" both separate elements.
bool Winpath_is_separator(char c);

// "C:" when the path starts with a letter and a colon, else empty.
std::string_view Winpath_drive(std::string_view path);

// The last element met walking the path: a drive and a root separator count
// as elements, a trailing separator ends the path with an empty element, and
// an empty path gives an empty text. "C:\a\b" -> "b", "C:\a\" -> "",
// "C:\" -> "\", "C:" -> "C:".
std::string Winpath_last_component(std::string_view path);

// Drops the final element and any separators in front of it, keeping a
// root separator. "C:\a\b.exe" -> "C:\a", "C:\b.exe" -> "C:\",
// "b.exe" -> "".
std::string Winpath_parent(std::string_view path);

// right appended to left with one "\" between, unless left is empty, is a
// bare drive, or already ends with a separator.
std::string Winpath_join(std::string_view left, std::string_view right);

// Every `from` character replaced by `to`.
std::string Winpath_replace(std::string_view text, char from, char to);

}  // namespace platform
