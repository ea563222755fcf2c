/*
 * Runs the read, write, map and fopen calls of BrimFileIO, and a few BrimPath calls, on real files
 * in the fixture's scratch folder. A typical test plants a state with Put, makes a call, then
 * checks the return value, the last-error text and what remains in the folder. Failures that a
 * healthy disk won't produce are armed with Os_file_fault_inject and disarmed with kNone straight
 * after the call under test. Calls that might block, and writers that have to die, run in a thread
 * or process of their own so the suite survives them. The writer tests rely on temporaries whose
 * names carry the writer's process id, which is how leftovers of dead writers are told from those
 * of live ones.
 */
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/fileio/fileio_fixture.h"

namespace brim {
namespace {

using FileReadWrite = FileIOTest;

// Expected texts are built from strerror at run time, because its wording differs between C
// libraries.
std::string ErrnoText(int e) { return std::strerror(e); }

// The temporaries "<base>.~<hex>" in a folder.
std::vector<std::string> Temporaries(const std::filesystem::path& dir, const std::string& base) {
  // The order of directory_iterator is unspecified, so callers check that the size is 1 before
  // they use an element by index. A folder that doesn't exist makes the iterator throw.
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 can match at the very start and nowhere else, which makes it a prefix
    // test. For base "scene.bin" the target itself doesn't match, and neither does
    // "other.bin.~1234".
    if (name.rfind(base + ".~", 0) == 0) found.push_back(name);
  }
  return found;
}

uint32_t ThisProcess() { return Os_process_id(); }

// A buffer from read_file, freed at scope end.
struct Read {
  // Null until the call stores a buffer. Null data doesn't mean failure: an empty file gives ok ==
  // 1 with data null and len 0, so tests look at ok for the outcome.
  char* data = nullptr;
  size_t len = 0;
  int ok = 0;
  explicit Read(const std::string& path) { ok = BrimFileIO_read_file(path.c_str(), &data, &len); }
  ~Read() { Heap_free(data); }
  // Returns a copy, so Read(path).str() in a single expression stays valid after the temporary
  // Read has freed its buffer.
  std::string str() const { return data ? std::string(data, len) : std::string(); }
};

TEST_F(FileReadWrite, WriteThenReadMapAndReadTextRoundTrip) {
  const std::string path = P("a.bin");
  // The length is given because a string built from the literal alone would stop at the NUL and
  // hold 4 bytes instead of 14. The NUL and the byte 0xff, which never occurs in UTF-8, show that
  // contents pass through as raw bytes, even in read_text.
  std::string bytes("head\0mid\xff tail", 14);
  ASSERT_EQ(BrimFileIO_write_file(path.c_str(), bytes.data(), bytes.size()), 1);
  // EXPECT_STREQ compares characters. EXPECT_EQ does so only where one side is a std::string, as
  // in the checks built with ErrnoText; on two C strings it would compare addresses.
  EXPECT_STREQ(BrimFileIO_last_error(), "");
  EXPECT_EQ(Get(path), bytes);

  Read r(path);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.str(), bytes);
  // The NUL isn't counted in len: here len is 14 and the NUL sits at index 14.
  EXPECT_EQ(r.data[r.len], '\0') << "a NUL follows the last byte";

  char* text = nullptr;
  size_t text_len = 0;
  ASSERT_EQ(BrimFileIO_read_text(path.c_str(), &text, &text_len), 1);
  EXPECT_EQ(std::string(text, text_len), bytes);
  EXPECT_EQ(text[text_len], '\0');
  Heap_free(text);

  BrimFileMap map;
  ASSERT_EQ(BrimFileIO_map_readonly(path.c_str(), &map), 1);
  EXPECT_EQ(map.mapped, 1u);
  EXPECT_EQ(std::string(map.data, map.size), bytes);
  BrimFileIO_unmap(&map);
  // unmap also resets the struct, so a stale pointer or size can't be picked up from it later.
  EXPECT_EQ(map.data, nullptr);
  EXPECT_EQ(map.size, 0u);
  EXPECT_EQ(map.mapped, 0u);
}

TEST_F(FileReadWrite, EmptyFiles) {
  const std::string path = P("empty");
  // The file starts with contents, so a size of 0 afterwards proves truncation and not mere
  // creation.
  Put(path, "something");
  ASSERT_EQ(BrimFileIO_write_file(path.c_str(), nullptr, 0), 1) << "0 bytes with null data truncates";
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  ASSERT_EQ(BrimFileIO_write_text(P("empty2").c_str(), ""), 1) << "and creates";
  EXPECT_TRUE(std::filesystem::exists(P("empty2")));

  // Junk values that are never dereferenced. Finding null and 0 afterwards proves that the call
  // stored them, which zeroed variables couldn't show.
  char* buf = reinterpret_cast<char*>(1);
  size_t len = 99;
  ASSERT_EQ(BrimFileIO_read_file(path.c_str(), &buf, &len), 1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0u);

  // The two readers differ on an empty file: read_file gives null, while read_text gives an
  // allocated "" that the caller still has to free.
  char* text = nullptr;
  ASSERT_EQ(BrimFileIO_read_text(path.c_str(), &text, &len), 1);
  ASSERT_NE(text, nullptr) << "read_text never hands out null";
  EXPECT_STREQ(text, "");
  EXPECT_EQ(len, 0u);
  Heap_free(text);

  // Each field starts with junk for the same reason. An empty file succeeds with mapped == 0 and
  // no data, and unmap has to accept that result too.
  BrimFileMap map{reinterpret_cast<const char*>(8), 5, 1, 3, 4};
  ASSERT_EQ(BrimFileIO_map_readonly(path.c_str(), &map), 1);
  EXPECT_EQ(map.data, nullptr);
  EXPECT_EQ(map.size, 0u);
  EXPECT_EQ(map.mapped, 0u);
  BrimFileIO_unmap(&map);
}

TEST_F(FileReadWrite, LargeFileIsReadAndMappedWhole) {
  // 100675641 bytes: 57 bytes past a 4096-byte page boundary and 1 byte past a multiple of 8, so
  // the tail handling of reader, mapper and the fill loop below is used.
  constexpr size_t kSize = (96u << 20) + 12345;  // not a multiple of the page size
  std::string bytes(kSize, '\0');
  // State of a xorshift generator. It must not be zero, since zero would stay zero at each step.
  // The fixed seed gives the same bytes on each run, and the lack of a pattern makes a skipped or
  // repeated block show up in memcmp.
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (size_t i = 0; i < kSize; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The last step starts at i = 100675640 with 1 byte left, so it copies 1 byte; a full 8 would
    // run past the end of the string.
    std::memcpy(&bytes[i], &x, kSize - i < 8 ? kSize - i : 8);
  }
  const std::string path = P("large.bin");
  ASSERT_EQ(BrimFileIO_write_file(path.c_str(), bytes.data(), bytes.size()), 1);
  ASSERT_EQ(std::filesystem::file_size(path), kSize);
  {
    // The inner scope frees this 96 MiB buffer before the file is mapped.
    Read r(path);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.len, kSize);
    EXPECT_EQ(0, std::memcmp(r.data, bytes.data(), kSize));
  }
  BrimFileMap map;
  ASSERT_EQ(BrimFileIO_map_readonly(path.c_str(), &map), 1);
  EXPECT_EQ(map.mapped, 1u);
  ASSERT_EQ(map.size, kSize);
  EXPECT_EQ(0, std::memcmp(map.data, bytes.data(), kSize));
  // Unmapped before the removal, because Windows refuses to delete a file that still has a mapped
  // view.
  BrimFileIO_unmap(&map);
  std::filesystem::remove(path);
}

TEST_F(FileReadWrite, MissingFiles) {
  char* buf = reinterpret_cast<char*>(1);
  size_t len = 7;
  EXPECT_EQ(BrimFileIO_read_file(P("missing").c_str(), &buf, &len), 0);
  EXPECT_EQ(buf, nullptr) << "outputs are zeroed first";
  EXPECT_EQ(len, 0u);
  // An absolute name gets as far as the open, so the text ends with the system's reason, unlike
  // the relative name below.
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_read_file fopen failed: " + ErrnoText(ENOENT));

  // A relative name that cannot be resolved keeps the resolver's text.
  std::filesystem::current_path(dir_);
  EXPECT_EQ(BrimFileIO_read_file("sf-no-such-asset.xyz", &buf, &len), 0);
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimPath_resolve_existing: path not found");

  BrimFileMap map{reinterpret_cast<const char*>(8), 5, 1, 3, 4};
  EXPECT_EQ(BrimFileIO_map_readonly(P("missing").c_str(), &map), 0);
  EXPECT_EQ(map.data, nullptr);
  EXPECT_EQ(map.size, 0u);
  EXPECT_EQ(map.mapped, 0u);
  // The text names read_file although map_readonly was called: a failed map falls back to a whole
  // read, and the error reported is that of the last attempt.
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_read_file fopen failed: " + ErrnoText(ENOENT));
}

TEST_F(FileReadWrite, DirectoriesAreNotFiles) {
  // A plain fopen of a directory with "rb" can succeed on Linux and fail only at the first read,
  // so the refusal at the open step, and the null from BrimFileIO_fopen below, have to come from
  // these calls themselves.
  Read r(dir_.string());
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_read_file fopen failed: " + ErrnoText(EISDIR));
  BrimFileMap map;
  EXPECT_EQ(BrimFileIO_map_readonly(dir_.string().c_str(), &map), 0);
  EXPECT_EQ(BrimFileIO_fopen(dir_.string().c_str(), "rb"), nullptr);
}

#if defined(_WIN32)
// Devices and pipes must fail at once, on every read path, with a clear
// text. Each call runs on a thread of its own, so a path that blocks fails
// the test instead of hanging the suite.
TEST_F(FileReadWrite, SpecialFilesFailWithoutBlocking) {
  // The process id keeps test processes that run at the same time from sharing a pipe name.
  const std::string pipe_name = "\\\\.\\pipe\\brim-fileio-" + std::to_string(ThisProcess());
  const std::wstring wide_pipe(pipe_name.begin(), pipe_name.end());
  // Every open a call tries (native, resolved, stdio) takes one waiting
  // instance of the pipe; a spent one would answer "busy" instead.
  std::vector<HANDLE> servers;
  // Called once for each case. Four instances cover the three kinds of open named above with one
  // to spare.
  auto listen = [&] {
    for (int i = 0; i < 4; ++i) {
      servers.push_back(CreateNamedPipeW(wide_pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
      ASSERT_NE(servers.back(), INVALID_HANDLE_VALUE);
    }
  };
  const std::string device = "\\\\.\\NUL";
  struct Case {
    const char* name;
    std::string path;
    // A plain function pointer works here because the lambdas in the table capture nothing.
    int (*call)(const char* path);
    const char* text;  // expected last-error text, or null for fopen
  };
  auto read_file = [](const char* p) {
    char* b = nullptr;
    size_t n = 0;
    return BrimFileIO_read_file(p, &b, &n);
  };
  const char* not_regular = "BrimFileIO_read_file fopen failed: not a regular file";
  const Case cases[] = {
      {"read_file", pipe_name, read_file, not_regular},
      {"read_text", pipe_name,
       [](const char* p) {
         char* b = nullptr;
         size_t n = 0;
         return BrimFileIO_read_text(p, &b, &n);
       },
       not_regular},
      {"map_readonly", pipe_name,
       [](const char* p) {
         BrimFileMap m;
         return BrimFileIO_map_readonly(p, &m);
       },
       not_regular},
      {"fopen_read", pipe_name, [](const char* p) { return BrimFileIO_fopen(p, "rb") ? 1 : 0; }, nullptr},
      {"fopen_write", pipe_name, [](const char* p) { return BrimFileIO_fopen(p, "wb") ? 1 : 0; }, nullptr},
      {"read_device", device, read_file, not_regular},
      {"fopen_device", device, [](const char* p) { return BrimFileIO_fopen(p, "rb") ? 1 : 0; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listen();
    std::promise<std::string> report;
    std::future<std::string> got = report.get_future();
    // Detached: a call that blocks keeps its thread until the process ends.
    std::thread([&report, call = c.call, path = c.path] {
      // The last-error text is kept per thread, so it has to be read on the thread that made the
      // call. Result and text travel together, for example "0|" followed by the message.
      const int ok = call(path.c_str());
      report.set_value(std::to_string(ok) + "|" + BrimFileIO_last_error());
    }).detach();
    // A blocked open never returns; the bound is generous because Wine's
    // pipe calls can stall for seconds while a full parallel suite runs.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the call blocked";
    const std::string r = got.get();
    EXPECT_EQ(r.substr(0, 2), "0|");
    if (c.text) {
      EXPECT_EQ(r.substr(2), c.text);
    }
  }
  // The server ends stay open until the last case is done, so that a client finds an instance to
  // connect to.
  for (HANDLE h : servers) CloseHandle(h);
}
#else
// A FIFO without a writer (and other special files) must fail at once, on
// every read path, with a clear text. Each call runs in a child with an
// alarm, so a path that blocks fails the test instead of hanging the suite.
TEST_F(FileReadWrite, SpecialFilesFailWithoutBlocking) {
  const std::string fifo = P("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* path;
    int (*call)(const char* path);
    const char* text;  // expected last-error text, or null for fopen
  };
  auto read_file = [](const char* p) {
    char* b = nullptr;
    size_t n = 0;
    return BrimFileIO_read_file(p, &b, &n);
  };
  auto read_text = [](const char* p) {
    char* b = nullptr;
    size_t n = 0;
    return BrimFileIO_read_text(p, &b, &n);
  };
  auto map = [](const char* p) {
    BrimFileMap m;
    return BrimFileIO_map_readonly(p, &m);
  };
  const char* not_regular = "BrimFileIO_read_file fopen failed: not a regular file";
  // Opening a FIFO normally waits for the other end: a reader waits for a writer and a writer for
  // a reader. That is why fopen is tried in both modes. /dev/zero opens at once but never ends, so
  // a whole read of it would not finish.
  const Case cases[] = {
      {"read_file", fifo.c_str(), read_file, not_regular},
      {"read_text", fifo.c_str(), read_text, not_regular},
      {"map_readonly", fifo.c_str(), map, not_regular},
      {"fopen_read", fifo.c_str(), [](const char* p) { return BrimFileIO_fopen(p, "rb") ? 1 : 0; }, nullptr},
      {"fopen_write", fifo.c_str(), [](const char* p) { return BrimFileIO_fopen(p, "wb") ? 1 : 0; }, nullptr},
      {"read_device", "/dev/zero", read_file, not_regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Carries the child's report to the parent. After fork the two have separate memory, so the
    // child's last-error text can't be read from here.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // If the call blocks, SIGALRM kills the child after 10 seconds. The child then counts as
      // signalled and not exited, which the WIFEXITED check below catches.
      alarm(10);
      const int ok = c.call(c.path);
      const std::string text = BrimFileIO_last_error();
      const std::string report = std::to_string(ok) + "|" + text;
      // _exit skips the exit handlers and stdio flushing inherited from the test process, which
      // would otherwise run a second time in the child. A failed report leaves the text empty, so
      // the "0|" check fails as well.
      if (write(fds[1], report.data(), report.size()) < 0) _exit(3);
      _exit(0);
    }
    // The parent has to close its copy of the write end, or the read loop below would never see
    // end of file.
    close(fds[1]);
    std::string got;
    char buf[256];
    // Drained before waitpid, and in a loop, since a read may return only part of the report.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the call blocked or crashed";
    EXPECT_EQ(got.substr(0, 2), "0|");
    // The fopen cases are judged by their null result alone.
    if (c.text) {
      EXPECT_EQ(got.substr(2), c.text);
    }
  }
}
#endif

// Writes 256 MiB over `target` and is killed by a watcher thread the moment
// the temporary appears, so the process dies in the middle of the write.
[[noreturn]] void WriteUntilKilled(const std::string& target) {
  // Ends in one of two ways: code 9 from the watcher, or code 0 if the write finishes first. The
  // caller expects 9, so a write that was too quick to interrupt fails the test instead of passing
  // unnoticed.
  const std::filesystem::path dir = std::filesystem::path(target).parent_path();
  const std::string base = std::filesystem::path(target).filename().string();
  std::thread([dir, base] {
    for (;;) {
      // _Exit ends the whole process at once from this thread, without destructors or exit
      // handlers, so no cleanup code gets to remove the temporary.
      if (!Temporaries(dir, base).empty()) std::_Exit(9);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }).detach();
  const std::string big(size_t{256} << 20, 'x');
  (void)BrimFileIO_write_file(target.c_str(), big.data(), big.size());
  std::_Exit(0);
}

// A writer that dies half-way leaves the old file whole and its temporary
// behind; the next successful write of the target removes that temporary
// (its writer no longer runs) but not those of live writers or of other
// targets.
TEST_F(FileReadWrite, AWriterKilledMidWayLeavesTheOldFileWhole) {
  const std::string target = P("scene.bin");
  Put(target, "old");
  // Comes before EXPECT_EXIT, whose statement runs in a child process: the child must write in
  // this folder, or the checks below would find nothing.
  ShareScratchWithDeathTests();
  EXPECT_EXIT(WriteUntilKilled(target), ::testing::ExitedWithCode(9), "");
  const std::vector<std::string> left = Temporaries(dir_, "scene.bin");
  ASSERT_EQ(left.size(), 1u) << "the killed writer left its temporary";
  EXPECT_EQ(Read(target).str(), "old");
  // The eight hex digits after ".~" are the writer's process id. In "scene.bin.~00001a2f..." the
  // prefix is 11 characters long, so substr(11, 8) yields "00001a2f", which is process 6703.
  const uint32_t writer = static_cast<uint32_t>(std::stoul(left[0].substr(std::string("scene.bin.~").size(), 8), nullptr, 16));
  EXPECT_NE(writer, ThisProcess()) << "the writer was a process of its own";

  char live[32];
  // A made-up temporary in the same form: eight hex digits of process id, then eight more. This
  // process is running, so its file must survive the write below.
  std::snprintf(live, sizeof live, ".~%08x0000abcd", static_cast<unsigned>(ThisProcess()));
  Put(target + live, "in progress");
  char dead[32];
  // The dead writer's id on a temporary of another target. Cleaning up after scene.bin must not
  // touch it, even though its writer is gone.
  std::snprintf(dead, sizeof dead, ".~%08x00001234", static_cast<unsigned>(writer));
  Put(P("other.bin") + dead, "someone else's");
  ASSERT_EQ(BrimFileIO_write_text(target.c_str(), "new"), 1);
  EXPECT_EQ(Read(target).str(), "new");
  const std::vector<std::string> kept = Temporaries(dir_, "scene.bin");
  ASSERT_EQ(kept.size(), 1u);
  // The one survivor is the live writer's file, so the dead writer's temporary is gone and the
  // write left none of its own.
  EXPECT_EQ(kept[0], std::string("scene.bin") + live);
  EXPECT_EQ(Temporaries(dir_, "other.bin").size(), 1u);
}

#if !defined(_WIN32)
// Temporaries of "<target>.~<hex>" whose writer died are removed by the next
// successful write of that target; those of live writers and of other
// targets stay.
TEST_F(FileReadWrite, AWriteRemovesTheTemporariesOfDeadWriters) {
  const std::string target = P("scene.bin");
  Put(target, "old");
  // A writer stopped at a file-size limit half-way through its temporary.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Restores the default action, which kills the process. If the signal were ignored, as can be
    // inherited, the write would fail with an error instead and the call could tidy up after
    // itself.
    signal(SIGXFSZ, SIG_DFL);
    // The 1 MiB write below crosses this 4096-byte limit, so the kernel raises SIGXFSZ while the
    // temporary is partly written.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(1 << 20, 'x');
    (void)BrimFileIO_write_file(target.c_str(), big.data(), big.size());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  // Makes sure the child died from the limit. Reaching _exit(0) would mean that no write was cut
  // short and that the rest proves nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  auto temporaries = [&](const std::string& base) { return Temporaries(dir_, base); };
  ASSERT_EQ(temporaries("scene.bin").size(), 1u) << "the killed writer left its temporary";
  EXPECT_EQ(Read(target).str(), "old");
  // A live writer's temporary (this process) and another target's leftover.
  char live[32];
  std::snprintf(live, sizeof live, ".~%08x0000abcd", static_cast<unsigned>(getpid()));
  Put(target + live, "in progress");
  char dead[32];
  // The child has been reaped by waitpid, so its id no longer belongs to a running writer.
  std::snprintf(dead, sizeof dead, ".~%08x00001234", static_cast<unsigned>(writer));
  Put(P("other.bin") + dead, "someone else's");
  ASSERT_EQ(BrimFileIO_write_text(target.c_str(), "new"), 1);
  EXPECT_EQ(Read(target).str(), "new");
  const std::vector<std::string> left = temporaries("scene.bin");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], std::string("scene.bin") + live);
  EXPECT_EQ(temporaries("other.bin").size(), 1u);
}
#endif

TEST_F(FileReadWrite, InvalidArgumentTexts) {
  // Static, so that the lambdas below can use them without a capture and still convert to plain
  // function pointers.
  static char* buf;
  static size_t len;
  static BrimFileMap map;
  // A null path given to write_text is reported under the name of write_file, while null text is
  // reported under its own name. read_text names itself in both of its cases.
  const struct {
    int (*call)();
    const char* want;
  } cases[] = {
      {[] { return BrimFileIO_read_file(nullptr, &buf, &len); }, "BrimFileIO_read_file: invalid argument"},
      {[] { return BrimFileIO_read_file("x", nullptr, &len); }, "BrimFileIO_read_file: invalid argument"},
      {[] { return BrimFileIO_read_file("x", &buf, nullptr); }, "BrimFileIO_read_file: invalid argument"},
      {[] { return BrimFileIO_read_text(nullptr, &buf, &len); }, "BrimFileIO_read_text: invalid argument"},
      {[] { return BrimFileIO_read_text("x", &buf, nullptr); }, "BrimFileIO_read_text: invalid argument"},
      {[] { return BrimFileIO_map_readonly(nullptr, &map); }, "BrimFileIO_map_readonly: invalid argument"},
      {[] { return BrimFileIO_map_readonly("x", nullptr); }, "BrimFileIO_map_readonly: invalid argument"},
      {[] { return BrimFileIO_write_file(nullptr, "a", 1); }, "BrimFileIO_write_file: invalid argument"},
      {[] { return BrimFileIO_write_file("", "a", 1); }, "BrimFileIO_write_file: invalid argument"},
      {[] { return BrimFileIO_write_file("x", nullptr, 1); }, "BrimFileIO_write_file: invalid argument"},
      {[] { return BrimFileIO_write_text("x", nullptr); }, "BrimFileIO_write_text: invalid argument"},
      {[] { return BrimFileIO_write_text(nullptr, "a"); }, "BrimFileIO_write_file: invalid argument"},
  };
  char scratch[8];
  for (const auto& c : cases) {
    // Without this reset, a call that failed but set no text could pass on the same message left
    // by the case before it.
    ASSERT_EQ(BrimPath_join("a", "b", scratch, sizeof scratch), 1);  // a success clears the text
    EXPECT_EQ(c.call(), 0) << c.want;
    EXPECT_STREQ(BrimFileIO_last_error(), c.want);
  }
  // "x" is relative to the current folder, so a write that got past its argument check would have
  // left a file there.
  EXPECT_FALSE(std::filesystem::exists("x")) << "nothing was created";
}

TEST_F(FileReadWrite, AFailedWriteLeavesTheOldFileAsItWas) {
  const std::string path = P("keep.txt");
  Put(path, "old contents");
  // 1 MiB is far more than the 1000 bytes let through, so the write is sure to reach the fault.
  const std::string big(1 << 20, 'n');
  // The disk fills up after 1000 bytes, for the native and the stdio tries.
  Os_file_fault_inject(OsFileFault::kWrite, 1000, ENOSPC);
  EXPECT_EQ(BrimFileIO_write_file(path.c_str(), big.data(), big.size()), 0);
  // Disarmed before the checks, so that they and later tests don't run into the fault.
  Os_file_fault_inject(OsFileFault::kNone, 0, 0);
  // The text speaks of fwrite because the stdio try comes last and its error is the one kept.
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_write_file fwrite failed: " + ErrnoText(ENOSPC));
  EXPECT_EQ(Get(path), "old contents");
  EXPECT_EQ(EntryCount(dir_), 1u) << "no temporary file is left behind";
}

#if defined(_WIN32)
// Windows has no permission bits; the attributes that mark a file do.
TEST_F(FileReadWrite, ReplacingKeepsTheFilesAttributes) {
  const std::string path = P("notes.txt");
  Put(path, "old");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  if (!(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN))
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  ASSERT_EQ(BrimFileIO_write_text(path.c_str(), "new"), 1);
  // The new contents are written to a temporary that takes the old file's place, so the attribute
  // survives only if it is carried over.
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Get(path), "new");
}
#else
TEST_F(FileReadWrite, ReplacingKeepsPermissionBits) {
  const std::string path = P("script.sh");
  Put(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0750);
  ASSERT_EQ(BrimFileIO_write_text(path.c_str(), "#!/bin/sh\necho hi\n"), 1);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type; the mask 07777 keeps the permission bits along with set-uid,
  // set-gid and sticky. A regular file's 0100750 becomes 0750.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(Get(path), "#!/bin/sh\necho hi\n");
}
#endif

TEST_F(FileReadWrite, WritingThroughASymbolicLinkReplacesTheFileItNames) {
  Put(P("store/real.obj"), "old");
  std::error_code ec;
  std::filesystem::create_symlink(P("store/real.obj"), P("link.obj"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  ASSERT_EQ(BrimFileIO_write_text(P("link.obj").c_str(), "new"), 1);
  // Replacing the link itself would leave a regular file here and "old" in the store. The count of
  // 1 in the store shows that no temporary was left beside the real file either.
  EXPECT_TRUE(std::filesystem::is_symlink(P("link.obj")));
  EXPECT_EQ(Get(P("store/real.obj")), "new");
  EXPECT_EQ(EntryCount(P("store")), 1u);
}

TEST_F(FileReadWrite, WriteFailuresReportTheSystemReason) {
  Put(P("plain"), "x");
  EXPECT_EQ(BrimFileIO_write_text(P("plain/child.txt").c_str(), "data"), 0) << "parent is a file";
#if defined(_WIN32)
  const int not_a_folder = ENOENT;  // Windows finds no such path
#else
  const int not_a_folder = ENOTDIR;
#endif
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_write_file fopen failed: " + ErrnoText(not_a_folder));
  EXPECT_EQ(Get(P("plain")), "x");

  std::filesystem::create_directory(P("folder"));
  // A file inside shows that the refused write neither replaced nor emptied the folder.
  Put(P("folder/inside"), "kept");
  EXPECT_EQ(BrimFileIO_write_text(P("folder").c_str(), "data"), 0) << "target is a directory";
#if defined(_WIN32)
  const int folder_error = EACCES;  // Windows denies a folder opened for writing
#else
  const int folder_error = EISDIR;
#endif
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_write_file fopen failed: " + ErrnoText(folder_error));
  EXPECT_EQ(Get(P("folder/inside")), "kept");
  // The two entries are "plain" and "folder".
  EXPECT_EQ(EntryCount(dir_), 2u) << "no temporary file is left behind";
}

TEST_F(FileReadWrite, ReadFailuresFallBackAndReportTheLastAttempt) {
  const std::string path = P("r.txt");
  Put(path, std::string(4096, 'r'));
  // The read breaks off after 100 of 4096 bytes. The call must not hand out that partial result,
  // hence the null data below.
  Os_file_fault_inject(OsFileFault::kRead, 100, EIO);
  Read r(path);
  Os_file_fault_inject(OsFileFault::kNone, 0, 0);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.data, nullptr);
  // As with writes, the stdio attempt is the last one, so its fread error is reported.
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_read_file fread failed: " + ErrnoText(EIO));
}

TEST_F(FileReadWrite, AFailedMapFallsBackToAWholeRead) {
  const std::string path = P("m.txt");
  Put(path, "mapped or not");
  Os_file_fault_inject(OsFileFault::kMap, 0, ENOMEM);
  BrimFileMap map;
  const int ok = BrimFileIO_map_readonly(path.c_str(), &map);
  // Disarmed before the ASSERT, which returns from the test on failure and would leave the fault
  // armed for the tests after it.
  Os_file_fault_inject(OsFileFault::kNone, 0, 0);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(map.mapped, 0u) << "a heap buffer";
  EXPECT_EQ(std::string(map.data, map.size), "mapped or not");
  // The failed map leaves no text behind, because the call as a whole succeeded.
  EXPECT_STREQ(BrimFileIO_last_error(), "");
  // unmap takes both forms: with mapped == 0 the data is a heap buffer and not a view, so callers
  // needn't tell them apart.
  BrimFileIO_unmap(&map);

  // Map and read both failing: the read's text.
  Os_file_fault_inject(OsFileFault::kMap, 0, ENOMEM);
  const int ok2 = BrimFileIO_map_readonly(P("absent").c_str(), &map);
  Os_file_fault_inject(OsFileFault::kNone, 0, 0);
  EXPECT_EQ(ok2, 0);
  EXPECT_EQ(map.data, nullptr);
  EXPECT_EQ(BrimFileIO_last_error(), "BrimFileIO_read_file fopen failed: " + ErrnoText(ENOENT));
}

TEST_F(FileReadWrite, MappedBytesAreReadOnly) {
  // Forked on Linux; on Windows a new process, sharing the scratch folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  ShareScratchWithDeathTests();
  const std::string path = P("ro.bin");
  Put(path, "do not touch");
  // The statement has to die by the store into the mapping. Both exits inside use code 0, which
  // EXPECT_DEATH doesn't accept as a death, so a heap fallback or a store that goes through fails
  // the test.
  EXPECT_DEATH(
      {
        BrimFileMap map;
        if (BrimFileIO_map_readonly(path.c_str(), &map) != 1 || !map.mapped) std::exit(0);
        const_cast<char*>(map.data)[0] = 'X';
        std::exit(0);
      },
      "");
  EXPECT_EQ(Get(path), "do not touch");
}

TEST_F(FileReadWrite, LegacyCodePageNamesWork) {
  // In UTF-8 the byte 0xe9 would start a three-byte sequence, but a '.' follows it, so the name
  // can't be decoded as UTF-8.
  const std::string path = P("caf\xe9.obj");  // Latin-1 bytes, not UTF-8
  ASSERT_EQ(BrimFileIO_write_text(path.c_str(), "v 0 0 0\n"), 1);
  Read r(path);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.str(), "v 0 0 0\n");
  EXPECT_EQ(BrimPath_is_file(path.c_str()), 1);
}

// Paths past Windows' classic 260-character limit work like any other,
// absolute or relative.
TEST_F(FileReadWrite, LongPathsWork) {
  // 120 + 1 + 120 + 1 + 40 = 282 characters, with each part below the 255 that file systems
  // commonly allow for a single name.
  const std::string rel = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(40, 'c');
  const std::string deep = P(rel);
  ASSERT_GT(deep.size(), 300u);
  ASSERT_EQ(BrimPath_create_directories(deep.c_str()), 1) << BrimFileIO_last_error();
  EXPECT_EQ(BrimPath_is_directory(deep.c_str()), 1);
  const std::string file = deep + "/model.obj";
  ASSERT_EQ(BrimFileIO_write_text(file.c_str(), "v 1 2 3\n"), 1) << BrimFileIO_last_error();
  EXPECT_EQ(Read(file).str(), "v 1 2 3\n");
  BrimFileMap map;
  ASSERT_EQ(BrimFileIO_map_readonly(file.c_str(), &map), 1);
  EXPECT_EQ(map.mapped, 1u);
  EXPECT_EQ(std::string(map.data, map.size), "v 1 2 3\n");
  BrimFileIO_unmap(&map);
  // Makes the scratch folder the base for relative names. With "/model.obj" added the relative
  // path has 292 characters, past the limit of 260 by itself.
  std::filesystem::current_path(dir_);
  EXPECT_EQ(Read(rel + "/model.obj").str(), "v 1 2 3\n") << "relative, and longer than the limit";
  const std::string renamed = deep + "/renamed.obj";
  ASSERT_EQ(BrimPath_rename(file.c_str(), renamed.c_str()), 1) << BrimFileIO_last_error();
  uint64_t size = 0;
  EXPECT_EQ(BrimPath_file_size(renamed.c_str(), &size), 1);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(BrimPath_remove_file(renamed.c_str()), 1);
  EXPECT_EQ(BrimPath_exists(renamed.c_str()), 0);
}

TEST_F(FileReadWrite, FopenOpensFilesOnly) {
  const std::string path = P("f.txt");
  Put(path, "abc");
  FILE* f = BrimFileIO_fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Zeroed and one byte larger than the read, so the three bytes end in a NUL for EXPECT_STREQ.
  char got[4] = {};
  EXPECT_EQ(std::fread(got, 1, 3, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(got, "abc");
  EXPECT_EQ(BrimFileIO_fopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(BrimFileIO_fopen(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(BrimFileIO_fopen(P("missing").c_str(), "rb"), nullptr);
}

TEST_F(FileReadWrite, LastErrorIsPerThread) {
  char* buf;
  size_t len;
  // Leaves a text on this thread, which the new thread must neither see nor change.
  EXPECT_EQ(BrimFileIO_read_file(nullptr, &buf, &len), 0);
  std::string other;
  std::thread t([&] {
    // Copied into a string while the thread is still running, and before the next call can replace
    // the text.
    other = BrimFileIO_last_error();
    BrimPath_remove_file("");
  });
  // The join has to come before "other" is read, since the thread writes to it.
  t.join();
  EXPECT_EQ(other, "") << "a new thread starts with the empty text";
  EXPECT_STREQ(BrimFileIO_last_error(), "BrimFileIO_read_file: invalid argument");
}

}  // namespace
}  // namespace brim
