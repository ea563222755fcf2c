// The output file: copy jobs over the text spans, the file published only
// when whole, the failures that must leave the old file as it was, and the
// range runner of the parallel steps.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/fileio/fileio_fixture.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"
#include "usd/writer/writer_usda.h"

namespace brim_usdw {
namespace {

// The job table below expects large spans to be cut in steps of this size, so a span of 3.5 MiB
// gives three full jobs and one of half a step.
constexpr uint64_t kMiB = 1048576;

// Spans over one backing text of the given lengths, its bytes all different
// from span to span.
struct Spans {
  // Owns the bytes that pieces.spans points into, so it has to outlive each use of pieces, even
  // after pieces has been moved elsewhere.
  std::vector<std::string> texts;
  PieceList pieces;
  explicit Spans(const std::vector<uint64_t>& lengths) {
    // Reserving first keeps the string objects in place. A short string may hold its characters
    // inside itself, so a reallocation would leave the pointers already stored in pieces.spans
    // dangling.
    texts.reserve(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
      std::string& t = texts.emplace_back(lengths[i], 'a');
      // Span 0 starts at 'a', span 1 at 'h' and span 2 at 'o', so two swapped or shifted spans
      // change the joined text.
      for (uint64_t k = 0; k < lengths[i]; ++k) t[k] = static_cast<char>('a' + (i * 7 + k) % 26);
      pieces.spans.emplace_back(t.data(), t.size());
      pieces.total += t.size();
    }
  }
  std::string joined() const {
    std::string s;
    for (const auto& t : texts) s += t;
    return s;
  }
};

TEST(OutputFile, CopyJobTable) {
  struct Case {
    const char* what;
    std::vector<uint64_t> spans;
    std::vector<CopyJob> jobs;
  };
  // A group closes once it reaches 1 MiB: 51 of these spans make 1020 KiB and the 52nd makes 1040
  // KiB. The first job therefore ends at span 52, and the second is written from byte 52 * 20 *
  // 1024 = 1064960.
  const std::vector<uint64_t> hundred(100, 20 * 1024);
  // A job with length 0 stands for the whole spans from first_span up to, but not including,
  // end_span. A job with a length stands for that many bytes of a single span from offset. The
  // destination is the byte position in the joined output. A span of exactly 1 MiB already counts
  // as large and ends the group before it.
  const Case cases[] = {
      {"empty", {}, {}},
      {"zero spans only", {0, 0}, {}},
      {"one small span", {10}, {{0, 1, 0, 0, 0}}},
      {"3.5 MiB", {3 * kMiB + kMiB / 2},
       {{0, 1, 0, kMiB, 0}, {0, 1, kMiB, kMiB, kMiB}, {0, 1, 2 * kMiB, kMiB, 2 * kMiB},
        {0, 1, 3 * kMiB, kMiB / 2, 3 * kMiB}}},
      {"100 of 20 KiB", hundred, {{0, 52, 0, 0, 0}, {52, 100, 0, 0, 52 * 20 * 1024}}},
      {"small, large, small", {5, kMiB, 7}, {{0, 1, 0, 0, 0}, {1, 2, 0, kMiB, 5}, {2, 3, 0, 0, 5 + kMiB}}},
      {"zero inside a group", {5, 0, 7}, {{0, 3, 0, 0, 0}}},
      {"group stops at a large span", {kMiB - 1, 1, 2 * kMiB},
       {{0, 2, 0, 0, 0}, {2, 3, 0, kMiB, kMiB}, {2, 3, kMiB, kMiB, 2 * kMiB}}},
  };
  for (const Case& c : cases) {
    Spans s(c.spans);
    const std::vector<CopyJob> jobs = BrimUsdWriter_copy_jobs(s.pieces);
    // This has to stop the test on a mismatch, because the loop below indexes c.jobs with the
    // positions of jobs.
    ASSERT_EQ(jobs.size(), c.jobs.size()) << c.what;
    for (size_t j = 0; j < jobs.size(); ++j) {
      EXPECT_EQ(jobs[j].first_span, c.jobs[j].first_span) << c.what << " job " << j;
      EXPECT_EQ(jobs[j].end_span, c.jobs[j].end_span) << c.what << " job " << j;
      EXPECT_EQ(jobs[j].offset, c.jobs[j].offset) << c.what << " job " << j;
      EXPECT_EQ(jobs[j].length, c.jobs[j].length) << c.what << " job " << j;
      EXPECT_EQ(jobs[j].destination, c.jobs[j].destination) << c.what << " job " << j;
    }
    // Serial and pooled copies both give the spans one after another.
    for (bool serial : {true, false}) {
      std::string out(s.pieces.total, '\0');
      BrimUsdWriter_copy_pieces(reinterpret_cast<uint8_t*>(out.data()), s.pieces, serial);
      EXPECT_EQ(out, s.joined()) << c.what;
    }
  }
}

TEST(OutputFile, ParallelRangeVisitsEveryItemOnce) {
  // The body may run on several threads at once, so the mutex guards the fields below it. They are
  // read without the lock after the runner has returned.
  struct Seen {
    std::mutex m;
    std::vector<int> hits;
    std::set<std::thread::id> threads;
    int calls = 0;
    bool pool_thread = false;
  };
  // The lambda captures nothing and reaches its state through the void pointer. The range is
  // half-open: first is visited, end is not.
  auto body = [](void* c, uint64_t first, uint64_t end) {
    Seen& s = *static_cast<Seen*>(c);
    std::lock_guard<std::mutex> lock(s.m);
    ++s.calls;
    s.threads.insert(std::this_thread::get_id());
    s.pool_thread = s.pool_thread || brim::Parallel_worker_index() >= 0;
    for (uint64_t i = first; i < end; ++i) ++s.hits[i];
  };
  // A grain of 0 must still visit the 1000 items once, and 7 does not divide 1000, which leaves a
  // short last range.
  for (uint64_t grain : {0, 1, 2, 7}) {
    for (bool serial : {true, false}) {
      Seen s;
      s.hits.assign(1000, 0);
      BrimUsdWriter_parallel_range(1000, grain, serial, &s, body);
      for (int h : s.hits) ASSERT_EQ(h, 1);
      // A serial run must be a single call on the calling thread whatever the grain. For the
      // pooled run just the hits are checked, since the number of calls and the threads used
      // depend on scheduling.
      if (serial) {
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.threads, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_FALSE(s.pool_thread);
      }
    }
  }
  // With no items the body must not be called at all, not even with an empty range.
  Seen none;
  BrimUsdWriter_parallel_range(0, 1, false, &none, body);
  EXPECT_EQ(none.calls, 0);
}

class OutputFileDisk : public brim::FileIOTest {
 protected:
  // Lists the names in the test folder that begin with the target's name followed by ".~". The
  // rfind from position 0 can match at the start alone, which makes it a prefix test.
  std::vector<std::string> Temporaries(const std::string& base) const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(base + ".~", 0) == 0) found.push_back(name);
    }
    return found;
  }
};

TEST_F(OutputFileDisk, WritesAndReplacesTheTarget) {
  const std::string path = P("layer.usda");
  Put(path, "old contents that are longer than the new ones ...........................");
  // The mix holds a length that is no multiple of 1 MiB and an empty span between filled ones.
  Spans s({100, 3 * kMiB + 17, 0, 5000, 20});
  for (bool serial : {true, false}) {
    LayerOutput out;
    // The pieces move into the output and come back at the end of the round, so both modes write
    // the same spans. The texts stay in s, so joined() remains valid meanwhile.
    out.pieces = std::move(s.pieces);
    ASSERT_TRUE(BrimUsdWriter_write_output(path.c_str(), out, serial)) << BrimUsdWriter_last_error();
    EXPECT_EQ(Get(path), s.joined());
    EXPECT_TRUE(Temporaries("layer.usda").empty());
    s.pieces = std::move(out.pieces);
  }
}

TEST_F(OutputFileDisk, EmptyLayerGivesEmptyFile) {
  const std::string path = P("empty.usda");
  Put(path, "something");
  // An output without pieces has a total of 0. A plain mmap refuses a length of zero, yet the
  // target must still be replaced by an existing file of 0 bytes.
  LayerOutput out;
  ASSERT_TRUE(BrimUsdWriter_write_output(path.c_str(), out, true));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(OutputFileDisk, HeapBufferWhenMappingFails) {
  const std::string path = P("heap.usda");
  Spans s({4096, 70000});
  LayerOutput out;
  out.pieces = std::move(s.pieces);
  brim::Os_file_fault_inject(brim::OsFileFault::kMap, 0, ENOMEM);
  const bool ok = BrimUsdWriter_write_output(path.c_str(), out, true);
  // The fault is cleared before the ASSERT, which returns from the test on failure and would
  // otherwise leave the fault set for later tests.
  brim::Os_file_fault_inject(brim::OsFileFault::kNone, 0, 0);
  ASSERT_TRUE(ok) << BrimUsdWriter_last_error();
  EXPECT_EQ(Get(path), s.joined());
}

TEST_F(OutputFileDisk, FailedHeapWriteKeepsTheOldFile) {
  const std::string path = P("keep.usda");
  Put(path, "the good file");
  Spans s({200000});
  LayerOutput out;
  out.pieces = std::move(s.pieces);
  // A known text is set first, so the message compared below must come from the failing close and
  // not from an earlier test.
  BrimUsdWriter_set_error("none");
  // No mapping, and the writes stop after 1000 bytes.
  brim::Os_file_fault_inject(brim::OsFileFault::kMap, 0, ENOMEM);
  // Open, fill and close are called one by one here, so that the write fault can be set between
  // the fill and the close.
  BrimUsdOutputFile file;
  ASSERT_TRUE(BrimUsdOutputFile_open(&file, path.c_str(), out.pieces.total));
  BrimUsdWriter_fill_output(file.destination, out, true);
  // The heap buffer goes to disk during close, so the fault set here stops that write 1000 bytes
  // into the 200000.
  brim::Os_file_fault_inject(brim::OsFileFault::kWrite, 1000, ENOSPC);
  const bool ok = BrimUsdOutputFile_close(&file);
  brim::Os_file_fault_inject(brim::OsFileFault::kNone, 0, 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()), "BrimUsdWriter: write failed: " + path);
  EXPECT_EQ(Get(path), "the good file");
  EXPECT_TRUE(Temporaries("keep.usda").empty());
}

TEST_F(OutputFileDisk, AbandonedFileKeepsTheOldFile) {
  const std::string path = P("abandon.usda");
  Put(path, "previous");
  {
    BrimUsdOutputFile file;
    ASSERT_TRUE(BrimUsdOutputFile_open(&file, path.c_str(), 5000));
    std::memset(file.destination, 'z', 5000);
    // Seeing one temporary while the file is open gives the empty list below its meaning: the name
    // pattern does match, and leaving the block without a close removed the file.
    EXPECT_EQ(Temporaries("abandon.usda").size(), 1u);
  }
  EXPECT_EQ(Get(path), "previous");
  EXPECT_TRUE(Temporaries("abandon.usda").empty());
}

TEST_F(OutputFileDisk, MissingFolderCannotCreate) {
  const std::string path = P("no/such/folder/x.usda");
  LayerOutput out;
  Spans s({10});
  out.pieces = std::move(s.pieces);
  EXPECT_FALSE(BrimUsdWriter_write_output(path.c_str(), out, true));
  EXPECT_EQ(std::string(BrimUsdWriter_last_error()),
            "BrimUsdWriter: cannot create " + path + " (error " + std::to_string(ENOENT) + "): " + std::strerror(ENOENT));
}

#if !defined(_WIN32)
// A file-size limit below the layer: the size cannot be reserved, so the
// write fails with its message instead of a signal, and the old file stays.
TEST_F(OutputFileDisk, FileSizeLimitFailsWithoutSignal) {
  const std::string path = P("limited.usda");
  Put(path, "old good layer");
  // The limit and the signal setting belong to the whole process, so they are applied in a child.
  // It reports through its exit status, as a gtest failure recorded there would not reach the
  // parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ ends the process; when it is ignored, a write past the limit
    // fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    Spans s({3 * kMiB});
    LayerOutput out;
    out.pieces = std::move(s.pieces);
    const bool ok = BrimUsdWriter_write_output(path.c_str(), out, true);
    const std::string expect = "BrimUsdWriter: write failed: " + path;
    // _exit leaves without running exit handlers or the fixture's cleanup, which belong to the
    // parent.
    _exit(ok ? 1 : expect == BrimUsdWriter_last_error() ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: another message";
  EXPECT_EQ(Get(path), "old good layer");
  EXPECT_TRUE(Temporaries("limited.usda").empty());
}

// A full disk: a 1 MiB file system in a mount namespace of the child's own
// (skipped where the process may not make one). The write must fail with
// its message; a store into a page the disk cannot back would raise SIGBUS.
TEST_F(OutputFileDisk, FullDiskFailsWithoutSignal) {
  const std::string mount_dir = P("small");
  std::filesystem::create_directory(mount_dir);
  const std::string path = mount_dir + "/full.usda";
  constexpr int kSkip = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: the private remount comes before the tmpfs mount, because a shared mount
    // tree would pass the new mount on to the parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_dir.c_str(), "tmpfs", 0, "size=1m") != 0)
      _exit(kSkip);
    Spans s({3 * kMiB});
    LayerOutput out;
    out.pieces = std::move(s.pieces);
    const bool ok = BrimUsdWriter_write_output(path.c_str(), out, false);
    const std::string expect = "BrimUsdWriter: write failed: " + path;
    // The child has to look for leftovers itself, since the parent cannot see into this mount. An
    // iterator equal to the default one means an empty folder.
    const bool left = std::filesystem::directory_iterator(mount_dir) != std::filesystem::directory_iterator();
    _exit(ok ? 1 : expect != BrimUsdWriter_last_error() ? 2 : left ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "stopped by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no mount namespace for a small file system";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: another message, 3: a file was left";
}
#endif

// Run once per value of BRIM_USD_WRITE_PROFILE by ctest, which says in
// BRIM_TEST_EXPECT_PROFILE whether the lines are expected.
TEST_F(OutputFileDisk, ProfileSwitchFromEnvironment) {
  const char* expect = std::getenv("BRIM_TEST_EXPECT_PROFILE");
  if (!expect) GTEST_SKIP() << "run by the write_profile ctest entries";
  Layer l;
  l.add_prim_spec(0, "A", nullptr, 0);
  LayerOutput out;
  const std::string path = P("profile.usda");
  // Capture starts before serialization because the two lines come from different steps: the usda
  // line from serializing, the write line from writing the file.
  testing::internal::CaptureStderr();
  BrimUsdWriter_serialize_usda(l, true, &out.pieces);
  const bool ok = BrimUsdWriter_write_output(path.c_str(), out, true);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  // Whether a line was found is compared with this flag, so the test also fails when lines appear
  // with the switch off.
  const bool on = expect[0] == '1';
  EXPECT_EQ(err.find("[brimusd write] " + path + ": 0.0 MB, open+map ") != std::string::npos, on) << err;
  EXPECT_EQ(err.find("[brimusd usda] prim walk ") != std::string::npos, on) << err;
  EXPECT_EQ(BrimUsdWriter_profile_enabled(), on);
}

}  // namespace
}  // namespace brim_usdw
