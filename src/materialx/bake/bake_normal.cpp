// Normal-map conventions: the curl test on the texels, the memo per file
// version (in memory for the process and appended to a file in the cache
// root), and the reference and flip decisions with their report lines.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "image/record/image.h"
#include "image/syscodec/syscodec.h"
#include "materialx/bake/bake_normal.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"

namespace brim_mtlx {

namespace {

// Tells from a normal map's texels whether its green axis points up or down, and remembers the
// answer per file version. MtlxBake_normal_convention_file looks in a process-wide map first,
// loading the cache root's memo file on first use, and runs the texel test on a miss. The
// resulting 1, -1 or 0 then feeds two independent decisions: how a directly referenced map is
// handled, and whether a baked one has its green negated. One mutex guards the map and the file
// access, but is not held while an image decodes.
constexpr uint32_t kDetectLargestSide = 1024;
constexpr float kMinZ = 0.2f;
// Compared with the mean squared slope, so this is an RMS slope of about 0.01.
constexpr double kFlatSlope = 1e-4;
// On the natural log of the ratio: one sum must exceed the other by a factor of about 1.22.
constexpr double kDecisionMargin = 0.2;
constexpr size_t kMemoLineBytes = 4095;
constexpr char kMemoName[] = "normal_convention.memo";

// The mutex guards both containers. Keys are "size time path" without the cache root, so answers
// read from one root's memo serve the others too.
struct NormalMemo {
  std::mutex mutex;
  std::map<std::string, int32_t> values;
  std::set<std::string> files_read;
};

// Allocated once and not destroyed, so a thread still running during process exit cannot meet a
// dead map or mutex.
NormalMemo& Memo() {
  static NormalMemo* memo = new NormalMemo();
  return *memo;
}

// Reads a memo file into the map (later lines win); caller holds the lock.
void Read_memo_file(NormalMemo& memo, const std::string& file) {
  // A file that does not open counts as an empty memo.
  FILE* f = brim::Os_stdio_open(file.c_str(), "rb");
  if (!f) return;
  std::vector<char> line(kMemoLineBytes + 2);
  while (std::fgets(line.data(), static_cast<int>(line.size()), f)) {
    std::string s = line.data();
    // A line longer than the buffer continues in the next read; the rest is
    // dropped so it cannot pose as a line of its own.
    const bool whole = !s.empty() && s.back() == '\n';
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!whole && !std::feof(f)) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    // Only the first space splits the line, so paths may contain spaces: "-1 2048 77 a b.png"
    // stores -1 under "2048 77 a b.png".
    const size_t space = s.find(' ');
    if (space == std::string::npos) continue;
    const std::string number = s.substr(0, space);
    char* end = nullptr;
    // The whole token must parse, so "1x" is stored as 0, undecided. The clamp matters where long
    // is wider than 32 bits.
    const long v = std::strtol(number.c_str(), &end, 10);
    const bool is_number = !number.empty() && end && *end == '\0';
    const int32_t value =
        is_number ? static_cast<int32_t>(std::min<long>(std::max<long>(v, INT32_MIN), INT32_MAX)) : 0;
    memo.values[s.substr(space + 1)] = value;
  }
  brim::Os_stdio_close(f);
}

}  // namespace

std::string MtlxBake_normal_memo_path(const std::string& cache_root) {
  // An empty root gives the bare name, which resolves against the working directory.
  if (cache_root.empty()) return kMemoName;
  const char last = cache_root.back();
  return cache_root + (last == '/' || last == '\\' ? "" : "/") + kMemoName;
}

// For a height field, X and Y are slopes whose cross derivatives agree when green points up.
// Negating green turns the agreement into a sum of zero, so comparing the squared difference D
// with the squared sum S reveals the sign.
int32_t Mtlx_detect_normal_convention(const char* path) {
  uint8_t* px = nullptr;
  uint32_t w = 0, h = 0;
  if (!path || !brim::Image_decode_file_rgba8_ex(path, 0, kDetectLargestSide, &px, &w, &h)) return kNormalUndecided;
  const size_t n = size_t{w} * h;
  std::vector<float> X(n), Y(n);
  double slope = 0;
  for (size_t i = 0; i < n; ++i) {
    // Clamping z bounds each slope to 5 in magnitude; steep or invalid texels would otherwise
    // dominate the sums or divide by zero.
    const float z = std::max(px[i * 4 + 2] / 127.5f - 1.0f, kMinZ);
    X[i] = (px[i * 4] / 127.5f - 1.0f) / z;
    Y[i] = (px[i * 4 + 1] / 127.5f - 1.0f) / z;
    slope += double{X[i]} * X[i] + double{Y[i]} * Y[i];
  }
  brim::Image_free_pixels(px);
  // Neutral texels pass as flat: bytes 128, 128, 255 give slopes of 0.0039 and a squared sum of
  // about 0.00003, below the limit.
  if (n == 0 || slope / static_cast<double>(n) < kFlatSlope) return kNormalUndecided;
  double D = 0, S = 0;
  for (uint32_t j = 2; j < h; ++j)
    for (uint32_t k = 1; k + 1 < w; ++k) {
      // Both differences are centred on row j - 1, column k. The minus sign makes p an upward
      // derivative, since rows run downward.
      const double p = -(double{X[size_t{j} * w + k]} - X[size_t{j - 2} * w + k]) / 2;
      const double q = (double{Y[size_t{j - 1} * w + k + 1]} - Y[size_t{j - 1} * w + k - 1]) / 2;
      D += (p - q) * (p - q);
      S += (p + q) * (p + q);
    }
  // Both sums must be positive for the logarithm to be finite. Images under 3 texels on a side
  // yield no samples and also end here.
  if (!(D > 0) || !(S > 0)) return kNormalUndecided;
  const double L = std::log(S / D);
  // With S = 3 and D = 1 the log is 1.10, so OpenGL; swapping them gives -1.10, so DirectX.
  return L > kDecisionMargin ? kNormalOpenGL : L < -kDecisionMargin ? kNormalDirectX : kNormalUndecided;
}

int32_t MtlxBake_normal_convention_file(const std::string& cache_root, const std::string& path) {
  uint64_t size = 0;
  int64_t time = 0;
  if (path.empty() || !brim::BrimPath_file_size(path.c_str(), &size) || !brim::Os_path_write_time(path.c_str(), &time))
    return kNormalUndecided;
  // A changed size or write time makes a new key, so an outdated answer is simply no longer found.
  const std::string key = std::to_string(size) + " " + std::to_string(time) + " " + path;
  const std::string memo_file = MtlxBake_normal_memo_path(cache_root);
  NormalMemo& memo = Memo();
  {
    std::lock_guard<std::mutex> lock(memo.mutex);
    // insert reports true just the first time, so each memo file is read once per process; lines
    // that other processes append later are not picked up.
    if (memo.files_read.insert(memo_file).second) Read_memo_file(memo, memo_file);
    const auto it = memo.values.find(key);
    if (it != memo.values.end()) return it->second;
  }
  // Decoding runs outside the lock; two threads may both test one file and
  // store the same answer.
  const int32_t value = Mtlx_detect_normal_convention(path.c_str());
  std::lock_guard<std::mutex> lock(memo.mutex);
  // Undecided results are stored too, which spares ambiguous files a second decode.
  memo.values[key] = value;
  if (!cache_root.empty()) (void)brim::BrimPath_create_directories(cache_root.c_str());
  // The append happens under the lock, which keeps this process's lines from mixing. If the file
  // cannot be opened, the answer still holds in memory.
  if (FILE* f = brim::Os_stdio_open(memo_file.c_str(), "ab")) {
    const std::string line = std::to_string(value) + " " + key + "\n";
    brim::Os_stdio_write(f, line.data(), line.size());
    brim::Os_stdio_close(f);
  }
  return value;
}

MtlxNormalReference MtlxBake_normal_reference(const char* slot_name, int32_t normal_mode, int32_t convention,
                                              bool consumer_flips_green, bool base_normal, std::string* line) {
  const std::string name = slot_name ? slot_name : "";
  if (normal_mode == 2 && convention == kNormalDirectX) {
    if (line) *line = name + ": normal map texels are DirectX-encoded; referenced directly";
    return kNormalRefKeep;
  }
  // Outside mode 2 the convention argument is ignored and the map counts as OpenGL.
  const int32_t c = normal_mode == 2 ? convention : kNormalOpenGL;
  const char* kind = c == kNormalOpenGL ? "OpenGL" : "ambiguous";
  // Only the base normal can rely on the consumer's flip; other slots are baked even when the
  // consumer flips green.
  if (consumer_flips_green && base_normal) {
    if (line) *line = name + ": " + kind + " normal map referenced directly; the consumer flips green";
    return kNormalRefConsumerFlips;
  }
  if (line) *line = name + ": " + kind + " normal map baked to DirectX convention";
  return kNormalRefBake;
}

bool MtlxBake_flip_decision_value(const ProgramBuilder* b, const char* slot_name, int32_t value, int32_t normal_mode,
                                  const std::function<int32_t(int32_t image)>& convention, std::string* line) {
  if (line) line->clear();
  if (normal_mode != 2) return true;
  if (!b) return true;
  const int32_t count = static_cast<int32_t>(b->instrs.size());
  // Two separate marks: walked belongs to this search, collected is shared by the image
  // collections so that common subgraphs are scanned once.
  std::vector<uint8_t> walked(static_cast<size_t>(count), 0), collected(static_cast<size_t>(count), 0);
  std::vector<int32_t> images, stack;
  if (value >= 0 && value < count) stack.push_back(value);
  while (!stack.empty()) {
    const int32_t v = stack.back();
    stack.pop_back();
    // A value with several users can be pushed more than once before it is visited.
    if (walked[v]) continue;
    walked[v] = 1;
    const ProgramInstr& in = b->instrs[v];
    // The walk stops here and gathers images from the first source only, so textures that merely
    // blend or mask normals have no say.
    if (in.op == OP_NORMAL_MAP) {
      Program_collect_images(b, in.src[0], &collected, &images);
      continue;
    }
    for (int k = 3; k >= 0; --k)
      if (in.src[k] >= 0 && in.src[k] < count && !walked[in.src[k]]) stack.push_back(in.src[k]);
  }
  // Sorted and without duplicates, so convention is asked at most once per image, in ascending
  // order.
  std::set<int32_t> ordered(images.begin(), images.end());
  bool directx = false;
  for (const int32_t i : ordered) {
    const int32_t c = convention ? convention(i) : kNormalUndecided;
    // A single OpenGL map settles it: DirectX with undecided gives false, DirectX with OpenGL
    // gives true.
    if (c == kNormalOpenGL) return true;
    directx = directx || c == kNormalDirectX;
  }
  if (!directx) return true;
  if (line) *line = std::string(slot_name ? slot_name : "") + ": normal maps are DirectX-encoded; baked without flipping";
  return false;
}

}  // namespace brim_mtlx
