// Output files and write jobs: the float text rule (table and a million
// random floats read back by numpy), job merging and ordering, the staging
// plan, path pieces, the relative texture path, the write through a
// temporary and its failures, and the profile switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "export_test_support.h"
#include "io/export/output/output.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

using namespace brim;
using export_test::Scratch;

namespace {

// ObjectsIO_format_float returns the length it wrote, which bounds the string, so the text needs
// no terminating zero.
std::string Text(float x) {
  char buffer[kObjectsIOFloatTextBytes];
  return std::string(buffer, ObjectsIO_format_float(buffer, x));
}

// Joins the segments in order, giving the bytes a file would hold without writing one.
std::string Output_bytes(const ObjectsIOOutput& out) {
  std::string s;
  for (const ObjectsIOSegment& seg : out.segments) s.append(seg.data, seg.length);
  return s;
}

}  // namespace

TEST(output, FloatTextTable) {
  struct Case {
    float x;
    const char* text;
  };
  // The shorter of plain and exponent form wins, and a tie goes to plain: 10000 and 1e+04 both
  // take five characters, so "10000" stays, while 100000 takes six and becomes "1e+05". NaN and
  // both zeros print "0". An infinity prints as 3e+38 with its sign, which reads back as a finite
  // float.
  const Case cases[] = {
      {0.5f, "0.5"},
      {100.0f, "100"},
      {10000.0f, "10000"},
      {100000.0f, "1e+05"},
      {0.001f, "0.001"},
      {0.0001f, "1e-04"},
      {1234567.0f, "1234567"},
      {123456789.0f, "123456792"},  // the float's exact value, not 1.2345679e+08
      {0.1f, "0.1"},
      {1.0e10f, "1e+10"},
      {12.5f, "12.5"},
      {1.5e-7f, "1.5e-07"},
      {-2.25f, "-2.25"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-0.0f, "0"},
      {0.0f, "0"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::signaling_NaN(), "0"},
      {-std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::infinity(), "3e+38"},
      {-std::numeric_limits<float>::infinity(), "-3e+38"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.x), c.text) << c.text;
}

TEST(output, WidestTextsFitTheirCapacities) {
  // The capacities writers reserve are upper bounds: print the widest texts
  // a float and a 32-bit index give, so a change of the rule shows here.
  const float widest[] = {-1.42304115e-36f, -1.17549435e-38f, -0.000123456791f, -12345678848.0f,
                          -std::numeric_limits<float>::max()};
  // The loop holds each text to the limit, and the longest one is kept to show that the limit is
  // reached.
  size_t longest = 0;
  for (float x : widest) {
    const std::string t = Text(x);
    std::printf("float text %s (%zu)\n", t.c_str(), t.size());
    longest = std::max(longest, t.size());
    EXPECT_LE(t.size(), kObjectsIOFloatTextMax) << t;
  }
  // Equality fails in both directions, on a wider text and on a constant with room to spare. The
  // text -1.42304115e-36 has 15 characters: sign, nine digits, point and a four-character
  // exponent.
  EXPECT_EQ(longest, kObjectsIOFloatTextMax);
  // 4294967295 has ten digits, and the minus sign makes eleven.
  const std::string index = "-" + std::to_string(UINT32_MAX);
  std::printf("index text %s (%zu)\n", index.c_str(), index.size());
  EXPECT_EQ(index.size(), 11u);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
TEST(output, MillionRandomFloatsReadBackByNumpy) {
  // The fixed seed draws the same bit patterns on every run, so a failure can be repeated.
  std::mt19937 rng(20261229);
  std::vector<uint32_t> bits;
  std::string texts;
  bits.reserve(1000000);
  while (bits.size() < 1000000) {
    uint32_t b = rng();
    // The mask clears the eight exponent bits and keeps the sign and fraction. The test is on the
    // count of accepted values, so a rejected draw is masked again on the retry, and 62,500 of the
    // million come from this branch.
    if (bits.size() % 16 == 0) b &= 0x807fffffu;  // a share of subnormals
    const float x = std::bit_cast<float>(b);
    // These values do not survive the text rule: NaN and -0 print as "0", and infinities as a
    // finite number. They are dropped before either list grows, so line i of the text always
    // belongs to pattern i.
    if (!std::isfinite(x) || x == 0.0f) continue;
    bits.push_back(b);
    texts += Text(x);
    texts += '\n';
  }
  const std::string bits_path = Scratch("bits.bin").string();
  const std::string text_path = Scratch("texts.txt").string();
  // The patterns go out as raw four-byte words in the machine's own byte order, which keeps the
  // reference exact where a second decimal text would not.
  export_test::Write_file(bits_path, std::string(reinterpret_cast<const char*>(bits.data()), bits.size() * 4));
  export_test::Write_file(text_path, texts);
  const std::string out = export_test::Run(std::string(BRIM_PYTHON) + " " + BRIM_EXPORT_SCRIPTS +
                                           "/float_roundtrip.py " + bits_path + " " + text_path);
  EXPECT_EQ(out, "ok 1000000\n");
}
#endif

TEST(output, TenTextJobsMergeIntoTwo) {
  // Five texts of 1000 bytes fill the first job and the sixth opens the second.
  ObjectsIOJobList list;
  for (int i = 0; i < 10; ++i) ObjectsIOJobList_add_text(&list, std::string(1000, static_cast<char>('a' + i)));
  ASSERT_EQ(list.jobs.size(), 2u);
  EXPECT_EQ(list.jobs[0].text.size(), 5000u);
  EXPECT_EQ(list.jobs[1].text.size(), 5000u);
  // An empty text must not open a job of its own.
  ObjectsIOJobList_add_text(&list, "");
  EXPECT_EQ(list.jobs.size(), 2u);
  // This list is never run, so it is freed here; a run empties the list itself.
  ObjectsIOJobList_free(&list);
}

TEST(output, JobsJoinInListOrderWhateverTheirCost) {
  ObjectsIOJobList list;
  ObjectsIOJobList_add_text(&list, "head ");
  // Equal costs and a larger one later: the file follows the list.
  ObjectsIOJobList_add(&list, 8, [](char* dst) { std::memcpy(dst, "one ", 4); return uint64_t{4}; });
  // A callback returns the bytes it really wrote, here 4 against the 8 given to the add, and only
  // those reach the output.
  ObjectsIOJobList_add(&list, 8, [](char* dst) { std::memcpy(dst, "two ", 4); return uint64_t{4}; });
  ObjectsIOJobList_add(&list, 64, [](char* dst) { std::memcpy(dst, "big ", 4); return uint64_t{4}; });
  ObjectsIOJobList_add(&list, 16, [](char*) { return uint64_t{0}; });  // leaves no segment
  ObjectsIOJobList_add(&list, 0, [](char*) { return uint64_t{99}; });  // never added
  ObjectsIOJobList_add_text(&list, "tail");
  // The head, three writers, the job that will return 0 and the tail make six. The tail cannot
  // merge into the head text, because formatting jobs lie between them and the order would change.
  EXPECT_EQ(list.jobs.size(), 6u);
  ObjectsIOOutput out;
  ObjectsIOOutput_init(&out);
  ASSERT_TRUE(ObjectsIOJobList_run(&list, &out));
  EXPECT_TRUE(list.jobs.empty());
  EXPECT_EQ(Output_bytes(out), "head one two big tail");
  // 5 + 4 + 4 + 4 + 0 + 4 bytes. The job that returned 0 adds nothing, which leaves five segments
  // from six jobs.
  EXPECT_EQ(out.total, 21u);
  EXPECT_EQ(out.segments.size(), 5u);
  ObjectsIOOutput_free(&out);
}

TEST(output, ManyFormattingJobsWorkerCount) {
  // Jobs of falling and rising cost; the joined text is the serial one.
  auto build = [](ObjectsIOJobList* list) {
    for (int i = 0; i < 200; ++i) {
      // The index is captured by value because the callback runs after this loop has ended. Costs
      // go 16, 53, 90, 26 and so on up to at most 116, well above the four bytes of the longest
      // text, "199,".
      ObjectsIOJobList_add(list, 16 + (i * 37) % 101, [i](char* dst) {
        const std::string s = std::to_string(i) + ",";
        std::memcpy(dst, s.data(), s.size());
        return uint64_t{s.size()};
      });
    }
  };
  std::string expect;
  for (int i = 0; i < 200; ++i) expect += std::to_string(i) + ",";
  ObjectsIOJobList list;
  build(&list);
  ObjectsIOOutput out;
  ObjectsIOOutput_init(&out);
  ASSERT_TRUE(ObjectsIOJobList_run(&list, &out));
  EXPECT_EQ(Output_bytes(out), expect);
  ObjectsIOOutput_free(&out);
}

TEST(output, StagingPlan) {
  // Each case: segment lengths in KiB-or-bytes and the write calls they
  // become.
  struct Case {
    const char* name;
    std::vector<uint64_t> segments;
    std::vector<uint64_t> writes;
  };
  const uint64_t K = 1024;
  // Segments from 256 KiB up are written directly, and smaller ones gather in a 1 MiB staging
  // buffer. Staged bytes go out before a direct write, hence 10 and then 262144. Four pieces of
  // 225 KiB make 900, and 200 more would pass 1024, so the buffer is written first. Four times
  // 262143 plus 4 is exactly 1 MiB and stays one write.
  const std::vector<Case> cases = {
      {"262143 is staged", {262143}, {262143}},
      {"262144 goes direct", {10, 262144}, {10, 262144}},
      {"700 + 300 KiB", {700 * K, 300 * K, 200 * K}, {700 * K, 300 * K, 200 * K}},
      {"900 + 200 KiB", {900 * K / 4, 900 * K / 4, 900 * K / 4, 900 * K / 4, 200 * K}, {900 * K, 200 * K}},
      {"exactly full", {K * K / 4 - 1, K * K / 4 - 1, K * K / 4 - 1, K * K / 4 - 1, 4}, {K * K}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> blocks;
    ObjectsIOOutput out;
    ObjectsIOOutput_init(&out);
    std::string expect;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      blocks.emplace_back(c.segments[i], static_cast<char>('A' + i));
      expect += blocks.back();
    }
    // Pushing waits until the vector has stopped growing. A reallocation moves the strings, and a
    // short one such as the 10-byte block keeps its characters inside the string object, so a
    // pointer taken earlier would no longer be valid.
    for (const std::string& b : blocks) ObjectsIOOutput_push(&out, b.data(), b.size());
    std::vector<uint64_t> writes;
    std::string written;
    ASSERT_TRUE(ObjectsIOOutput_write_segments(&out, [&](const char* d, uint64_t n) {
      // Records the size of each call as well as the bytes, since a wrong plan can still give the
      // right contents.
      writes.push_back(n);
      written.append(d, n);
      return true;
    }));
    EXPECT_EQ(writes, c.writes) << c.name;
    // Comparing to a bool first keeps a failure from printing two strings of up to a megabyte.
    EXPECT_EQ(written == expect, true) << c.name;
    ObjectsIOOutput_free(&out);
  }
}

TEST(output, BuffersTextsPaddingAndFiles) {
  ObjectsIOOutput out;
  ObjectsIOOutput_init(&out);
  ObjectsIOOutput_add_text(&out, "abc");
  ObjectsIOOutput_add_text(&out, "");
  char* buffer = static_cast<char*>(Heap_alloc(2));
  std::memcpy(buffer, "de", 2);
  // The output takes over the heap buffer, so the test does not free it.
  ObjectsIOOutput_add_buffer(&out, buffer, 2);
  ObjectsIOOutput_add_buffer(&out, static_cast<char*>(Heap_alloc(4)), 0);  // freed at once
  // Five bytes are padded to the next multiple of 4 with three spaces; the second call finds 8 and
  // adds nothing.
  ObjectsIOOutput_pad(&out, 4, ' ');
  EXPECT_EQ(out.total, 8u);
  ObjectsIOOutput_pad(&out, 4, ' ');
  EXPECT_EQ(out.total, 8u);
  const std::string side = Scratch("side.bin").string();
  export_test::Write_file(side, "XYZ");
  // A starting value that no case expects shows that the call really sets the size.
  uint64_t size = 7;
  EXPECT_EQ(ObjectsIOOutput_add_file(&out, side.c_str(), &size), 1);
  EXPECT_EQ(size, 3u);
  const std::string empty = Scratch("empty.bin").string();
  export_test::Write_file(empty, "");
  // An empty file, a missing one and a null path all answer 0 and add no segment, so the output
  // stays at 11 bytes.
  EXPECT_EQ(ObjectsIOOutput_add_file(&out, empty.c_str(), &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ObjectsIOOutput_add_file(&out, Scratch("none.bin").string().c_str(), &size), 0);
  EXPECT_EQ(ObjectsIOOutput_add_file(&out, nullptr, &size), 0);
  EXPECT_EQ(Output_bytes(out), "abcde   XYZ");
  const std::string path = Scratch("out.bin").string();
  ASSERT_EQ(ObjectsIOOutput_save(&out, path.c_str()), 1);
  EXPECT_EQ(export_test::Read_file(path), "abcde   XYZ");
  ObjectsIOOutput_free(&out);
  // An output without segments makes an empty file.
  ObjectsIOOutput none;
  ObjectsIOOutput_init(&none);
  // The path still holds the 11 bytes saved above, so reading back nothing proves that the old
  // contents were replaced.
  ASSERT_EQ(ObjectsIOOutput_write_file(&none, path.c_str()), 1);
  EXPECT_EQ(export_test::Read_file(path), "");
}

TEST(output, MissingFolderCannotCreate) {
  ObjectsIOOutput out;
  ObjectsIOOutput_init(&out);
  ObjectsIOOutput_add_text(&out, "x");
  // Scratch makes the test's own folder but not this one below it.
  const std::string path = Scratch("no_such_folder").string() + "/f.stl";
  // Resets the last error so that a message from an earlier call cannot pass for this one.
  ObjectsIO_set_error(nullptr);
  EXPECT_EQ(ObjectsIOOutput_write_file(&out, path.c_str()), 0);
  EXPECT_EQ(std::string(ObjectsIO_last_error()),
            "ObjectsIO_write: cannot create " + path + " (error 2): " + std::strerror(ENOENT));
  ObjectsIOOutput_free(&out);
}

namespace {

// Files in the folder of `path` other than itself: temporaries left behind.
size_t Others_beside(const std::string& path) {
  // Subfolders count too. Scratch gives each test a folder of its own, so an extra entry can only
  // come from this test.
  size_t n = 0;
  const std::filesystem::path p(path);
  for (const auto& e : std::filesystem::directory_iterator(p.parent_path())) {
    if (e.path().filename() != p.filename()) ++n;
  }
  return n;
}

}  // namespace

TEST(output, FailedWriteKeepsTheOldFile) {
  // The write stops after 1000 bytes: the old file stays whole and no
  // temporary is left.
  const std::string path = Scratch("keep.bin").string();
  export_test::Write_file(path, "old contents");
  std::string big(300000, 'n');
  ObjectsIOOutput out;
  ObjectsIOOutput_init(&out);
  ObjectsIOOutput_push(&out, big.data(), big.size());
  Os_file_fault_inject(OsFileFault::kWrite, 1000, 28);
  // The result is kept and checked only after the fault is lifted, because the fault is not tied
  // to this output and would also reach later file work.
  const int ok = ObjectsIOOutput_write_file(&out, path.c_str());
  Os_file_fault_inject(OsFileFault::kNone, 0, 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(std::string(ObjectsIO_last_error()), "ObjectsIO_write: write failed: " + path);
  EXPECT_EQ(export_test::Read_file(path), "old contents");
  EXPECT_EQ(Others_beside(path), 0u);
  // The same output is written again: a failed write must leave its segments in place for a retry.
  ASSERT_EQ(ObjectsIOOutput_write_file(&out, path.c_str()), 1);
  EXPECT_EQ(export_test::Read_file(path), big);
  EXPECT_EQ(Others_beside(path), 0u);
  ObjectsIOOutput_free(&out);
}

#if !defined(_WIN32)
TEST(output, FileSizeLimitKeepsTheOldFile) {
  // A child process under RLIMIT_FSIZE below the output's size, SIGXFSZ
  // ignored, so the system refuses the write itself.
  const std::string path = Scratch("limit.bin").string();
  export_test::Write_file(path, "old contents");
  // The limit and the ignored signal are set in a child, so they do not affect the tests that
  // follow in this process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default the signal ends the process at the limit; when it is ignored, the write call
    // returns an error that the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string big(300000, 'n');
    ObjectsIOOutput out;
    ObjectsIOOutput_init(&out);
    ObjectsIOOutput_push(&out, big.data(), big.size());
    const int ok = ObjectsIOOutput_write_file(&out, path.c_str());
    const bool message = std::string(ObjectsIO_last_error()) == "ObjectsIO_write: write failed: " + path;
    // The child's checks cannot reach the parent's test results, so both travel in the exit code.
    // _exit also skips the exit handlers copied from the parent.
    _exit(ok == 0 && message ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(export_test::Read_file(path), "old contents");
  EXPECT_EQ(Others_beside(path), 0u);
}
#endif

TEST(output, PathPieces) {
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
    const char* stem;
  };
  // Both slashes separate on every system, and the stem ends at the last dot of the file name
  // only: the dot in "b.c" does not count, "x.tar.gz" gives "x.tar", and ".png" gives an empty
  // stem. A trailing slash leaves an empty file name.
  const Case cases[] = {
      {"a/b.c/d", "a/b.c", "d", "d"},
      {"x.tar.gz", "", "x.tar.gz", "x.tar"},
      {"dir\\.png", "dir", ".png", ""},
      {"C:\\m\\mesh.obj", "C:\\m", "mesh.obj", "mesh"},
      {"a/b/", "a/b", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectsIO_path_directory(c.path), c.directory) << c.path;
    EXPECT_EQ(ObjectsIO_path_file_name(c.path), c.file) << c.path;
    EXPECT_EQ(ObjectsIO_path_stem(c.path), c.stem) << c.path;
  }
}

TEST(output, RelativeTexturePath) {
  // Joining an empty name leaves a trailing separator, and parent_path takes it off to give the
  // test's folder.
  const std::filesystem::path d = Scratch("").parent_path();
#if defined(_WIN32)
  const std::string up = "..\\tex\\a.png";
#else
  const std::string up = "../tex/a.png";
#endif
  EXPECT_EQ(ObjectsIO_relative_texture_path((d / "out").string(), (d / "tex" / "a.png").string()), up);
  // Equal paths give a dot, not an empty string.
  EXPECT_EQ(ObjectsIO_relative_path((d / "out").string(), (d / "out").string()), ".");
  // The "." and "x/.." steps cancel out before comparing, so the folder is again "out".
  EXPECT_EQ(ObjectsIO_relative_path((d / "out" / "." / "x" / "..").string(), (d / "out" / "b.png").string()),
            "b.png");
}

TEST(output, ProfileSwitchFromEnvironment) {
  const char* expect = std::getenv("BRIM_TEST_EXPECT_PROFILE");
  // The variable only tells the test which state to expect; unset, or starting with anything but
  // '1', it means off.
  const int want = (expect && expect[0] == '1') ? 1 : 0;
  EXPECT_EQ(ObjectsIO_write_profile_enabled(), want);
  ObjectsIOJobList list;
  // A text needs no formatting callback, so the profile must count 0 jobs.
  ObjectsIOJobList_add_text(&list, "only text");
  ObjectsIOOutput out;
  ObjectsIOOutput_init(&out);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ObjectsIOJobList_run(&list, &out));
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (want) {
    // rfind from position 0 matches only at the start. The elapsed time differs from run to run,
    // so only the text before and after it is checked.
    EXPECT_EQ(err.rfind("[write_profile] text format    ", 0), 0u) << err;
    EXPECT_NE(err.find(" ms 0 jobs, cpu alloc 0 ms fmt 0 ms\n"), std::string::npos) << err;
  } else {
    // With the profile off, a run must print nothing at all to stderr.
    EXPECT_EQ(err, "");
  }
  ObjectsIOOutput_free(&out);
}
