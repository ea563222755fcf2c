// Tangent-space normal-map conventions: OpenGL (+Y) or DirectX (-Y) told
// from the texels (the slopes of a height field have no curl under only one
// green sign), a memo per file version in memory and in the cache root's
// "normal_convention.memo", and the decisions that depend on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "materialx/program/program.h"

namespace brim_mtlx {

inline constexpr int32_t kNormalOpenGL = 1;
inline constexpr int32_t kNormalDirectX = -1;
inline constexpr int32_t kNormalUndecided = 0;

// 1, -1 or 0 (flat, unreadable, or no clear answer) from a copy of the file
// reduced to 1024 texels a side.
int32_t Mtlx_detect_normal_convention(const char* path);
// The convention of a file through the memo of cache_root: the file's size,
// write time and path form the key; a new key is detected (outside the
// lock) and appended to the memo file. 0 when size or time cannot be read.
int32_t MtlxBake_normal_convention_file(const std::string& cache_root, const std::string& path);
// The memo file of a cache root.
std::string MtlxBake_normal_memo_path(const std::string& cache_root);

// What a direct reference of geometry_normal or geometry_coat_normal does.
enum MtlxNormalReference : int32_t {
  kNormalRefKeep = 0,           // referenced as it is (DirectX texels)
  kNormalRefConsumerFlips = 1,  // referenced; the consumer flips green
  kNormalRefBake = 2,           // baked to the DirectX convention
};
// The decision for a referenced normal slot named slot_name (normal_mode
// nonzero; convention of the referenced input, read only in mode 2) and
// its report line into *line.
MtlxNormalReference MtlxBake_normal_reference(const char* slot_name, int32_t normal_mode, int32_t convention,
                                              bool consumer_flips_green, bool base_normal, std::string* line);

// Whether a baked normal slot's value is written with green negated: true
// outside mode 2; in mode 2 false only when no normal texture behind an
// OP_NORMAL_MAP of the value is OpenGL and one is DirectX, then *line gets
// the "baked without flipping" line (else it is left empty). convention(i)
// answers for image input i.
bool MtlxBake_flip_decision_value(const ProgramBuilder* b, const char* slot_name, int32_t value, int32_t normal_mode,
                                  const std::function<int32_t(int32_t image)>& convention, std::string* line);

}  // namespace brim_mtlx
