// Every USD file of the test data opened as a stage on the calling thread
// (threading mode 1) and on the pool: the same metadata, prims, values at
// startTimeCode, targets and world matrices, as text. The pinned reruns of
// this binary repeat it on one, two and three processors.
#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <thread>

#include "usd/stage_api/stage_fixture.h"

namespace brim {
namespace {

// An absent folder gives an end iterator through ec, so the list comes back empty and the caller
// skips. Directory order is unspecified, so the paths are sorted to keep the run order and the
// failure traces stable.
std::vector<std::string> testdata_stages() {
  std::vector<std::string> out;
  std::error_code ec;
  // Both the constructor and increment take ec: an error while walking turns the iterator into the
  // end iterator and stops the loop without throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(BRIM_USD_TESTDATA, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string p = it->path().generic_string();
    const std::string ext = BrimUsdPath_extension(p);
    if (it->is_regular_file() && (ext == "usd" || ext == "usda" || ext == "usdc" || ext == "usdz")) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void put(std::string* out, const char* format, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  *out += buffer;
}

// Numbers printed exactly (%a), texts by content: ids may differ between runs.
std::string dump(const OpenStage& s) {
  brimusd::Stage* stage = s.stage;
  std::string out = std::string("result ") + std::to_string(s.result) + "\n";
  BrimUsdStageMetadata m;
  BrimUsdStage_metadata(stage, &m);
  out += "up " + s.text(m.up_axis) + " default " + s.text(m.default_prim);
  for (double v : {m.meters_per_unit, m.kilograms_per_unit, m.time_codes_per_second, m.frames_per_second,
                   m.start_time_code, m.end_time_code})
    put(&out, " %a", v);
  out += " counts " + std::to_string(m.prim_count) + " " + std::to_string(m.stage_tree_prim_count) + " " +
         std::to_string(m.prototype_count) + " " + std::to_string(m.layer_count) + "\n";
  // One time serves both the world matrices and the attribute reads, so animated values are
  // sampled at the same instant in each dump.
  const double t = m.start_time_code;
  // Shared by all attributes of the dump. Its size is passed as the limit, so a long array is
  // compared by its full count but only by its leading numbers.
  std::vector<double> numbers(64);
  // Runs over the whole prim array and not just stage_tree_prim_count, so prims inside prototypes
  // are dumped too.
  for (int32_t p = 0; p < int32_t(stage->prims.size()); ++p) {
    BrimUsdPrimInfo info;
    BrimUsdStage_prim_info(stage, p, &info);
    out += s.path_of(p) + " " + s.text(info.type_name) + " flags " + std::to_string(info.flags) + "\n";
    double w[16];
    BrimUsdStage_world_transform(stage, p, t, 0, w);
    out += " world";
    for (double v : w) put(&out, " %a", v);
    out += "\n";
    for (uint32_t k = 0; k < BrimUsdStage_property_count(stage, p); ++k) {
      const uint32_t name = BrimUsdStage_property_name(stage, p, k);
      out += "  " + s.text(name);
      BrimUsdValue v;
      // A name without a readable value, such as a relationship, prints no type or count but still
      // goes on to its targets and connections below.
      if (BrimUsdStage_read_attribute(stage, p, name, t, 0, &v)) {
        out += " type " + std::to_string(v.value_type) + " flags " + std::to_string(v.flags) + " count " +
               std::to_string(v.count);
        const uint64_t n = BrimUsdValue_to_doubles(&v, numbers.data(), numbers.size());
        for (uint64_t i = 0; i < n; ++i) put(&out, " %a", numbers[i]);
        const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(v.value_type);
        // Tokens are stored as ids, which need not match between two stages, so the text behind
        // them is printed. At most 16 are, which keeps long token arrays short.
        if (row.scalar_kind == kBrimUsdScalarToken && v.data) {
          const uint32_t* ids = static_cast<const uint32_t*>(v.data);
          for (uint64_t i = 0; i < std::min<uint64_t>(v.count, 16); ++i) out += " '" + s.text(ids[i]) + "'";
        }
      }
      const BrimUsdTarget* targets = nullptr;
      const uint64_t n = BrimUsdStage_relationship_targets(stage, p, name, &targets);
      for (uint64_t i = 0; i < n; ++i) {
        char path[512];
        BrimUsdStage_target_path(stage, &targets[i], path, sizeof path);
        // The prim index is printed next to the path, so two dumps match only if targets resolve
        // to the same place in the prim order.
        out += std::string(" -> ") + path + " " + std::to_string(targets[i].prim);
      }
      // Reuses the pointer filled for the relationship targets, so that loop has to finish before
      // this call.
      const uint64_t c = BrimUsdStage_attribute_connections(stage, p, name, &targets);
      for (uint64_t i = 0; i < c; ++i) {
        char path[512];
        BrimUsdStage_target_path(stage, &targets[i], path, sizeof path);
        out += std::string(" <- ") + path;
      }
      out += "\n";
    }
  }
  return out;
}

TEST(UsdStageTestdata, WorkerCountSerialAndPoolDumpTheSame) {
  const std::vector<std::string> files = testdata_stages();
  if (files.empty()) GTEST_SKIP() << "no test data at " << BRIM_USD_TESTDATA;
  int opened = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const BrimUsdStageOptions serial = stage_options(1), pool = stage_options(0);
    // Only these texts outlive the blocks below: the serial stage is destroyed before the pool one
    // opens.
    std::string a, b;
    {
      OpenStage s(f, &serial);
      ASSERT_NE(s.stage, nullptr);
      a = dump(s);
      // The result is 1 for a stage that opened. A file that fails to open is still dumped, so
      // both modes must fail with the same text.
      opened += s.result;
    }
    {
      OpenStage s(f, &pool);
      b = dump(s);
    }
    ASSERT_EQ(a, b);
  }
  // Two failed opens can also dump the same text, so more than half of the files must really open.
  // With 5 files, 5 / 2 is 2 and at least 3 have to.
  EXPECT_GT(opened, int(files.size()) / 2);
}

// Many threads reading one fresh stage at once fill its caches in races; each
// sees what a lone reader of another fresh stage sees.
TEST(UsdStageTestdata, WorkerCountConcurrentReadersAgree) {
  const std::vector<std::string> files = {stage_testdata("full_assets/OpenChessSet/assets/Rook/Rook.usd"),
                                          stage_testdata("test_assets/USDZ/InterpolationTest/InterpolationTest.usdz"),
                                          stage_testdata("test_assets/USDZ/RiggedSimple/RiggedSimple.usdz")};
  if (!std::filesystem::exists(files[0])) GTEST_SKIP() << "no test data";
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    std::string alone;
    {
      OpenStage s(f);
      ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
      alone = dump(s);
    }
    // A second stage, not yet read by anybody: dumping it here first would fill its caches and
    // take away the races the readers are meant to meet.
    OpenStage shared(f);
    ASSERT_EQ(shared.result, 1);
    // Sized before the threads start and never resized, so each reader writes its own slot without
    // a lock.
    std::vector<std::string> seen(8);
    std::vector<std::thread> readers;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (size_t t = 0; t < seen.size(); ++t) readers.emplace_back([&, t] { seen[t] = dump(shared); });
    // All slots are complete only after every join, so the comparison must come after this loop.
    for (std::thread& t : readers) t.join();
    for (const std::string& d : seen) EXPECT_EQ(d, alone);
  }
}

}  // namespace
}  // namespace brim
