// Bakes that write maps: texels against the single-point evaluator, the
// disk cache (hits, misses, force, garbled manifests), concurrent bakes of
// one key, and every outside example document.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bake/bake_entry_test_util.h"
#include "materialx/bake/bake_context.h"
#include "materialx/translate/translate.h"

namespace brim_test {
namespace {

namespace fs = std::filesystem;

// The sRGB curve written out, not taken from the engine.
double Srgb_encode(double x) {
  // Values outside 0 to 1 are clamped since a map byte cannot hold them. For the constant blue of
  // 0.25 the curve gives about 0.537, so the expected byte is 137.
  x = std::min(1.0, std::max(0.0, x));
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

// A procedural material: colour, roughness and an unbounded IOR from the
// texture coordinate alone, so every texel has a point value.
std::string Procedural_doc() {
  // With u and v from the texture coordinate, the colour is (u, v, 0.25), the roughness u * v and
  // the IOR 2u + 1. At u = v = 0.5 that is (0.5, 0.5, 0.25), 0.25 and 2.
  const std::string nodes =
      "  <texcoord name=\"tc\" type=\"vector2\"/>\n"
      "  <separate2 name=\"sep\" type=\"multioutput\">\n    <input name=\"in\" type=\"vector2\" nodename=\"tc\"/>\n"
      "    <output name=\"outx\" type=\"float\"/>\n    <output name=\"outy\" type=\"float\"/>\n  </separate2>\n"
      "  <combine3 name=\"col\" type=\"color3\">\n"
      "    <input name=\"in1\" type=\"float\" nodename=\"sep\" output=\"outx\"/>\n"
      "    <input name=\"in2\" type=\"float\" nodename=\"sep\" output=\"outy\"/>\n"
      "    <input name=\"in3\" type=\"float\" value=\"0.25\"/>\n  </combine3>\n"
      "  <multiply name=\"rough\" type=\"float\">\n"
      "    <input name=\"in1\" type=\"float\" nodename=\"sep\" output=\"outx\"/>\n"
      "    <input name=\"in2\" type=\"float\" nodename=\"sep\" output=\"outy\"/>\n  </multiply>\n"
      "  <multiply name=\"twice\" type=\"float\">\n"
      "    <input name=\"in1\" type=\"float\" nodename=\"sep\" output=\"outx\"/>\n"
      "    <input name=\"in2\" type=\"float\" value=\"2\"/>\n  </multiply>\n"
      "  <add name=\"ior\" type=\"float\">\n    <input name=\"in1\" type=\"float\" nodename=\"twice\"/>\n"
      "    <input name=\"in2\" type=\"float\" value=\"1\"/>\n  </add>\n";
  return Mtlx_doc(nodes, "    <input name=\"base_color\" type=\"color3\" nodename=\"col\"/>\n"
                         "    <input name=\"specular_roughness\" type=\"float\" nodename=\"rough\"/>\n"
                         "    <input name=\"specular_IOR\" type=\"float\" nodename=\"ior\"/>\n");
}

// The options keep only a pointer into dir.cache, so dir must outlive them and cache must not
// change while they are in use.
brim::MtlxBakeOptions Bake_options(const BakeDir& dir, int32_t size) {
  brim::MtlxBakeOptions o;
  brim::Mtlx_bake_options_init(&o);
  o.cache_dir = dir.cache.c_str();
  o.default_size = size;
  return o;
}

// Reads the key folder from the report's cache line. The offsets 11 and 18 are the lengths of the
// two prefixes, so the rest of the line is the path; without such a line the result is empty.
std::string Folder_of(const BakeRun& run) {
  for (const std::string& l : run.lines()) {
    if (l.rfind("cache: hit ", 0) == 0) return l.substr(11);
    if (l.rfind("cache: baked into ", 0) == 0) return l.substr(18);
  }
  return "";
}

int Count_lines_starting(const BakeRun& run, const std::string& head) {
  int n = 0;
  for (const std::string& l : run.lines()) n += l.rfind(head, 0) == 0 ? 1 : 0;
  return n;
}

TEST(MtlxBakeMaps, TexelsMatchThePointEvaluation) {
  BRIM_NEED_LIBPNG();
  BakeDir dir;
  BakeMaterial m(dir, "m.mtlx", Procedural_doc());
  const int32_t side = 40;
  const brim::MtlxBakeOptions o = Bake_options(dir, side);
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1) << run.error;
  EXPECT_EQ(Count_lines_starting(run, "cache: baked into "), 1) << run.report();
  EXPECT_EQ(run.result.texel_count, uint64_t{side} * side);
  EXPECT_GT(run.result.program_steps, 0);

  // The same translation again, for the point values.
  brim_mtlx::ProgramBuilder b;
  brim_mtlx::MtlxSurfaceOutputs outs;
  // The slots in outs hold value ids that have meaning only within b, so the evaluations below
  // must use this same builder. The options are those of the bake, so both describe the same
  // material.
  ASSERT_TRUE(brim_mtlx::Mtlx_translate_material(m.material, &o, &b, &outs, nullptr, 0));
  const brim::MtlxBakeTile& tile = run.result.tiles[0];
  const brim::MaterialSlot& base = tile.material.params.slots[1];
  const brim::MaterialSlot& rough = tile.material.params.slots[6];
  const brim::MaterialSlot& ior = tile.material.params.slots[8];
  ASSERT_NE(base.texture_path, nullptr) << run.report();
  ASSERT_NE(rough.texture_path, nullptr);
  ASSERT_NE(ior.texture_path, nullptr);
  // Roughness sits in the green channel of its map, which is why the loop below compares byte 1 of
  // each omap texel; red is left for occlusion.
  EXPECT_EQ(rough.channel, 1);
  ASSERT_GE(ior.channel, 0);
  ASSERT_LE(ior.channel, 3);
  // An IOR above 1 does not fit a byte scaled to 0 to 1, so the map holds the value divided by
  // texture_strength. The last texel centre has u = 0.9875 and an IOR of 2.975, in line with the
  // bounds around 3.
  const float ior_scale = ior.texture_strength;
  EXPECT_GT(ior_scale, 2.9f) << "1 + 2u reaches almost 3 on the statistics grid";
  EXPECT_LT(ior_scale, 3.01f);

  Decoded bmap, omap, smap;
  ASSERT_TRUE(Decode_png(base.texture_path, &bmap));
  ASSERT_TRUE(Decode_png(rough.texture_path, &omap));
  ASSERT_TRUE(Decode_png(ior.texture_path, &smap));
  ASSERT_EQ(bmap.width, uint32_t(side));
  ASSERT_EQ(omap.height, uint32_t(side));
  int worst = 0;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      // Samples are taken at texel centres. Image rows run from the top while v runs from the
      // bottom, so row 0 has v = 1 - 0.5 / 40 = 0.9875; without the flip the v terms would be
      // mirrored.
      const float u = (x + 0.5f) / side, v = 1.0f - (y + 0.5f) / side;
      float c[4], r[4], i[4];
      ASSERT_TRUE(brim_mtlx::Program_eval_at(&b, outs.slots[1].value, u, v, c));
      ASSERT_TRUE(brim_mtlx::Program_eval_at(&b, outs.slots[6].value, u, v, r));
      ASSERT_TRUE(brim_mtlx::Program_eval_at(&b, outs.slots[8].value, u, v, i));
      const size_t at = (size_t(y) * side + x) * 4;
      // Only the colour map is compared through the sRGB curve; roughness and IOR are stored
      // linearly. The worst difference over all three maps is gathered and judged once after the
      // loops.
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(bmap.rgba[at + k]) - int(std::lround(Srgb_encode(c[k]) * 255))));
      worst = std::max(worst, std::abs(int(omap.rgba[at + 1]) - int(std::lround(r[0] * 255))));
      worst = std::max(worst, std::abs(int(smap.rgba[at + ior.channel]) - int(std::lround(i[0] / ior_scale * 255))));
      EXPECT_EQ(omap.rgba[at + 0], 255) << "no occlusion job: red stays white";
      EXPECT_EQ(bmap.rgba[at + 3], 255);
    }
  }
  EXPECT_LE(worst, 1);
}

TEST(MtlxBakeCache, SecondBakeHitsWithIdenticalRecords) {
  BakeDir dir;
  BakeMaterial m(dir, "m.mtlx", Procedural_doc());
  const brim::MtlxBakeOptions o = Bake_options(dir, 16);
  BakeRun first(m.material, &o);
  BakeRun second(m.material, &o);
  ASSERT_EQ(first.ok, 1) << first.error;
  ASSERT_EQ(second.ok, 1) << second.error;
  EXPECT_EQ(Count_lines_starting(second, "cache: hit "), 1) << second.report();
  EXPECT_EQ(second.result.cache_hit, 1);
  EXPECT_EQ(first.result.cache_hit, 0);
  EXPECT_EQ(Folder_of(first), Folder_of(second));
  EXPECT_TRUE(fs::exists(Folder_of(first) + "/manifest.txt"));
  const brim::MaterialParams& a = first.result.tiles[0].material.params;
  const brim::MaterialParams& b = second.result.tiles[0].material.params;
  EXPECT_EQ(a.set_mask, b.set_mask);
  EXPECT_EQ(a.texture_mask, b.texture_mask);
  // Values are compared without tolerance, so what a hit restores must equal what the bake
  // returned exactly. Null paths are turned into empty strings first, since a std::string cannot
  // be built from null.
  for (int s = 0; s < brim::kMaterialSlotCount; ++s) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a.slots[s].value[k], b.slots[s].value[k]) << s;
    EXPECT_EQ(a.slots[s].texture_strength, b.slots[s].texture_strength) << s;
    EXPECT_EQ(std::string(a.slots[s].texture_path ? a.slots[s].texture_path : ""),
              std::string(b.slots[s].texture_path ? b.slots[s].texture_path : ""));
  }
  // The whole report but for the cache line.
  std::string ra = first.report(), rb = second.report();
  // The two prefixes are cut down to the same text, so the folder after them still takes part in
  // the comparison.
  ra.replace(ra.find("cache: baked into "), 18, "cache: ");
  rb.replace(rb.find("cache: hit "), 11, "cache: ");
  EXPECT_EQ(ra, rb);
}

TEST(MtlxBakeCache, MissesRebakeAndOldFoldersStay) {
  BakeDir dir;
  Write_flat_png(dir / "lin.png", 8, 8, 2, {10, 200, 30});
  const std::string doc = Mtlx_doc(
      "  <image name=\"img\" type=\"color3\">\n    <input name=\"file\" type=\"filename\" value=\"lin.png\" "
      "colorspace=\"lin_rec709\"/>\n  </image>\n",
      "    <input name=\"base_color\" type=\"color3\" nodename=\"img\"/>\n");
  BakeMaterial m(dir, "m.mtlx", doc);
  brim::MtlxBakeOptions o = Bake_options(dir, 16);
  BakeRun first(m.material, &o);
  ASSERT_EQ(first.ok, 1) << first.error;
  const std::string folder = Folder_of(first);
  ASSERT_FALSE(folder.empty()) << first.report();
  const std::string map = folder + "/0_base.png";
  ASSERT_TRUE(fs::exists(map));
  EXPECT_EQ(fs::path(folder).parent_path().generic_string(), dir.cache);

  // A deleted map: the same folder is baked again.
  fs::remove(map);
  {
    BakeRun again(m.material, &o);
    EXPECT_EQ(Count_lines_starting(again, "cache: baked into " + folder), 1) << again.report();
    EXPECT_TRUE(fs::exists(map));
  }
  // A missing manifest: a miss too.
  fs::remove(folder + "/manifest.txt");
  {
    BakeRun again(m.material, &o);
    EXPECT_EQ(Count_lines_starting(again, "cache: baked into " + folder), 1) << again.report();
  }
  // Garbled and extra manifest lines still hit.
  {
    // Append mode leaves the valid lines in place and puts the junk after them; the reader has to
    // pass over lines it cannot use and not treat the manifest as a miss.
    std::ofstream f(folder + "/manifest.txt", std::ios::app);
    f << "scale 0 99 3\nmean x y\ngarbage\nscale 0 -1 2\n\n";
  }
  {
    BakeRun again(m.material, &o);
    EXPECT_EQ(Count_lines_starting(again, "cache: hit " + folder), 1) << again.report();
  }
  // force bakes into the same folder and rewrites the manifest.
  o.force = 1;
  {
    BakeRun again(m.material, &o);
    EXPECT_EQ(Count_lines_starting(again, "cache: baked into " + folder), 1) << again.report();
    std::ifstream f(folder + "/manifest.txt");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The junk appended above is gone, so a forced bake replaces the manifest and does not append
    // to it. The next check fixes only the opening lines, as rfind at 0 is a prefix test.
    EXPECT_EQ(all.find("garbage"), std::string::npos);
    EXPECT_EQ(all.rfind("brimmtlx bake v4\nmaterial M\ntile 0\nmap base\n", 0), 0u) << all;
  }
  // force must be off again, or the next run would report a bake whether or not the key changed.
  o.force = 0;
  // A touched input: a new folder; the old one stays.
  fs::last_write_time(dir / "lin.png", fs::last_write_time(dir / "lin.png") + std::chrono::seconds(5));
  // Only the modification time moved and the pixels are the same, so a new folder means that the
  // file time is part of the key.
  BakeRun touched(m.material, &o);
  const std::string other = Folder_of(touched);
  EXPECT_EQ(Count_lines_starting(touched, "cache: baked into "), 1) << touched.report();
  EXPECT_NE(other, folder);
  EXPECT_TRUE(fs::exists(map));
}

TEST(MtlxBakeCache, ZeroViewDirectionKeysLikeTheDefault) {
  BakeDir dir;
  BakeMaterial m(dir, "m.mtlx", Procedural_doc());
  brim::MtlxBakeOptions o = Bake_options(dir, 8);
  BakeRun a(m.material, &o);
  o.view_direction[2] = 0.0f;
  BakeRun b(m.material, &o);
  ASSERT_EQ(a.ok, 1);
  ASSERT_EQ(b.ok, 1);
  EXPECT_EQ(Folder_of(a), Folder_of(b));
  EXPECT_EQ(b.result.cache_hit, 1);
}

TEST(MtlxBakeCache, MissingSharedImageWarnsOncePerBake) {
  BakeDir dir;
  const std::string doc = Mtlx_doc(
      "  <image name=\"img\" type=\"color3\">\n    <input name=\"file\" type=\"filename\" value=\"absent.png\" "
      "colorspace=\"lin_rec709\"/>\n  </image>\n"
      "  <extract name=\"x\" type=\"float\">\n    <input name=\"in\" type=\"color3\" nodename=\"img\"/>\n"
      "    <input name=\"index\" type=\"integer\" value=\"1\"/>\n  </extract>\n",
      "    <input name=\"base_color\" type=\"color3\" nodename=\"img\"/>\n"
      "    <input name=\"diffuse_roughness\" type=\"float\" nodename=\"x\"/>\n");
  // base_color uses the image directly and diffuse_roughness uses its channel 1 through the
  // extract node. Two slots thus depend on absent.png, yet the warning has to appear once.
  BakeMaterial m(dir, "m.mtlx", doc);
  const brim::MtlxBakeOptions o = Bake_options(dir, 8);
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1) << run.error;
  const std::string warning = "warning: could not decode " + (dir / "absent.png") + " (fallback value used)";
  EXPECT_EQ(Count_lines_starting(run, warning), 1) << run.report();
  // The warning comes before the cache line.
  EXPECT_LT(run.report().find(warning), run.report().find("cache: baked into "));
}

TEST(MtlxBakeCache, MissingTileIsSilentButABrokenOneWarns) {
  for (const bool broken : {false, true}) {
    BakeDir dir;
    for (const char* t : {"1001", "1002"}) Write_flat_png(dir / (std::string("a.") + t + ".png"), 4, 4, 2, {9, 9, 9});
    // Image a covers tiles 1001 and 1002, so the material has two tiles; b has just 1001. Tile
    // 1002 of b is then either absent, which is silent, or present but undecodable, which warns.
    Write_flat_png(dir / "b.1001.png", 4, 4, 2, {9, 9, 9});
    if (broken) Mtlx_write_bytes(dir / "b.1002.png", "not a png at all");
    const std::string doc = Mtlx_doc(
        "  <image name=\"a\" type=\"color3\">\n    <input name=\"file\" type=\"filename\" value=\"a.<UDIM>.png\" "
        "colorspace=\"lin_rec709\"/>\n  </image>\n"
        "  <image name=\"b\" type=\"float\">\n    <input name=\"file\" type=\"filename\" value=\"b.<UDIM>.png\"/>\n"
        "  </image>\n",
        "    <input name=\"base_color\" type=\"color3\" nodename=\"a\"/>\n"
        "    <input name=\"diffuse_roughness\" type=\"float\" nodename=\"b\"/>\n");
    BakeMaterial m(dir, "m.mtlx", doc);
    const brim::MtlxBakeOptions o = Bake_options(dir, 4);
    BakeRun run(m.material, &o);
    ASSERT_EQ(run.ok, 1) << run.error;
    EXPECT_TRUE(run.has_line("tiles: 2 UDIM")) << run.report();
    EXPECT_EQ(Count_lines_starting(run, "warning: "), broken ? 1 : 0) << run.report();
    if (broken) {
      EXPECT_TRUE(run.has_line("warning: could not decode " + (dir / "b.1002.png") + " (fallback value used)"))
          << run.report();
    }
  }
}

TEST(MtlxBakeCache, EmptyCacheDirLandsBesideTheDocument) {
  BakeDir dir;
  BakeMaterial m(dir, "m.mtlx", Procedural_doc());
  brim::MtlxBakeOptions o = Bake_options(dir, 4);
  o.cache_dir = "";
  BakeRun run(m.material, &o);
  ASSERT_EQ(run.ok, 1) << run.error;
  const std::string folder = Folder_of(run);
  // parent_path strips the key folder, which leaves the cache root: .objects_io_cache/mtlx inside
  // the folder that holds m.mtlx.
  EXPECT_EQ(fs::path(folder).parent_path().generic_string(), dir / ".objects_io_cache/mtlx") << run.report();
  EXPECT_TRUE(fs::exists(folder + "/manifest.txt"));
}

TEST(MtlxBakeCache, FailuresAreReportedAndLeaveNoManifest) {
  BakeDir dir;
  BakeMaterial m(dir, "m.mtlx", Procedural_doc());
  // A cache root below a regular file cannot be made.
  Mtlx_write_bytes(dir / "file", "x");
  const std::string root = dir / "file/cache";
  brim::MtlxBakeOptions o = Bake_options(dir, 4);
  o.cache_dir = root.c_str();
  {
    BakeRun run(m.material, &o);
    EXPECT_EQ(run.ok, 0);
    // The text after root starts with a slash, so the message names a folder below the root; only
    // this prefix is checked because the key is not known here.
    EXPECT_EQ(run.error.rfind("cannot create cache dir " + root + "/", 0), 0u) << run.error;
    EXPECT_EQ(run.result.tiles, nullptr);
    EXPECT_EQ(run.result.report, nullptr);
  }
  // A map path taken by a folder: the tile fails, the call fails, and the
  // key folder keeps no manifest, so the next call bakes again.
  o = Bake_options(dir, 4);
  std::string folder;
  {
    BakeRun first(m.material, &o);
    ASSERT_EQ(first.ok, 1) << first.error;
    folder = Folder_of(first);
  }
  fs::remove(folder + "/0_base.png");
  // The folder holds another one, so a plain remove of a single path cannot clear it and the map
  // cannot be written there.
  fs::create_directories(folder + "/0_base.png/blocked");
  // force makes the run write again although the first bake left a manifest. That old manifest
  // must be gone afterwards, or later calls could take the incomplete folder for a hit.
  o.force = 1;
  {
    BakeRun run(m.material, &o);
    EXPECT_EQ(run.ok, 0);
    EXPECT_EQ(run.error, "failed to write baked textures into " + folder);
    EXPECT_FALSE(fs::exists(folder + "/manifest.txt"));
  }
  fs::remove_all(folder + "/0_base.png");
  o.force = 0;
  BakeRun again(m.material, &o);
  EXPECT_EQ(again.ok, 1) << again.error;
  EXPECT_EQ(Count_lines_starting(again, "cache: baked into " + folder), 1) << again.report();
}

TEST(MtlxBakeCache, TwoThreadsBakingOneKeyBothSucceed) {
  // Each round starts with an empty cache, as a filled one would let both threads hit and test
  // nothing.
  for (int round = 0; round < 3; ++round) {
    BakeDir dir;
    BakeMaterial m(dir, "m.mtlx", Procedural_doc());
    const brim::MtlxBakeOptions o = Bake_options(dir, 256);
    // Each thread builds its result in its own slot and the main thread reads only after both
    // joins, so no lock is needed. BakeRun cannot be copied, hence the pointers.
    std::unique_ptr<BakeRun> runs[2];
    std::thread t0([&] { runs[0] = std::make_unique<BakeRun>(m.material, &o); });
    std::thread t1([&] { runs[1] = std::make_unique<BakeRun>(m.material, &o); });
    t0.join();
    t1.join();
    ASSERT_EQ(runs[0]->ok, 1) << runs[0]->error;
    ASSERT_EQ(runs[1]->ok, 1) << runs[1]->error;
    // Exactly one hit means that the key was baked once: a sum of 0 would mean two bakes, 2 would
    // mean none.
    EXPECT_EQ(runs[0]->result.cache_hit + runs[1]->result.cache_hit, 1) << "the second caller finds the first's maps";
    EXPECT_EQ(Folder_of(*runs[0]), Folder_of(*runs[1]));
    const std::string folder = Folder_of(*runs[0]);
    int maps = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".png") {
#if defined(BRIM_TEST_LIBPNG)
        Decoded d;
        EXPECT_TRUE(Decode_png(e.path().string(), &d)) << name;
        EXPECT_EQ(d.width, 256u);
#else
        EXPECT_GT(fs::file_size(e.path()), 8u) << name;
#endif
        ++maps;
      } else {
        EXPECT_EQ(name, "manifest.txt") << "no temporaries left behind";
      }
    }
    // Either run may be the one that hit, so map_count must be filled in on a hit as well as on a
    // bake.
    EXPECT_EQ(maps, runs[0]->result.map_count);
  }
}

TEST(MtlxBakeCache, KeyTellsWhichJobFlips) {
  brim::MtlxMaterial material;
  // Builds a context from scratch with two normal jobs that share one value and differ in slot and
  // image, then returns its key. Only flip0 and flip1 vary between calls.
  auto make = [&](uint8_t flip0, uint8_t flip1) {
    auto ctx = std::make_unique<brim_mtlx::MtlxBakeContext>();
    brim::MtlxBakeOptions o;
    brim::Mtlx_bake_options_init(&o);
    brim_mtlx::MtlxBakeContext_init(ctx.get(), &material, o);
    ctx->tiles = {0};
    const int32_t v = brim_mtlx::ProgramBuilder_scalar(&ctx->builder, 0.5f);
    brim_mtlx::BakeChannelJob a, b;
    a.slot = brim_mtlx::kSlotNormal;
    b.slot = brim_mtlx::kSlotCoatNormal;
    a.value = b.value = v;
    a.image = 0;
    b.image = 1;
    a.flip_green = flip0;
    b.flip_green = flip1;
    ctx->jobs = {a, b};
    return brim_mtlx::MtlxBake_cache_key(ctx.get());
  };
  // Both flipping and only the base normal flipping both carry the
  // "some job flips" mark; the per-job byte keeps them apart.
  EXPECT_NE(make(1, 1), make(1, 0));
  // The same number of jobs flip on both sides, so the key must also record which one does.
  EXPECT_NE(make(1, 0), make(0, 1));
  // Two separate contexts with equal contents must agree, so nothing that changes from one build
  // to the next, such as the address of the context, may enter the key.
  EXPECT_EQ(make(1, 0), make(1, 0));
}

TEST(MtlxBakeCache, EveryExampleDocumentBakes) {
  BRIM_MTLX_NEED_TESTDATA();
  BakeDir dir;
  int baked = 0;
  for (const std::string& path : Mtlx_testdata_documents()) {
    if (path.find("/Examples/") == std::string::npos) continue;
    brim::MtlxDocument* doc = brim::Mtlx_document_read(path.c_str(), nullptr, 0);
    // Documents that cannot be read and those without a material are passed over, not failed; the
    // count at the end keeps the test from passing on skips alone.
    if (!doc) continue;
    brim::MtlxMaterial* m = brim::Mtlx_find_material(doc, nullptr, nullptr, 0);
    if (m) {
      brim::MtlxBakeOptions o = Bake_options(dir, 16);
      o.max_size = 16;
      BakeRun run(m, &o);
      EXPECT_EQ(run.ok, 1) << path << ": " << run.error;
      EXPECT_GE(run.result.tile_count, 1u) << path;
      for (const std::string& l : run.lines()) {
        // Images that cannot be decoded are allowed, as long as the bake says that it fell back to
        // a value.
        if (l.rfind("warning: could not decode ", 0) == 0) {
          EXPECT_NE(l.find("(fallback value used)"), std::string::npos) << l;
        }
      }
      ++baked;
      brim::Mtlx_material_free(m);
    }
    brim::Mtlx_document_free(doc);
  }
  EXPECT_GT(baked, 30);
}

}  // namespace
}  // namespace brim_test
