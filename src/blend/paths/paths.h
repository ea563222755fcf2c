// Paths as .blend files store them: a leading "//" is relative to the
// directory of the .blend file, '/' and '\' both separate, "." and ".."
// fold. Pure functions over text.
#pragma once

#include <string>
#include <string_view>

namespace brim_blend {

// The normalised path; base is used only when path starts with "//" (or two
// backslashes). Drive prefixes ("E:") and network prefixes ("//srv") stay;
// ".." above a root is dropped, and kept at the front of a relative path.
std::string BlendPath_resolve(std::string_view base, std::string_view path);

// The text before the last '/' or '\'; empty when there is none (so /x.blend
// gives the empty text too).
std::string BlendPath_directory(std::string_view path);

}  // namespace brim_blend
