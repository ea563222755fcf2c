// Paths as .blend files store them, and the set of opened library files.
#include <gtest/gtest.h>

#include <filesystem>

#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/paths/paths.h"
#include "blend/sdna/sdna.h"
#include "blend/views/views.h"
#include "runtime/os/os.h"
#include "blend_builder.h"

using namespace brim_blend;

TEST(BlendPath, ResolveTable) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  // A ".." at a root is dropped: E:/a/b/../../../c removes b and a, ignores the third step and
  // gives E:/c. Without a root it has to stay, so a/../../b becomes ../b. C:x has no slash after
  // the drive and is relative to it, hence C:y and not C:/y.
  const Case cases[] = {
      {"D:\\proj", "//tex\\wood.png", "D:/proj/tex/wood.png"},
      {"", "E:/a/b/../../../c", "E:/c"},
      {"", "../x", "../x"},
      {"", "a/./b//c/", "a/b/c"},
      {"", "a/../../b", "../b"},
      {"//srv/share/dir", "//lib.blend", "//srv/share/dir/lib.blend"},
      {"/data/scenes", "\\\\tex/a.png", "/data/scenes/tex/a.png"},
      {"/data/scenes/", "//../libs/trees.blend", "/data/libs/trees.blend"},
      {"/data", "/abs/./x.blend", "/abs/x.blend"},
      {"/data", "/../x", "/x"},
      {"/data", "x.blend", "x.blend"},  // the base is only for "//" paths
      {"", "//x", "x"},
      {"", "", ""},
      {"", "/", "/"},
      {"", "C:", "C:"},
      {"", "C:x/../y", "C:y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(BlendPath_resolve(c.base, c.path), c.expected);
  }
}

// The path is cut at the last slash of either kind, and that slash is left out. A bare name and a
// file directly in / therefore both give an empty string.
TEST(BlendPath, DirectoryTable) {
  EXPECT_EQ(BlendPath_directory("E:/x.blend"), "E:");
  EXPECT_EQ(BlendPath_directory("x.blend"), "");
  EXPECT_EQ(BlendPath_directory("/x.blend"), "");
  EXPECT_EQ(BlendPath_directory("/a/b\\c.blend"), "/a/b");
  EXPECT_EQ(BlendPath_directory("a/"), "a");
}

namespace {

// The root is named after the process, so two trees must not be alive at once in one process. The
// constructor clears anything left under that name. Tests declare the tree first, so it is removed
// after the files and the library set have gone out of scope.
struct TempTree {
  std::filesystem::path root;
  TempTree() {
    root = std::filesystem::temp_directory_path() / ("brim_blend_libraries_" + std::to_string(brim::Os_process_id()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "scenes");
  }
  ~TempTree() { std::filesystem::remove_all(root); }
  // copy_file throws when the target exists, so a name can be put once per tree. generic_string
  // gives forward slashes on Windows too.
  std::string put(const std::string& rel, const char* fixture) {
    std::filesystem::copy_file(blend_test::fixture(fixture), root / rel);
    return (root / rel).generic_string();
  }
};

}  // namespace

TEST(BlendLibrarySet, OpensOnceAndCachesFailures) {
  TempTree tree;
  const std::string parent_path = tree.put("scenes/main.blend", "le8.blend");
  tree.put("scenes/lib.blend", "be4.blend");
  BlendReadOptions options;
  BlendReadOptions_init(&options);
  BlendFile parent;
  std::string error;
  ASSERT_TRUE(BlendFile_open(&parent, parent_path.c_str(), options, &error)) << error;

  BlendLibrarySet set;
  set.options = options;
  const BlendFile* lib = BlendLibrarySet_open(&set, &parent, "//lib.blend", &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_EQ(lib->big_endian, 1);
  // "//./lib.blend" resolves to the same path as before, so the same pointer must come back and
  // not a second copy of the file.
  EXPECT_EQ(BlendLibrarySet_open(&set, &parent, "//./lib.blend", nullptr), lib);

  // Missing: the message comes once, later requests are answered from the
  // cache without a second attempt (even after the file appears).
  error.clear();
  EXPECT_EQ(BlendLibrarySet_open(&set, &parent, "//gone.blend", &error), nullptr);
  // rfind with position 0 can match at the start alone, which makes this a prefix test; the rest
  // of the message varies with the temporary directory.
  EXPECT_EQ(error.rfind("blend: cannot read '", 0), 0u) << error;
  tree.put("scenes/gone.blend", "le8.blend");
  error.clear();
  EXPECT_EQ(BlendLibrarySet_open(&set, &parent, "//gone.blend", &error), nullptr);
  EXPECT_EQ(error, "");

  // Stored somewhere else but present next to the parent: opened from there.
  const BlendFile* moved = BlendLibrarySet_open(&set, &parent, "//../libs/lib.blend", &error);
  ASSERT_NE(moved, nullptr) << error;
  // "//../libs/lib.blend" points to a libs directory beside scenes, which this tree does not have.
  // The match has to come from the bare file name in the parent's own directory.
  EXPECT_TRUE(moved->path.ends_with("scenes/lib.blend")) << moved->path;
  BlendFile_release(&parent);
}

TEST(BlendLibrarySet, CaseOfTheKey) {
  TempTree tree;
  const std::string parent_path = tree.put("scenes/main.blend", "le8.blend");
  BlendReadOptions options;
  BlendReadOptions_init(&options);
  BlendFile parent;
  std::string error;
  ASSERT_TRUE(BlendFile_open(&parent, parent_path.c_str(), options, &error)) << error;
  BlendLibrarySet set;
  set.options = options;
#if defined(_WIN32)
  tree.put("scenes/lib.blend", "be4.blend");
  // One file whatever the case: one open.
  const BlendFile* a = BlendLibrarySet_open(&set, &parent, "//Lib.blend", &error);
  ASSERT_NE(a, nullptr) << error;
  EXPECT_EQ(BlendLibrarySet_open(&set, &parent, "//lib.blend", &error), a);
  EXPECT_EQ(BlendLibrarySet_key("C:/A/Lib.blend"), "c:/a/lib.blend");
#else
  // Two files that differ in case are two libraries; a failed //Lib.blend
  // must not hide an existing lib.blend.
  EXPECT_EQ(BlendLibrarySet_open(&set, &parent, "//Lib.blend", &error), nullptr);
  tree.put("scenes/lib.blend", "be4.blend");
  const BlendFile* lower = BlendLibrarySet_open(&set, &parent, "//lib.blend", &error);
  ASSERT_NE(lower, nullptr) << error;
  EXPECT_EQ(lower->big_endian, 1);
  // Two names that differ in case alone need a case-sensitive file system. The fixtures have
  // format versions 0 and 1, so the checks below can tell which file each pointer stands for.
  tree.put("scenes/Lib2.blend", "le8.blend");
  tree.put("scenes/lib2.blend", "v1.blend");
  const BlendFile* upper2 = BlendLibrarySet_open(&set, &parent, "//Lib2.blend", &error);
  const BlendFile* lower2 = BlendLibrarySet_open(&set, &parent, "//lib2.blend", &error);
  ASSERT_NE(upper2, nullptr);
  ASSERT_NE(lower2, nullptr);
  EXPECT_NE(upper2, lower2);
  EXPECT_EQ(upper2->format_version, 0);
  EXPECT_EQ(lower2->format_version, 1);
  EXPECT_EQ(BlendLibrarySet_key("/A/Lib.blend"), "/A/Lib.blend");
#endif
  BlendFile_release(&parent);
}

TEST(BlendLibrarySet, BlenderLinkedPair) {
  BlendReadOptions options;
  BlendReadOptions_init(&options);
  BlendFile parent;
  std::string error;
  ASSERT_TRUE(BlendFile_open(&parent, blend_test::fixture("linked.blend").c_str(), options, &error)) << error;
  // The Library block names the file as Blender stored it.
  const int32_t li = BlendFile_struct_index(&parent, "Library");
  ASSERT_GE(li, 0);
  // Stays at this value when the loop finds no LI block, and the assertion after it then ends the
  // test. With several such blocks the last one is used.
  uint32_t block = kBlendNoBlock;
  for (uint32_t b = 0; b < parent.blocks.size(); ++b)
    if (parent.blocks[b].code == kBlendCodeLI) block = b;
  ASSERT_NE(block, kBlendNoBlock);
  const std::string stored(BlendFile_read_string(&parent, BlendFile_block_view(&parent, block), BlendFile_field(&parent, li, "filepath|name")));
  EXPECT_EQ(stored, "//lib.blend");
  BlendLibrarySet set;
  set.options = options;
  // The stored path is passed on unchanged. Its "//" stands for the parent's directory, so
  // lib.blend must lie beside linked.blend in the fixtures.
  const BlendFile* lib = BlendLibrarySet_open(&set, &parent, stored, &error);
  ASSERT_NE(lib, nullptr) << error;
  // Blender puts a two-letter type code in front of an ID's name, so this looks for the object
  // Rock.
  EXPECT_NE(BlendFile_find_id(lib, "OBRock"), kBlendNoBlock);
  BlendFile_release(&parent);
}
