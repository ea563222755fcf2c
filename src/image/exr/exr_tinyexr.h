// Inside the EXR module: the tinyexr road for files the own decoder
// declines.
#pragma once

#include <string>

#include "image/record/image.h"

namespace brim {

// RGBA of the file's default layer through tinyexr: 1, or 0 with the reason
// (without the function name) in *reason.
int Exr_tinyexr_read(const char* path, Image* image, std::string* reason);

}  // namespace brim
